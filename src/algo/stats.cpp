// Window variance, standard deviation and z-score: one running sum and sum of squares, read
// three ways.

#include <cmath>
#include <limits>

#include "algo/algo.hpp"
#include "algo/centred.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"
#include "algo/zscore.hpp"

namespace algo {

namespace {

// Keeps the running sum and sum of squares of each entered position's deviation. The shortcut
// variance (squares - sum*sum/n)/(n-1) is the same whatever constant is taken from every value.
// For values 1, 2, 3 taken as they stand: sum 6, squares 14, and (14 - 36/3)/2 = 1.
template <class T, bool Precise>
struct SquareSums : Centring<T, Precise> {
    T sum = 0;
    T squares = 0;

    bool valid(std::size_t i) const { return is_valid(this->x[i]); }
    void clear() { sum = squares = 0; }
    void enter(std::size_t i)
    {
        const T d = this->deviation(i);
        sum = sum + d;
        squares = squares + d * d;
    }
    void add(std::size_t i)
    {
        // The sums are updated before the base's entered hook runs, so that hook receives this
        // state with the new position already in it.
        enter(i);
        this->entered(*this, i);
    }
    void remove(std::size_t i)
    {
        const T d = this->deviation(i);
        sum = sum - d;
        squares = squares - d * d;
        this->left(i);
    }
    // Sample variance of the window's n values.
    T variance(T n) const { return (squares - sum * sum / n) / (n - T(1)); }

    // The variances of two states by the same operations, in vector lanes.
    static Pair<T> variance_pair(const SquareSums& a, const SquareSums& b, T n)
    {
        const Pair<T> sums{a.sum, b.sum};
        const Pair<T> squares{a.squares, b.squares};
        const Pair<T> counts{n, n};
        // With n = 1 the divisor is 0; min_count = 2 is what keeps such a lane from being written.
        return (squares - sums * sums / counts) / (counts - T(1));
    }
};

// The variance, or its square root, clamped at 0 where rounding drove the variance below it.
// The dispersion statistics never read a partial plain window, whatever FLAG_STRICT says.
template <class T, bool root, bool Precise>
struct DispersionAccumulator : SquareSums<T, Precise> {
    // The sample variance divides by n - 1, so it needs at least two values.
    static constexpr std::uint64_t min_count = 2;
    static constexpr bool full_window_in_plain = true;

    T value(std::uint64_t count) const
    {
        const T v = this->variance(static_cast<T>(count));
        // Cancellation in squares - sum*sum/n can leave a slightly negative v for nearly equal
        // values, and its square root would be NaN.
        if (v < 0 || this->constant(count)) return T(0);
        return root ? std::sqrt(v) : v;
    }
    void value_pair(const DispersionAccumulator& earlier, std::uint64_t count, T& va, T& vb) const
    {
        const Pair<T> v =
            SquareSums<T, Precise>::variance_pair(earlier, *this, static_cast<T>(count));
        // Negative lanes may give NaN roots here; the lines below replace those lanes with 0, so
        // the root can be taken before the check.
        const Pair<T> result = root ? sqrt_lanes<T>(v) : v;
        // Lane 0 is the earlier copy, because variance_pair received it first; va is therefore the
        // earlier position's value.
        va = v[0] < 0 || earlier.constant(count) ? T(0) : result[0];
        vb = v[1] < 0 || this->constant(count) ? T(0) : result[1];
    }
};

template <class T, bool Precise>
using VarAccumulator = DispersionAccumulator<T, false, Precise>;
template <class T, bool Precise>
using StddevAccumulator = DispersionAccumulator<T, true, Precise>;

// A value is only produced at a valid position, which has just been added: the last position
// added is the one being scored.
template <class T, bool Precise>
struct ZscoreAccumulator : SquareSums<T, Precise> {
    static constexpr std::uint64_t min_count = 2;
    static constexpr bool full_window_in_plain = true;
    // The position scored by value(), set by add before the sums move.
    std::size_t current = 0;

    void add(std::size_t i)
    {
        current = i;
        SquareSums<T, Precise>::add(i);
    }
    // The threshold is absolute, about 2.2e-16 for double, whatever the scale of the data. A
    // smaller variance counts as no spread and scores 0, rather than dividing by a tiny root.
    static bool degenerate(T v) { return v < 0 || std::abs(v) < std::numeric_limits<T>::epsilon(); }

    T value(std::uint64_t count) const
    {
        const T n = static_cast<T>(count);
        const T v = this->variance(n);
        if (degenerate(v) || this->constant(count)) return T(0);
        // The centre cancels in this difference. For values 1, 2, 3 with 3 current: the mean is 2,
        // the variance 1, so z = (3 - 2)/1 = 1.
        return (this->deviation(current) - this->sum / n) / std::sqrt(v);
    }
    void value_pair(const ZscoreAccumulator& earlier, std::uint64_t count, T& za, T& zb) const
    {
        const T n = static_cast<T>(count);
        const Pair<T> v = SquareSums<T, Precise>::variance_pair(earlier, *this, n);
        const Pair<T> values{earlier.deviation(earlier.current), this->deviation(current)};
        const Pair<T> sums{earlier.sum, this->sum};
        const Pair<T> counts{n, n};
        // Lanes with a degenerate variance may divide by zero or by NaN; they are replaced by 0
        // below.
        const Pair<T> z = (values - sums / counts) / sqrt_lanes<T>(v);
        za = degenerate(v[0]) || earlier.constant(count) ? T(0) : z[0];
        zb = degenerate(v[1]) || this->constant(count) ? T(0) : z[1];
    }
};

template <template <class, bool> class Acc, class T>
Status run_statistic(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    // with_precision chooses Precise at run time; the lambda instantiates the accumulator for
    // either choice.
    return with_precision(ctx, [&]<bool Precise> {
        return run_window_series(
            ctx, periods, [](In<T> xs) { return Acc<T, Precise>{{{xs}}}; }, r, input);
    });
}

}  // namespace

// Runs the z-score straight through run_window over the context's range and returns no Status,
// unlike ta_zscore.
template <class T>
void zscore_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods)
{
    with_precision(ctx, [&]<bool Precise> {
        run_window(ctx, r, periods, ZscoreAccumulator<T, Precise>{{{x}}});
    });
}

template <class T>
Status ta_var(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_statistic<VarAccumulator>(ctx, r, input, periods);
}

template <class T>
Status ta_stddev(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_statistic<StddevAccumulator>(ctx, r, input, periods);
}

template <class T>
Status ta_zscore(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_statistic<ZscoreAccumulator>(ctx, r, input, periods);
}

// Only double and float are instantiated, the two element types for which Pair has vector lanes.
template void zscore_series<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template void zscore_series<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_var<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_var<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_stddev<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_stddev<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_zscore<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_zscore<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
