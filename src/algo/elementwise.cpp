// Position-by-position operations: absolute value, the smaller or larger of two values, and a
// choice between two values by a condition. Each value is computed without a branch and
// without carried state, so the compiler computes several in vector lanes and an operation runs
// as fast as the memory delivers its arrays; results larger than the caches are written around
// them (stream_store.hpp).

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/stream_store.hpp"

namespace algo {

namespace {

// A value that is not there is written as the one quiet NaN, whatever NaN the input held.
template <class T>
T value_or_nan(bool present, T v)
{
    return present ? v : nan_v<T>;
}

// Runs value(i) over the computed range of every series: the entry of an element-wise
// operation.
template <class T, class Value, class... Inputs>
Status each_position(const Context& ctx, Value value, Out<T> r, In<Inputs>... inputs)
{
    const bool stream = streams<T>(r.size());
    return run_in_range(
        ctx,
        [&](Out<T> rs, In<Inputs>... xs, std::size_t s, std::size_t e) {
            write_each(rs.data(), s, e, stream, [&](std::size_t i) { return value(xs[i]...); });
        },
        r, inputs...);
}

// Takes a over b when a is strictly above b (Larger) or below it, so that equal values, the
// signs of zero included, give b.
template <bool Larger, class T>
bool prefer_a(T a, T b)
{
    return Larger ? a > b : a < b;
}

template <bool Larger, class T>
Status extreme_entry(const Context& ctx, Out<T> r, In<T> a, In<T> b)
{
    if (ctx.skip_nan()) {
        // A NaN on one side gives the other side; two NaNs give none.
        const auto value = [](T x, T y) {
            const T pick = prefer_a<Larger>(x, y) | !is_valid(y) ? x : y;
            return value_or_nan(is_valid(pick), pick);
        };
        return each_position(ctx, value, r, a, b);
    }
    // A NaN on either side gives no value.
    const auto value = [](T x, T y) {
        return value_or_nan(is_valid(x) & is_valid(y), prefer_a<Larger>(x, y) ? x : y);
    };
    return each_position(ctx, value, r, a, b);
}

}  // namespace

template <class T>
Status ta_abs(const Context& ctx, Out<T> r, In<T> input)
{
    const auto value = [](T x) { return value_or_nan(is_valid(x), std::fabs(x)); };
    return each_position(ctx, value, r, input);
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

// The chosen value is copied as it is, NaN payload included.
template <class T>
Status ta_where(const Context& ctx, Out<T> r, In<Bool> condition, In<T> a, In<T> b)
{
    const auto value = [](Bool c, T x, T y) { return c.byte != 0 ? x : y; };
    return each_position(ctx, value, r, condition, a, b);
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
