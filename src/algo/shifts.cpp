// Shifts and fills: a series moved right by a fixed or per-position number of bars, and NaN gaps
// filled with the last valid value.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algo/algo.hpp"
#include "algo/frames.hpp"

namespace algo {

namespace {

// Copies n values between distinct arrays in 16-byte moves. Not memmove: the C library's runs
// several times slower when source and destination lie a few bytes apart modulo the page, as a
// shift by one bar of two arrays allocated alike puts them.
template <class T>
void copy_values(T* to, const T* from, std::size_t n)
{
#if defined(__SSE2__)
    const auto* source = reinterpret_cast<const char*>(from);
    auto* target = reinterpret_cast<char*>(to);
    const std::size_t bytes = n * sizeof(T);
    std::size_t k = 0;
    for (; k + 32 <= bytes; k += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + k + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + k), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + k + 16), b);
    }
    for (std::size_t i = k / sizeof(T); i < n; ++i) to[i] = from[i];
#else
    std::copy(from, from + n, to);
#endif
}

// Plain mode: the value p bars back, which may lie before the start; before the series has p
// bars, its first value, or nothing when strict.
template <class T>
void shift_plain(Out<T> r, In<T> x, std::uint64_t p, bool strict, std::size_t s, std::size_t e)
{
    const std::size_t whole = p < e ? std::max<std::size_t>(s, p) : e;
    std::fill(r.begin() + s, r.begin() + whole, strict ? nan_v<T> : x[0]);
    if (whole < e) copy_values(r.data() + whole, x.data() + (whole - p), e - whole);
}

// NaN-skipping mode: each valid value gets the valid value p valid values before it, counting
// from the start. That value is still in the input, so instead of queueing the last p + 1
// values a second cursor walks the valid values p behind: no allocation, whatever p is.
template <class T>
void shift_skip_nan(Out<T> r, In<T> x, std::uint64_t p, std::size_t s, std::size_t e)
{
    std::uint64_t seen = 0;
    std::size_t behind = s;  // the oldest valid value not handed out yet, once one exists
    for (std::size_t i = s; i < e; ++i) {
        r[i] = nan_v<T>;
        if (!is_valid(x[i])) continue;
        if (seen++ < p) continue;
        while (!is_valid(x[behind])) ++behind;
        r[i] = x[behind++];
    }
}

template <class T>
void shift_each_plain(const Context& ctx, Out<T> r, In<T> x, In<std::uint64_t> periods,
                      std::size_t s, std::size_t e)
{
    const T first = ctx.strict() ? nan_v<T> : x[0];
    for (std::size_t i = s; i < e; ++i) {
        const std::uint64_t h = periods[i];
        r[i] = i >= h ? x[i - h] : first;
    }
}

// The valid values from the start on, in order; a valid value at index k of them gets the one
// h places earlier.
template <class T>
void shift_each_skip_nan(Out<T> r, In<T> x, In<std::uint64_t> periods, std::size_t s, std::size_t e)
{
    std::vector<T> valid;
    valid.reserve(e - s);
    for (std::size_t i = s; i < e; ++i) {
        r[i] = nan_v<T>;
        if (!is_valid(x[i])) continue;
        valid.push_back(x[i]);
        const std::uint64_t k = valid.size() - 1;
        const std::uint64_t h = periods[i];
        if (k >= h) r[i] = valid[k - h];
    }
}

// The last valid value at or after the start, carried over the NaNs after it. The choice is made
// on the bits, without a branch: NaNs come at random, and a branch would be mispredicted at
// nearly every one.
template <class T>
void fill_forward(Out<T> r, In<T> x, std::size_t s, std::size_t e)
{
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    Bits last = std::bit_cast<Bits>(nan_v<T>);
    for (std::size_t i = s; i < e; ++i) {
        const T v = x[i];
        const Bits keep = Bits{0} - static_cast<Bits>(is_valid(v));
        last = (std::bit_cast<Bits>(v) & keep) | (last & ~keep);
        r[i] = std::bit_cast<T>(last);
    }
}

}  // namespace

template <class T>
Status ta_ref(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_in_range(
        ctx,
        [&](Out<T> rs, In<T> xs, std::size_t s, std::size_t e) {
            if (ctx.skip_nan())
                shift_skip_nan(rs, xs, periods, s, e);
            else
                shift_plain(rs, xs, periods, ctx.strict(), s, e);
        },
        r, input);
}

template <class T>
Status ta_ref_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return run_period_array(
        ctx, r, input, periods, [&](auto... series) { shift_each_plain(ctx, series...); },
        [&](auto... series) { shift_each_skip_nan(series...); });
}

// Positions from the end on are set to NaN like those before the start, as in every other
// kernel.
template <class T>
Status ta_backfill(const Context& ctx, Out<T> r, In<T> input)
{
    return run_in_range(ctx, fill_forward<T>, r, input);
}

template Status ta_ref<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_ref<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_ref_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>);
template Status ta_ref_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>);
template Status ta_backfill<double>(const Context&, Out<double>, In<double>);
template Status ta_backfill<float>(const Context&, Out<float>, In<float>);

}  // namespace algo
