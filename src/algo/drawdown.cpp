// Window range (highest minus lowest) and rolling maximum drawdown.

#include <algorithm>
#include <cstdint>
#include <string>

#include "algo/algo.hpp"
#include "algo/block_window.hpp"
#include "algo/candidate_queue.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// The highest and the lowest value of a window, joined by the block method; of equal values the
// later one counts, which decides the sign of a zero range.
template <class T>
struct HighLow {
    T high;
    T low;
};

template <class T>
struct RangeOf {
    static constexpr bool idempotent = true;
    HighLow<T> leaf(In<T> x, std::size_t i) const { return {x[i], x[i]}; }
    HighLow<T> join(HighLow<T> earlier, HighLow<T> later) const
    {
        return {Highest::replaces(later.high, earlier.high) ? later.high : earlier.high,
                Lowest::replaces(later.low, earlier.low) ? later.low : earlier.low};
    }
    T output(HighLow<T> range, std::size_t) const { return range.high - range.low; }
};

// The deepest fall from the running peak over positions lo .. i, passing over NaNs when
// skip_nan, else giving NaN on meeting one. Drawdowns depend on the order of the whole window,
// so the window is rescanned rather than updated.
template <class T>
T deepest_fall(In<T> x, std::size_t lo, std::size_t i, bool skip_nan)
{
    while (!is_valid(x[lo])) {
        if (!skip_nan) return nan_v<T>;
        ++lo;  // stops at i, which is valid
    }
    T peak = x[lo];
    T result = 0;
    for (std::size_t l = lo + 1; l <= i; ++l) {
        const T v = x[l];
        if (!is_valid(v)) {
            if (!skip_nan) return nan_v<T>;
            continue;
        }
        if (peak < v) peak = v;
        const T d = (v - peak) / peak;
        if (d < result) result = d;
    }
    return result;
}

template <class T>
void max_drawdown_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        for (std::size_t i = s; i < e; ++i) {
            if (i % 256 == 0 && cancelled()) return;
            // Under FLAG_STRICT the count runs from the computed start, not the series start.
            const bool counted = !ctx.strict() || i - s + 1 >= periods;
            const std::size_t lo = i + 1 > periods ? i + 1 - periods : 0;
            r[i] = counted && is_valid(x[i]) ? deepest_fall(x, lo, i, ctx.skip_nan()) : nan_v<T>;
        }
    });
}

}  // namespace

template <class T>
Status ta_min_max_diff(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_per_series(
        ctx,
        [&](Out<T> rs, In<T> xs) {
            // The range always uses the plain window, whatever FLAG_SKIP_NAN says; an empty
            // window (periods 0) gives no value.
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                if (periods == 0)
                    std::fill(rs.begin() + s, rs.begin() + e, nan_v<T>);
                else if (s < e)
                    block_window(ctx, rs, xs, periods, s, e, RangeOf<T>{});
            });
        },
        r, input);
}

template <class T>
Status ta_max_drawdown(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_per_series_checked(
        ctx,
        [&]() -> Status {
            if (periods != 0) return ok;
            return Error::invalid_period("max_drawdown requires periods >= 1, got " +
                                         std::to_string(periods));
        },
        [&](Out<T> rs, In<T> xs) { max_drawdown_series(ctx, rs, xs, periods); }, r, input);
}

template Status ta_min_max_diff<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_min_max_diff<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_max_drawdown<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_max_drawdown<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
