// Window statistics of two aligned series: covariance, correlation, and the least-squares slope
// and residual of y on x. One set of pair sums, read four ways.

#include <cmath>
#include <cstdint>
#include <limits>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/pair_sums.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

template <class T>
constexpr T epsilon = std::numeric_limits<T>::epsilon();

// Sample covariance; negative values are results, not rounding to clamp.
struct Covariance {
    static constexpr bool needs_xx = false, needs_yy = false;
    template <class T, class Sums>
    static T value(const Sums& a, T n, std::size_t)
    {
        return (a.sxy - a.sy * a.sx / n) / (n - T(1));
    }
};

// The n - 1 of both variances and of the covariance cancel and are never applied.
struct Correlation {
    static constexpr bool needs_xx = true, needs_yy = true;
    template <class T>
    static T non_negative(T v)
    {
        return v < 0 ? T(0) : v;  // a NaN stays NaN
    }
    template <class T, class Sums>
    static T value(const Sums& a, T n, std::size_t)
    {
        const T vx = non_negative(a.sxx - a.sx * a.sx / n);
        const T vy = non_negative(a.syy - a.sy * a.sy / n);
        const T d = std::sqrt(vx * vy);
        if (!(d > epsilon<T>)) return nan_v<T>;
        return (a.sxy - a.sx * a.sy / n) / d;
    }
};

// Slope of y on x; an x that does not vary gives nothing.
struct RegressionBeta {
    static constexpr bool needs_xx = true, needs_yy = false;
    template <class T, class Sums>
    static T value(const Sums& a, T n, std::size_t)
    {
        const T dx = a.sxx - a.sx * a.sx / n;
        if (!(std::abs(dx) > epsilon<T>)) return nan_v<T>;
        return (a.sxy - a.sy * a.sx / n) / dx;
    }
};

// The current y less the window's fitted line at the current x.
struct RegressionResidual {
    static constexpr bool needs_xx = true, needs_yy = false;
    template <class T, class Sums>
    static T value(const Sums& a, T n, std::size_t current)
    {
        const T dx = a.sxx - a.sx * a.sx / n;
        if (!(std::abs(dx) > epsilon<T>)) return nan_v<T>;
        const T beta = (a.sxy - a.sx * a.sy / n) / dx;
        return (a.y[current] - a.sy / n) - beta * (a.x[current] - a.sx / n);
    }
};

// Only complete windows of at least two pairs give values. A value is produced only at a valid
// pair, which has just been added: the last pair added is the current one.
template <class T, class Reading>
struct PairAccumulator : PairSums<T, Reading::needs_xx, Reading::needs_yy> {
    using Sums = PairSums<T, Reading::needs_xx, Reading::needs_yy>;
    static constexpr std::uint64_t min_count = 2;
    static constexpr bool full_window_in_plain = true;
    std::size_t current = 0;

    void add(std::size_t i)
    {
        Sums::add(i);
        current = i;
    }
    T value(std::uint64_t count) const
    {
        return Reading::value(*this, static_cast<T>(count), current);
    }
};

template <class Reading, class T>
Status run_pair_statistic(const Context& ctx, Out<T> r, In<T> first, In<T> second,
                          std::uint64_t periods, bool y_first)
{
    return run_per_series(
        ctx,
        [&](Out<T> rs, In<T> a, In<T> b) {
            PairAccumulator<T, Reading> acc;
            acc.x = y_first ? b : a;
            acc.y = y_first ? a : b;
            run_window(ctx, rs, periods, acc);
        },
        r, first, second);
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
