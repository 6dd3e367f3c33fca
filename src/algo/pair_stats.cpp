// Window statistics of two aligned series: covariance, correlation, and the least-squares slope
// and residual of y on x. One set of pair sums, read four ways.

#include <cstdint>
#include <limits>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/lanes.hpp"
#include "algo/pair_sums.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

template <class T>
constexpr T epsilon = std::numeric_limits<T>::epsilon();

// What a reading sees: the window's sums and the current pair, of one state (V = T) or of two
// in vector lanes (V = Pair<T>); n is the window's count. Every reading is unchanged when all x
// or all y move by the same amount, so the precise form's deviations read as the values do.
// of_constant gives a window in which x (x_constant) or else y holds one value throughout.
template <class V>
struct PairMoments {
    V sx, sy, sxy, sxx, syy;
    V x, y;
};

// Sample covariance; negative values are results, not rounding to clamp.
struct Covariance {
    static constexpr bool needs_xx = false, needs_yy = false;
    template <class T>
    static T of_constant(bool)
    {
        return T(0);
    }
    template <class V, class T>
    static V value(const PairMoments<V>& a, T n)
    {
        return (a.sxy - a.sy * a.sx / n) / (n - T(1));
    }
};

// The n - 1 of both variances and of the covariance cancel and are never applied.
struct Correlation {
    static constexpr bool needs_xx = true, needs_yy = true;
    template <class T>
    static T of_constant(bool)
    {
        return nan_v<T>;
    }
    template <class V, class T>
    static V value(const PairMoments<V>& a, T n)
    {
        const V vx = a.sxx - a.sx * a.sx / n;
        const V vy = a.syy - a.sy * a.sy / n;
        // below 0 by rounding: 0; a NaN stays NaN
        const V d = root((vx < 0 ? T(0) : vx) * (vy < 0 ? T(0) : vy));
        const V r = (a.sxy - a.sx * a.sy / n) / d;
        return d > epsilon<T> ? r : nan_v<T>;
    }
};

// Slope of y on x; an x that does not vary gives nothing.
struct RegressionBeta {
    static constexpr bool needs_xx = true, needs_yy = false;
    template <class T>
    static T of_constant(bool x_constant)
    {
        return x_constant ? nan_v<T> : T(0);
    }
    template <class V, class T>
    static V value(const PairMoments<V>& a, T n)
    {
        const V dx = a.sxx - a.sx * a.sx / n;
        const V beta = (a.sxy - a.sy * a.sx / n) / dx;
        return magnitude_above(dx, epsilon<T>) ? beta : nan_v<T>;
    }
};

// The current y less the window's fitted line at the current x.
struct RegressionResidual {
    static constexpr bool needs_xx = true, needs_yy = false;
    template <class T>
    static T of_constant(bool x_constant)
    {
        return x_constant ? nan_v<T> : T(0);
    }
    template <class V, class T>
    static V value(const PairMoments<V>& a, T n)
    {
        const V dx = a.sxx - a.sx * a.sx / n;
        const V beta = (a.sxy - a.sx * a.sy / n) / dx;
        const V residual = (a.y - a.sy / n) - beta * (a.x - a.sx / n);
        return magnitude_above(dx, epsilon<T>) ? residual : nan_v<T>;
    }
};

// Only complete windows of at least two pairs give values. A value is produced only at a valid
// pair, which has just been added: the last pair added is the current one.
template <class T, class Reading, bool Precise>
struct PairAccumulator : PairSums<T, Reading::needs_xx, Reading::needs_yy, Precise> {
    using Sums = PairSums<T, Reading::needs_xx, Reading::needs_yy, Precise>;
    static constexpr std::uint64_t min_count = 2;
    static constexpr bool full_window_in_plain = true;
    std::size_t current = 0;

    void add(std::size_t i)
    {
        Sums::add(i);
        current = i;
    }
    PairMoments<T> moments() const
    {
        return {this->sx,
                this->sy,
                this->sxy,
                this->sxx,
                this->syy,
                this->deviation(current),
                this->y_deviation(current)};
    }
    bool degenerate(std::uint64_t count) const { return this->either_constant(count); }
    T value(std::uint64_t count) const
    {
        if (degenerate(count)) return Reading::template of_constant<T>(this->constant(count));
        return Reading::value(moments(), static_cast<T>(count));
    }
    void value_pair(const PairAccumulator& earlier, std::uint64_t count, T& va, T& vb) const
    {
        const PairMoments<T> a = earlier.moments(), b = moments();
        const PairMoments<Pair<T>> lanes = {{a.sx, b.sx},   {a.sy, b.sy},   {a.sxy, b.sxy},
                                            {a.sxx, b.sxx}, {a.syy, b.syy}, {a.x, b.x},
                                            {a.y, b.y}};
        const Pair<T> v = Reading::value(lanes, static_cast<T>(count));
        va = earlier.degenerate(count) ? Reading::template of_constant<T>(earlier.constant(count))
                                       : v[0];
        vb = degenerate(count) ? Reading::template of_constant<T>(this->constant(count)) : v[1];
    }
};

template <class Reading, class T>
Status run_pair_statistic(const Context& ctx, Out<T> r, In<T> first, In<T> second,
                          std::uint64_t periods, bool y_first)
{
    return with_precision(ctx, [&]<bool Precise> {
        return run_window_series(
            ctx, periods,
            [&](In<T> a, In<T> b) {
                PairAccumulator<T, Reading, Precise> acc;
                acc.x = y_first ? b : a;
                acc.y = y_first ? a : b;
                return acc;
            },
            r, first, second);
    });
}

}  // namespace

template <class T>
Status ta_cov(const Context& ctx, Out<T> r, In<T> x, In<T> y, std::uint64_t periods)
{
    return run_pair_statistic<Covariance>(ctx, r, x, y, periods, false);
}

template <class T>
Status ta_corr2(const Context& ctx, Out<T> r, In<T> x, In<T> y, std::uint64_t periods)
{
    return run_pair_statistic<Correlation>(ctx, r, x, y, periods, false);
}

template <class T>
Status ta_regbeta(const Context& ctx, Out<T> r, In<T> y, In<T> x, std::uint64_t periods)
{
    return run_pair_statistic<RegressionBeta>(ctx, r, y, x, periods, true);
}

template <class T>
Status ta_regresi(const Context& ctx, Out<T> r, In<T> y, In<T> x, std::uint64_t periods)
{
    return run_pair_statistic<RegressionResidual>(ctx, r, y, x, periods, true);
}

template Status ta_cov<double>(const Context&, Out<double>, In<double>, In<double>, std::uint64_t);
template Status ta_cov<float>(const Context&, Out<float>, In<float>, In<float>, std::uint64_t);
template Status ta_corr2<double>(const Context&, Out<double>, In<double>, In<double>,
                                 std::uint64_t);
template Status ta_corr2<float>(const Context&, Out<float>, In<float>, In<float>, std::uint64_t);
template Status ta_regbeta<double>(const Context&, Out<double>, In<double>, In<double>,
                                   std::uint64_t);
template Status ta_regbeta<float>(const Context&, Out<float>, In<float>, In<float>, std::uint64_t);
template Status ta_regresi<double>(const Context&, Out<double>, In<double>, In<double>,
                                   std::uint64_t);
template Status ta_regresi<float>(const Context&, Out<float>, In<float>, In<float>, std::uint64_t);

}  // namespace algo
