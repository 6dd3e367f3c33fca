// Position-by-position operations: absolute value, the smaller or larger of two values, and a
// choice between two values by a condition. Each loop has no branch and no carried state, so the
// compiler runs it in vector lanes and it goes as fast as the memory delivers the arrays.

#include <cmath>
#include <cstddef>

#include "algo/algo.hpp"
#include "algo/frames.hpp"

namespace algo {

namespace {

// A value that is not there is written as the one quiet NaN, whatever NaN the input held.
template <class T>
T value_or_nan(bool present, T v)
{
    return present ? v : nan_v<T>;
}

template <class T>
void absolute(Out<T> r, In<T> x, std::size_t s, std::size_t e)
{
    T* __restrict out = r.data();
    const T* __restrict in = x.data();
    for (std::size_t i = s; i < e; ++i) out[i] = value_or_nan(is_valid(in[i]), std::fabs(in[i]));
}

// Takes a over b when a is strictly above b (Larger) or below it, so that equal values, the
// signs of zero included, give b.
template <bool Larger, class T>
bool prefer_a(T a, T b)
{
    return Larger ? a > b : a < b;
}

// Plain mode: a NaN on either side gives no value.
template <bool Larger, class T>
void extreme_plain(Out<T> r, In<T> a, In<T> b, std::size_t s, std::size_t e)
{
    T* __restrict out = r.data();
    const T* __restrict x = a.data();
    const T* __restrict y = b.data();
    for (std::size_t i = s; i < e; ++i) {
        const T pick = prefer_a<Larger>(x[i], y[i]) ? x[i] : y[i];
        out[i] = value_or_nan(is_valid(x[i]) & is_valid(y[i]), pick);
    }
}

// NaN-skipping mode: a NaN on one side gives the other side; two NaNs give none.
template <bool Larger, class T>
void extreme_skip_nan(Out<T> r, In<T> a, In<T> b, std::size_t s, std::size_t e)
{
    T* __restrict out = r.data();
    const T* __restrict x = a.data();
    const T* __restrict y = b.data();
    for (std::size_t i = s; i < e; ++i) {
        const T pick = prefer_a<Larger>(x[i], y[i]) | !is_valid(y[i]) ? x[i] : y[i];
        out[i] = value_or_nan(is_valid(pick), pick);
    }
}

template <bool Larger, class T>
Status extreme_entry(const Context& ctx, Out<T> r, In<T> a, In<T> b)
{
    if (ctx.skip_nan()) return run_in_range(ctx, extreme_skip_nan<Larger, T>, r, a, b);
    return run_in_range(ctx, extreme_plain<Larger, T>, r, a, b);
}

// The chosen value is copied as it is, NaN payload included.
template <class T>
void select(Out<T> r, In<Bool> condition, In<T> a, In<T> b, std::size_t s, std::size_t e)
{
    T* __restrict out = r.data();
    const std::uint8_t* __restrict c = &condition.data()->byte;
    const T* __restrict x = a.data();
    const T* __restrict y = b.data();
    for (std::size_t i = s; i < e; ++i) {
        const T if_true = x[i], if_false = y[i];  // both read, so the choice is a blend
        out[i] = c[i] != 0 ? if_true : if_false;
    }
}

}  // namespace

template <class T>
Status ta_abs(const Context& ctx, Out<T> r, In<T> input)
{
    return run_in_range(ctx, absolute<T>, r, input);
}

template <class T>
Status ta_max(const Context& ctx, Out<T> r, In<T> a, In<T> b)
{
    return extreme_entry<true>(ctx, r, a, b);
}

template <class T>
Status ta_min(const Context& ctx, Out<T> r, In<T> a, In<T> b)
{
    return extreme_entry<false>(ctx, r, a, b);
}

template <class T>
Status ta_where(const Context& ctx, Out<T> r, In<Bool> condition, In<T> a, In<T> b)
{
    return run_in_range(ctx, select<T>, r, condition, a, b);
}

template Status ta_abs<double>(const Context&, Out<double>, In<double>);
template Status ta_abs<float>(const Context&, Out<float>, In<float>);
template Status ta_max<double>(const Context&, Out<double>, In<double>, In<double>);
template Status ta_max<float>(const Context&, Out<float>, In<float>, In<float>);
template Status ta_min<double>(const Context&, Out<double>, In<double>, In<double>);
template Status ta_min<float>(const Context&, Out<float>, In<float>, In<float>);
template Status ta_where<double>(const Context&, Out<double>, In<Bool>, In<double>, In<double>);
template Status ta_where<float>(const Context&, Out<float>, In<Bool>, In<float>, In<float>);

}  // namespace algo
