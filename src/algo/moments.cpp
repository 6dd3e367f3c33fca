// Window skewness and excess kurtosis from running power sums, and the window's k-th central
// moment from a second pass over the window.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "algo/algo.hpp"
#include "algo/centred.hpp"
#include "algo/frames.hpp"
#include "algo/power.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Running sums of x, x², x³ and, for Order 4, x⁴ over the window.
template <class T, int Order, bool Precise>
struct PowerSums : Centring<T, Precise, 1> {
    static constexpr std::uint64_t min_count = Order;
    static constexpr bool full_window_in_plain = true;

    T s1 = 0;
    T s2 = 0;
    T s3 = 0;
    T s4 = 0;

    bool valid(std::size_t i) const { return is_valid(this->x[i]); }
    void clear() { s1 = s2 = s3 = s4 = 0; }
    void enter(std::size_t i)
    {
        const T v = this->deviation(i);
        const T square = v * v;
        s1 = v + s1;
        s2 = square + s2;
        s3 = v * square + s3;
        if constexpr (Order == 4) s4 = square * square + s4;
    }
    void add(std::size_t i)
    {
        enter(i);
        this->entered(*this, i);
    }
    void remove(std::size_t i)
    {
        const T v = this->deviation(i);
        const T square = v * v;
        s1 = s1 - v;
        s2 = s2 - square;
        s3 = s3 - v * square;
        if constexpr (Order == 4) s4 = s4 - square * square;
        this->left(i);
    }
};

// The factors that depend on the count alone are kept while the count stays the same (always,
// in a plain window): they cost divisions, which bound these kernels.
template <class T, bool Precise>
struct SkewnessAccumulator : PowerSums<T, 3, Precise> {
    std::uint64_t factor_count = 0;
    T factor = 0;

    void keep_factor(std::uint64_t count)
    {
        if (count == factor_count) return;
        const T one = 1, two = 2;
        const T n = static_cast<T>(count);
        factor_count = count;
        factor = n / ((n - one) * (n - two));
    }

    T value(std::uint64_t count)
    {
        const T one = 1, two = 2, three = 3;
        const T n = static_cast<T>(count);
        const T m = this->s1 / n;
        const T v = (this->s2 - m * (m * n)) / (n - one);
        if (std::abs(v) < std::numeric_limits<T>::epsilon() || this->constant(count)) return T(0);
        keep_factor(count);
        const T sd = std::sqrt(v);
        const T cubes = m * (m * (m * (two * n))) + (this->s3 - (m * three) * this->s2);
        return factor * (cubes / (sd * (sd * sd)));
    }

    // The same operations on an earlier state and this one, in vector lanes.
    void value_pair(const SkewnessAccumulator& earlier, std::uint64_t count, T& a, T& b)
    {
        const Pair<T> one{1, 1}, two{2, 2}, three{3, 3};
        const T count_t = static_cast<T>(count);
        const Pair<T> n{count_t, count_t};
        const Pair<T> s1{earlier.s1, this->s1}, s2{earlier.s2, this->s2}, s3{earlier.s3, this->s3};
        const Pair<T> m = s1 / n;
        const Pair<T> v = (s2 - m * (m * n)) / (n - one);
        keep_factor(count);
        const Pair<T> sd = sqrt_lanes<T>(v);
        const Pair<T> cubes = m * (m * (m * (two * n))) + (s3 - (m * three) * s2);
        const Pair<T> result = Pair<T>{factor, factor} * (cubes / (sd * (sd * sd)));
        const T epsilon = std::numeric_limits<T>::epsilon();
        a = std::abs(v[0]) < epsilon || earlier.constant(count) ? T(0) : result[0];
        b = std::abs(v[1]) < epsilon || this->constant(count) ? T(0) : result[1];
    }
};

template <class T, bool Precise>
struct KurtosisAccumulator : PowerSums<T, 4, Precise> {
    std::uint64_t factor_count = 0;
    T scale = 0;
    T shift = 0;

    void keep_factors(std::uint64_t count)
    {
        if (count == factor_count) return;
        const T one = 1, two = 2, three = 3;
        const T n = static_cast<T>(count);
        factor_count = count;
        scale = ((n + one) * n) / (((n - one) * (n - two)) * (n - three));
        shift = ((n - one) * three * (n - one)) / ((n - two) * (n - three));
    }

    T value(std::uint64_t count)
    {
        const T one = 1, three = 3, four = 4, six = 6;
        const T n = static_cast<T>(count);
        const T m = this->s1 / n;
        const T m2 = m * m;
        const T v = (this->s2 - m2 * n) / (n - one);
        if (std::abs(v) < std::numeric_limits<T>::epsilon() || this->constant(count)) return T(0);
        keep_factors(count);
        const T fourths =
            ((this->s4 - (m * four) * this->s3) + this->s2 * (m2 * six)) - (m2 * m2) * (three * n);
        return scale * (fourths / (v * v)) - shift;
    }

    // The same operations on an earlier state and this one, in vector lanes.
    void value_pair(const KurtosisAccumulator& earlier, std::uint64_t count, T& a, T& b)
    {
        const Pair<T> one{1, 1}, three{3, 3}, four{4, 4}, six{6, 6};
        const T count_t = static_cast<T>(count);
        const Pair<T> n{count_t, count_t};
        const Pair<T> s1{earlier.s1, this->s1}, s2{earlier.s2, this->s2}, s3{earlier.s3, this->s3},
            s4{earlier.s4, this->s4};
        const Pair<T> m = s1 / n;
        const Pair<T> m2 = m * m;
        const Pair<T> v = (s2 - m2 * n) / (n - one);
        keep_factors(count);
        const Pair<T> fourths =
            ((s4 - (m * four) * s3) + s2 * (m2 * six)) - (m2 * m2) * (three * n);
        const Pair<T> result = Pair<T>{scale, scale} * (fourths / (v * v)) - Pair<T>{shift, shift};
        const T epsilon = std::numeric_limits<T>::epsilon();
        a = std::abs(v[0]) < epsilon || earlier.constant(count) ? T(0) : result[0];
        b = std::abs(v[1]) < epsilon || this->constant(count) ? T(0) : result[1];
    }
};

// Repeated multiplication t <- a·t from t = a (a > 0) is monotone and ends in a fixed value:
// +inf above 1, 0 at or below 1/2, and between 1/2 and 1 the largest m·denorm_min that a·m
// rounds back to (the walk down reaches it one unit at a time, so it cannot step past it).
template <class T>
T settled_power(T a)
{
    using L = std::numeric_limits<T>;
    if (a > 1) return L::infinity();
    if (a <= T(0.5)) return T(0);
    const auto whole = Bits<T>{1} << L::digits;
    const auto gap = whole - static_cast<Bits<T>>(std::ldexp(a, L::digits));
    return static_cast<T>((whole / 2) / gap) * L::denorm_min();
}

// A power index from which the a-th powers of a (finite, positive, not 1) have certainly
// settled, or the largest index when no useful bound is known. Each rounding changes the power
// by a factor of at most 1 ± 2^-digits until it reaches the subnormal grid, where it moves by
// at most half a unit per step towards its fixed value.
template <class T>
std::uint64_t settle_index(T a)
{
    using L = std::numeric_limits<T>;
    constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
    constexpr double ln2 = 0.6931471805599453;
    const double u = L::epsilon() / 2;
    const double shrink = 1 - 1e-9;  // keeps the logarithms' own rounding on the safe side
    const double ad = a;
    if (ad >= 2 || ad <= 0.5)
        return static_cast<std::uint64_t>(L::max_exponent - L::min_exponent + L::digits + 16);
    const double growth = std::log1p(ad - 1);  // ad - 1 is exact in this range
    double steps;
    if (ad > 1) {
        const double least = (growth - 1.000001 * u) * shrink;
        if (least <= 0) return never;
        steps = L::max_exponent * ln2 / least;
    } else {
        const double most = (growth + 1.000001 * u) * shrink;
        if (most >= 0) return never;
        steps = -L::min_exponent * ln2 / -most + L::digits * ln2 / (-growth * shrink);
    }
    steps += 16;
    return steps < 1.8e19 ? static_cast<std::uint64_t>(steps) : never;
}

// d^k as k - 1 successive multiplications t <- d·t from t = d; k < 2 gives d. The result is
// exact to the last bit for every k, without doing more multiplications than needed: rounding
// is symmetric, so the magnitude is the power of |d| and the sign that of d^k, and the
// magnitude stops changing once settled.
template <class T>
T repeated_power(T d, std::uint64_t k)
{
    if (k < 2 || !is_valid(d)) return d;
    if (k <= 64) {
        T t = d;
        for (std::uint64_t i = 1; i < k; ++i) t = d * t;
        return t;
    }
    const T a = std::abs(d);
    const bool negative = std::signbit(d) && k % 2 == 1;
    auto signed_ = [&](T magnitude) { return negative ? -magnitude : magnitude; };
    if (a == 0 || a == 1 || std::isinf(a)) return signed_(a);
    // Just below 1 each multiplication moves down exactly one representable value, until the
    // smallest normal value, which is fixed.
    if (a == std::nextafter(T(1), T(0))) {
        const Bits<T> from = std::bit_cast<Bits<T>>(a);
        const Bits<T> floor = std::bit_cast<Bits<T>>(std::numeric_limits<T>::min());
        const std::uint64_t steps = k - 1;
        return signed_(steps >= from - floor
                           ? std::numeric_limits<T>::min()
                           : std::bit_cast<T>(static_cast<Bits<T>>(from - steps)));
    }
    if (k >= settle_index(a)) return signed_(settled_power(a));
    // A few units from 1 the settle index is astronomical and the steps add equal units for
    // long runs.
    if (runs_pay_off(a)) return signed_(power_by_runs(a, a, k - 1));
    // Between about 2^-29 and 2^-12 from 1 (64-bit) neither runs nor settling shorten the walk,
    // which can take minutes; it stops early when the call is cancelled.
    T t = a;
    for (std::uint64_t i = 1; i < k; ++i) {
        const T next = a * t;
        if (next == t) break;
        t = next;
        if (i % (std::uint64_t{1} << 24) == 0 && cancelled()) break;
    }
    return signed_(t);
}

// The last position added is the one whose window is read: values are only produced at valid
// positions, which have just been added.
template <class T, bool Precise>
struct MomentAccumulator : RunningSum<T, Precise> {
    static constexpr std::uint64_t min_count = 2;
    static constexpr bool full_window_in_plain = true;

    std::uint64_t k = 0;
    std::size_t current = 0;

    void add(std::size_t i)
    {
        current = i;
        RunningSum<T, Precise>::add(i);
    }
    T value(std::uint64_t count) const
    {
        if (count > 1024 && cancelled()) return nan_v<T>;  // a rescan of a long window
        if (this->constant(count)) return T(0);
        const T n = static_cast<T>(count);
        const T mean = this->sum / n;  // of the deviations, which the powers are taken of
        // The window is the last `count` valid positions up to the current one.
        std::size_t first = current;
        for (std::uint64_t seen = 1; seen < count; ++seen) {
            --first;
            while (!this->valid(first)) --first;
        }
        T total = 0;
        for (std::size_t i = first; i <= current; ++i)
            if (this->valid(i)) total = total + repeated_power(this->deviation(i) - mean, k);
        return total / n;
    }
};

// Runs Acc<T, Precise> with the precision the context asks for; `prepare` sets its parameters.
template <template <class, bool> class Acc, class T, class Prepare>
Status run_moments(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods,
                   Prepare prepare)
{
    return with_precision(ctx, [&]<bool Precise> {
        return run_window_series(
            ctx, periods,
            [&](In<T> xs) {
                Acc<T, Precise> acc{};
                acc.x = xs;
                prepare(acc);
                return acc;
            },
            r, input);
    });
}

}  // namespace

template <class T>
Status ta_skewness(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_moments<SkewnessAccumulator>(ctx, r, input, periods, [](auto&) {});
}

template <class T>
Status ta_kurtosis(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_moments<KurtosisAccumulator>(ctx, r, input, periods, [](auto&) {});
}

template <class T>
Status ta_moment(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods, std::uint64_t k)
{
    return run_moments<MomentAccumulator>(ctx, r, input, periods, [k](auto& acc) { acc.k = k; });
}

template Status ta_skewness<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_skewness<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_kurtosis<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_kurtosis<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_moment<double>(const Context&, Out<double>, In<double>, std::uint64_t,
                                  std::uint64_t);
template Status ta_moment<float>(const Context&, Out<float>, In<float>, std::uint64_t,
                                 std::uint64_t);

}  // namespace algo
