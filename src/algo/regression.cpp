// Least-squares regression of each series on its bar index over a moving window: slope,
// intercept and the correlation of value with time, from one set of running sums.
//
// Inside a window of n values the oldest has x = 0 and the newest x = n - 1; in the NaN-skipping
// window only valid values take an x. The sums are S = Σy, W = Σ(x + 1)·y and Q = Σy²; the sums
// of the x are closed forms in n, so a step costs the same whatever the window length. Slope and
// correlation do not change when every y moves by the same amount; the intercept moves with it.

#include <cmath>
#include <cstdint>

#include "algo/algo.hpp"
#include "algo/centred.hpp"
#include "algo/frames.hpp"
#include "algo/lanes.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// The sums of the x coordinates 0 .. n-1: half_d = Σx, m = Σx², and k = n·Σx² − (Σx)², n times
// the sum of squared deviations of x.
template <class T>
struct TimeAxis {
    T n = 0;
    T half_d = 0;
    T m = 0;
    T k = 0;

    static TimeAxis of(std::uint64_t count)
    {
        const T n = static_cast<T>(count);
        const T d = (n - T(1)) * n;
        const T half_d = T(0.5) * d;
        const T m = (d * (T(2) * n - T(1))) / T(6);
        return {n, half_d, m, m * n - half_d * half_d};
    }
};

// The window's sums, of one state (V = T) or of two in vector lanes (V = Pair<T>).
template <class V>
struct RegressionSums {
    V s = V{};  // Σy
    V w = V{};  // Σ slot·y, slot = x + 1
    V q = V{};  // Σy²
};

// The three readings of the sums. w - s is Σx·y. Each says what a window of equal values gives,
// and whether it moves with the values' level (the sums of the precise form are of deviations
// from a centre, which then is added back).
struct Slope {
    static constexpr bool needs_squares = false;
    static constexpr bool follows_level = false;
    template <class T>
    static T of_constant(T)
    {
        return T(0);
    }
    template <class V, class T>
    static V value(const RegressionSums<V>& sums, const TimeAxis<T>& axis)
    {
        if (axis.k == 0) return V{} + nan_v<T>;
        return ((sums.w - sums.s) * axis.n - sums.s * axis.half_d) / axis.k;
    }
};

// The fitted value at the window's oldest bar (x = 0), not at the current one.
struct Intercept {
    static constexpr bool needs_squares = false;
    static constexpr bool follows_level = true;
    template <class T>
    static T of_constant(T value)
    {
        return value;
    }
    template <class V, class T>
    static V value(const RegressionSums<V>& sums, const TimeAxis<T>& axis)
    {
        if (axis.k == 0) return V{} + nan_v<T>;
        return (sums.s * axis.m - axis.half_d * (sums.w - sums.s)) / axis.k;
    }
};

// A constant window, or rounding that leaves no positive variance, gives nothing.
struct TimeCorrelation {
    static constexpr bool needs_squares = true;
    static constexpr bool follows_level = false;
    template <class T>
    static T of_constant(T)
    {
        return nan_v<T>;
    }
    template <class V, class T>
    static V value(const RegressionSums<V>& sums, const TimeAxis<T>& axis)
    {
        const V g = axis.k * (sums.q * axis.n - sums.s * sums.s);
        const V r = ((sums.w - sums.s) * axis.n - axis.half_d * sums.s) / root(g);
        return g > 0 ? r : nan_v<T>;
    }
};

// How the slots of the window's values are counted.
enum class Slots {
    positions,  // plain window: every bar ages by one slot when the window moves, NaN or not
    ranks,      // NaN-skipping window: the rank among the valid values
};

// Regression windows give values only for at least two values; the plain window only when
// complete. The axis sums cost a division: they are kept while the count stays the same (always,
// in a plain window); so is the weight of the entering value's slot. A rebuild of the precise
// form enters each value again with its slot.
template <class T, class Reading, bool Precise, Slots slots>
struct RegressionBase : Centring<T, Precise> {
    static constexpr std::uint64_t min_count = 2;
    static constexpr bool full_window_in_plain = true;

    RegressionSums<T> sums{};
    TimeAxis<T> axis{};
    std::uint64_t axis_count = 0;
    std::uint64_t slot_kept = 0;
    T slot_weight = 0;

    bool valid(std::size_t i) const { return is_valid(this->x[i]); }
    void enter(std::size_t i, T weight)
    {
        const T v = this->deviation(i);
        sums.s = sums.s + v;
        if constexpr (Reading::needs_squares) sums.q = sums.q + v * v;
        sums.w = sums.w + v * weight;
    }
    void add(std::size_t i, std::uint64_t slot)
    {
        if (slot != slot_kept) {
            slot_kept = slot;
            slot_weight = static_cast<T>(slot);
        }
        enter(i, slot_weight);
        this->entered(*this, i);
    }
    // The newest value, at `newest`, holds the slot it was added with.
    void refill(std::size_t first, std::size_t newest)
    {
        sums = {};
        std::uint64_t rank = 0;
        for (std::size_t j = first; j <= newest; ++j) {
            if (!valid(j)) continue;
            const std::uint64_t slot = slots == Slots::ranks ? ++rank : slot_kept - (newest - j);
            enter(j, static_cast<T>(slot));
        }
    }
    void take_out(std::size_t i)
    {
        const T v = this->deviation(i);
        sums.s = sums.s - v;
        if constexpr (Reading::needs_squares) sums.q = sums.q - v * v;
        this->left(i);
    }
    const TimeAxis<T>& axis_of(std::uint64_t count)
    {
        if (count != axis_count) {
            axis = TimeAxis<T>::of(count);
            axis_count = count;
        }
        return axis;
    }
    // The reading of deviations, back on the values' scale.
    T on_scale(T v) const
    {
        if constexpr (Reading::follows_level) return this->level(v);
        return v;
    }
    T value(std::uint64_t count)
    {
        if (this->constant(count)) return Reading::of_constant(this->newest_value());
        return on_scale(Reading::value(sums, axis_of(count)));
    }
    void value_pair(const RegressionBase& earlier, std::uint64_t count, T& a, T& b)
    {
        const RegressionSums<Pair<T>> lanes = {
            {earlier.sums.s, sums.s}, {earlier.sums.w, sums.w}, {earlier.sums.q, sums.q}};
        Pair<T> v = Reading::value(lanes, axis_of(count));
        if constexpr (Precise && Reading::follows_level)
            v = Pair<T>{earlier.x_centre(), this->x_centre()} + v;
        a = earlier.constant(count) ? Reading::of_constant(earlier.newest_value()) : v[0];
        b = this->constant(count) ? Reading::of_constant(this->newest_value()) : v[1];
    }
};

// Plain window: every bar ages by one slot when the window moves, NaN or not, so the slots
// shift once per step, while S still holds the leaving value.
template <class T, class Reading, bool Precise>
struct PlainRegression : RegressionBase<T, Reading, Precise, Slots::positions> {
    void before_leave() { this->sums.w = this->sums.w - this->sums.s; }
    void remove(std::size_t i) { this->take_out(i); }
};

// NaN-skipping window: slots go by rank among the valid values, so they shift as each valid
// value leaves, and the leaving values go before the entering one takes its slot.
template <class T, class Reading, bool Precise>
struct SkipNanRegression : RegressionBase<T, Reading, Precise, Slots::ranks> {
    static constexpr bool remove_before_add = true;

    void remove(std::size_t i)
    {
        this->sums.w = this->sums.w - this->sums.s;
        this->take_out(i);
    }
};

// The one kernel of the three entries. Periods 0 and 1 leave the whole result NaN.
template <class Reading, class T>
Status linear_reg_core(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    if (periods <= 1)
        return run_per_series_or(
            ctx, [&](Out<T> rs, In<T>) { return fill_all(rs, nan_v<T>); }, [](Out<T>, In<T>) {}, r,
            input);
    return with_precision(ctx, [&]<bool Precise> {
        if (ctx.skip_nan())
            return run_window_series(
                ctx, periods,
                [](In<T> xs) { return SkipNanRegression<T, Reading, Precise>{{{{xs}}}}; }, r,
                input);
        return run_window_series(
            ctx, periods, [](In<T> xs) { return PlainRegression<T, Reading, Precise>{{{{xs}}}}; },
            r, input);
    });
}

}  // namespace

template <class T>
Status ta_slope(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return linear_reg_core<Slope>(ctx, r, input, periods);
}

template <class T>
Status ta_intercept(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return linear_reg_core<Intercept>(ctx, r, input, periods);
}

template <class T>
Status ta_corr(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return linear_reg_core<TimeCorrelation>(ctx, r, input, periods);
}

template Status ta_slope<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_slope<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_intercept<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_intercept<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_corr<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_corr<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
