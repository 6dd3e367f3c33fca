// Window sums: the sum, the sum of the values whose condition holds, and the bars back to an
// amount.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "algo/algo.hpp"
#include "algo/centred.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// The precise form gives the sum as n times the centre plus the deviations' sum, and a window
// of equal values as n times the value, each rounded once.
template <class T, bool Precise>
struct SumAccumulator : RunningSum<T, Precise> {
    static constexpr Cumulative cumulative = Cumulative::running;

    T value(std::uint64_t count) const
    {
        if constexpr (Precise) {
            const T n = static_cast<T>(count);
            if (this->constant(count)) return this->newest_value() * n;
            return this->x_centre() * n + this->sum;
        }
        return this->sum;
    }
};

// Which positions count as holding a value for sumif, by window.
enum class Counted {
    // plain window: only a true condition lets a NaN block the window
    where_true,
    // NaN-skipping window: the window is formed over the valid inputs, whatever the conditions
    valid_input,
    // periods 0: the running sum starts at the first valid input whose condition holds
    valid_where_true,
};

// v where keep holds, else +0; chosen on the bits, since conditions are as good as random to a
// branch predictor.
template <class T>
T kept_or_zero(T v, bool keep)
{
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    return std::bit_cast<T>(std::bit_cast<Bits>(v) & (Bits{0} - static_cast<Bits>(keep)));
}

// Only the values whose condition holds move the sum. The sum starts at +0 and so is never -0:
// adding +0 for a false condition leaves it bit for bit as skipping would.
template <class T, Counted rule>
struct ConditionalSum {
    static constexpr Cumulative cumulative = Cumulative::running;
    In<T> x;
    In<Bool> condition;
    T sum = 0;

    bool valid(std::size_t i) const
    {
        if constexpr (rule == Counted::where_true)
            return is_valid(kept_or_zero(x[i], condition[i]));  // a NaN held only where true
        else if constexpr (rule == Counted::valid_input)
            return is_valid(x[i]);
        else
            return condition[i] & is_valid(x[i]);
    }
    void add(std::size_t i) { sum = sum + kept_or_zero(x[i], condition[i]); }
    void remove(std::size_t i) { sum = sum - kept_or_zero(x[i], condition[i]); }
    T value(std::uint64_t) const { return sum; }
};

// sumbars walks back from each position, adding values until the running sum reaches the
// amount. A walk that can never get there would run to the series start, so it is stopped as
// soon as a bound proves that none of its later sums reaches the amount.
//
// The bound. With C(j) the exact sum of positions 0 .. j-1 (NaN counting as 0) and A(j) the
// exact sum of their magnitudes, the walk's next k values add up to C(j) - C(j-k), at most the
// largest gain G(j) = C(j) - min over m <= j of C(m). Recursive summation from the walk's
// current sum t over those values differs from t + their exact sum by at most
// ((1+u)^k - 1)(|t| + A(j)) (u the unit roundoff of T), so every later sum of the walk is at
// most t + G(j) + that error. G and A come from prefix sums in double, whose own errors are
// of the same form with the roundoff of double. Every factor is folded, with room to spare,
// into one constant E over the series, so that
//     bound = t + g + E (|t| + a + g)
// with g and a the computed gain and magnitude sums is an upper bound of every later sum. A
// NaN or infinite bound proves nothing (an infinite value makes every later a infinite). While
// the bound stays below the largest finite T no later sum overflows, so the rounding model
// holds all the way: once the bound is below the amount, the walk's result is NaN and the rest
// of it is not walked.
//
// g and a are kept as their largest values over blocks of positions, which bounds them at any
// position of the block: a sixteenth of the memory of one per position.
template <class T>
class WalkBound {
public:
    static constexpr std::size_t block = 16;

    WalkBound(In<T> x, std::size_t e)
        : gain_(e / block + 1, 0.0), magnitude_(e / block + 1, 0.0), slack_(slack(e))
    {
        double sum = 0, least = 0, magnitude = 0;
        for (std::size_t k = 0; k < e; ++k) {
            // a NaN ends a plain walk and is passed over by a NaN-skipping one: either way it
            // adds nothing
            const double v = is_valid(x[k]) ? static_cast<double>(x[k]) : 0.0;
            sum = sum + v;
            least = std::min(least, sum);
            magnitude = magnitude + std::fabs(v);
            const std::size_t b = (k + 1) / block;
            gain_[b] = std::max(gain_[b], sum - least);
            magnitude_[b] = magnitude;  // never falls
        }
    }

    // Whether no sum the walk reaches from its current sum t, with positions 0 .. j-1 still
    // ahead, is at or above the amount (t itself is below it).
    bool out_of_reach(T t, std::size_t j, double amount) const
    {
        const double now = t;
        const double g = gain_[j / block];
        const double bound = now + g + slack_ * (std::fabs(now) + magnitude_[j / block] + g);
        return bound < amount && bound < static_cast<double>(std::numeric_limits<T>::max());
    }

private:
    // E for walks and prefix sums of at most n terms: (1+u)^n - 1 for the walk in T plus twice
    // that for the prefix sums in double is at most expm1(n (u + 2 u_d)); doubling the exponent
    // covers the products of these factors and the roundings of the bound itself, and 2^-40 the
    // roundings when n is small. Beyond E = 1 the bound is of no use and is not evaluated.
    static double slack(std::size_t n)
    {
        const double u = std::numeric_limits<T>::epsilon() / 2;
        const double ud = std::numeric_limits<double>::epsilon() / 2;
        const double t = static_cast<double>(n) * (u + 2 * ud);
        const double e = std::expm1(2 * t) + 0x1p-40;
        return e <= 1 ? e : std::numeric_limits<double>::infinity();
    }

    std::vector<double> gain_;
    std::vector<double> magnitude_;
    double slack_;
};

// How many steps a walk takes between two looks at the bound.
inline constexpr std::uint64_t steps_between_bounds = 16;
// About how many steps the walks take between two asks whether the call was cancelled: walks
// that do reach the amount, far back, can take minutes over a long series.
inline constexpr std::uint64_t steps_between_cancel_checks = std::uint64_t{1} << 20;

template <bool SkipNan, class T>
void bars_to_amount(Out<T> r, In<T> x, T amount, std::size_t s, std::size_t e)
{
    // Nothing is ever at or above a NaN amount.
    if (!(amount == amount)) {
        std::fill(r.begin() + s, r.begin() + e, nan_v<T>);
        return;
    }
    const WalkBound<T> bound(x, e);
    const double target = amount;
    std::uint64_t steps = 0;
    for (std::size_t i = s; i < e; ++i) {
        if (steps >= steps_between_cancel_checks) {
            if (cancelled()) return;
            steps = 0;
        }
        T total = 0;
        std::uint64_t added = 0;
        T result = nan_v<T>;
        std::uint64_t until_bound = 0;
        for (std::size_t j = i + 1; j > 0;) {
            if (until_bound == 0) {
                if (total < amount && bound.out_of_reach(total, j, target)) break;
                until_bound = steps_between_bounds;
            }
            --until_bound;
            ++steps;
            const T v = x[--j];
            if (!SkipNan || is_valid(v)) {
                total = total + v;
                ++added;
            }
            if (total >= amount) {
                result = static_cast<T>(added);
                break;
            }
            if (!is_valid(total)) break;  // NaN for good
        }
        r[i] = result;
    }
}

}  // namespace

template <class T>
Status ta_sum(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return with_precision(ctx, [&]<bool Precise> {
        return run_window_series(
            ctx, periods, [](In<T> xs) { return SumAccumulator<T, Precise>{{{xs}}}; }, r, input);
    });
}

template <class T>
Status ta_sumif(const Context& ctx, Out<T> r, In<T> input, In<Bool> condition,
                std::uint64_t periods)
{
    auto run = [&]<Counted rule> {
        return run_window_series(
            ctx, periods, [](In<T> xs, In<Bool> cs) { return ConditionalSum<T, rule>{xs, cs}; }, r,
            input, condition);
    };
    if (periods == 0) return run.template operator()<Counted::valid_where_true>();
    if (ctx.skip_nan()) return run.template operator()<Counted::valid_input>();
    return run.template operator()<Counted::where_true>();
}

template <class T>
Status ta_sumbars(const Context& ctx, Out<T> r, In<T> input, double amount)
{
    const T a = static_cast<T>(amount);
    return run_in_range(
        ctx,
        [&](Out<T> rs, In<T> xs, std::size_t s, std::size_t e) {
            if (ctx.skip_nan())
                bars_to_amount<true>(rs, xs, a, s, e);
            else
                bars_to_amount<false>(rs, xs, a, s, e);
        },
        r, input);
}

template Status ta_sum<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_sum<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_sumif<double>(const Context&, Out<double>, In<double>, In<Bool>, std::uint64_t);
template Status ta_sumif<float>(const Context&, Out<float>, In<float>, In<Bool>, std::uint64_t);
template Status ta_sumbars<double>(const Context&, Out<double>, In<double>, double);
template Status ta_sumbars<float>(const Context&, Out<float>, In<float>, double);

}  // namespace algo
