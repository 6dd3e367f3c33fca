// Rolling performance measures of a return series: alpha and beta of asset returns against
// benchmark returns (intercept and slope of the least-squares line of asset on benchmark), and
// the Sharpe ratio (mean over population deviation; no risk-free rate, not annualised).
//
// Unlike the other window statistics these refuse periods below 2, give values for the partial
// windows at a series' start, and with FLAG_SKIP_NAN gather each window afresh by walking back
// from the current position, before the context's start if need be.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "algo/algo.hpp"
#include "algo/centred.hpp"
#include "algo/frames.hpp"
#include "algo/lanes.hpp"
#include "algo/pair_sums.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Walk-back window: for each position with a valid item, the sums start from zero and take the
// valid items from the position back towards the series start, newest first, until p are
// gathered or position 0 was visited. FLAG_STRICT asks for p items and no invalid one among
// them. A huge p walks to the series start at most: nothing is sized by it.
//
// Four positions whose walks each gather p items with no invalid one among them walk side by
// side in vector lanes (the accumulator's LaneSums, two positions each): every lane adds the
// same items in the same order as its own walk, and the four sums chains overlap. A walk of the
// precise form is centred on the values at its own position, in lanes as alone.
template <class T, class Acc>
void run_walk_back_window(Out<T> r, std::size_t s, std::size_t e, std::uint64_t p, bool strict,
                          const Acc& empty)
{
    // Walks can be as long as the series: ask about cancellation by steps walked.
    constexpr std::size_t steps_between_checks = std::size_t{1} << 20;
    std::size_t steps = 0;
    // Whether [lo, hi) holds no invalid item; lo and hi only grow from call to call.
    std::size_t scanned = 0;
    std::size_t invalid_end = 0;  // one past the last invalid position scanned, 0 for none
    auto clean = [&](std::size_t lo, std::size_t hi) {
        scanned = std::max(scanned, lo);
        for (; scanned < hi; ++scanned)
            if (!empty.valid(scanned)) invalid_end = scanned + 1;
        return invalid_end <= lo;
    };
    for (std::size_t i = s; i < e; ++i) {
        if (steps >= steps_between_checks) {
            steps = 0;
            if (cancelled()) return;
        }
        if (p <= i + 1 && e - i >= 4 && clean(i + 1 - p, i + 4)) {
            typename Acc::LaneSums low{}, high{};
            empty.start_lanes(low, i);
            empty.start_lanes(high, i + 2);
            for (std::uint64_t k = 0; k < p; ++k) {
                empty.add_lanes(low, i - k);       // positions i and i + 1
                empty.add_lanes(high, i + 2 - k);  // positions i + 2 and i + 3
            }
            const Pair<T> a = empty.value_lanes(low, p), b = empty.value_lanes(high, p);
            r[i] = a[0];
            r[i + 1] = a[1];
            r[i + 2] = b[0];
            r[i + 3] = b[1];
            i += 3;
            steps += 4 * p;
            continue;
        }
        r[i] = nan_v<T>;
        if (!empty.valid(i)) continue;
        Acc acc = empty;
        acc.walk_from(acc, i);
        std::uint64_t m = 0;
        bool gap = false;
        std::size_t k = i + 1;
        while (k > 0 && m < p) {
            --k;
            if (acc.valid(k)) {
                acc.enter(k);
                ++m;
            } else {
                gap = true;
                if (strict) break;  // no value can follow
            }
        }
        if (m >= 2 && (!strict || (m == p && !gap))) r[i] = acc.value(m);
        steps += i + 1 - k;
    }
}

// The plain window (running sums over partial windows too) or the walk-back window.
template <class T, class Acc>
void run_return_window(const Context& ctx, Out<T> r, std::uint64_t p, const Acc& acc)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if (ctx.skip_nan()) {
            run_walk_back_window(r, s, e, p, ctx.strict(), acc);
        } else {
            Acc running = acc;
            run_plain_window(r, s, e, p, ctx.strict(), running);
        }
    });
}

// The least-squares line of asset (y) on benchmark (x) over m pairs; an x that does not vary
// (D = 0) gives nothing. The readings take the sums of one state (V = T) or of two in vector
// lanes (V = Pair<T>); sums of deviations from centres cx and cy (Centred) read as the values'
// sums do, except that the line's intercept moves with the centres.
template <class V>
struct LineSums {
    V sx, sy, sxy, sxx;
    V cx, cy;
};

struct Beta {
    template <bool Centred, class V, class T>
    static V value(const LineSums<V>& a, T m)
    {
        const V d = a.sxx * m - a.sx * a.sx;
        const V b = (a.sxy * m - a.sx * a.sy) / d;
        return d == 0 ? nan_v<T> : b;
    }
    // x (x_constant) or else y holding one value, the newest y, throughout the window
    template <class T>
    static T of_constant(bool x_constant, T)
    {
        return x_constant ? nan_v<T> : T(0);
    }
};

struct Alpha {
    template <bool Centred, class V, class T>
    static V value(const LineSums<V>& a, T m)
    {
        const V d = a.sxx * m - a.sx * a.sx;
        const V b = (a.sxy * m - a.sx * a.sy) / d;
        V alpha = (a.sy - b * a.sx) / m;
        if constexpr (Centred) alpha = alpha + (a.cy - b * a.cx);
        return d == 0 ? nan_v<T> : alpha;
    }
    template <class T>
    static T of_constant(bool x_constant, T y)
    {
        return x_constant ? nan_v<T> : y;
    }
};

template <class T, class Reading, bool Precise>
struct LineAccumulator : PairSums<T, true, false, Precise> {
    static constexpr std::uint64_t min_count = 2;
    using LaneSums = LineSums<Pair<T>>;

    // Centres lane 0 on the pair at i and lane 1 on the pair at i + 1.
    void start_lanes(LaneSums& lanes, std::size_t i) const
    {
        if constexpr (Precise) {
            lanes.cx = Pair<T>{this->x[i], this->x[i + 1]};
            lanes.cy = Pair<T>{this->y[i], this->y[i + 1]};
        }
    }
    // Adds the pair at i to lane 0 and the pair at i + 1 to lane 1.
    void add_lanes(LaneSums& lanes, std::size_t i) const
    {
        Pair<T> a = {this->x[i], this->x[i + 1]}, b = {this->y[i], this->y[i + 1]};
        if constexpr (Precise) {
            a = a - lanes.cx;
            b = b - lanes.cy;
        }
        lanes.sy = lanes.sy + b;
        lanes.sx = lanes.sx + a;
        lanes.sxy = lanes.sxy + a * b;
        lanes.sxx = lanes.sxx + a * a;
    }
    Pair<T> value_lanes(const LaneSums& lanes, std::uint64_t count) const
    {
        return Reading::template value<Precise>(lanes, static_cast<T>(count));
    }

    LineSums<T> line() const
    {
        LineSums<T> sums{this->sx, this->sy, this->sxy, this->sxx, T(0), T(0)};
        if constexpr (Precise) {
            sums.cx = this->x_centre();
            sums.cy = this->y_centre();
        }
        return sums;
    }
    bool degenerate(std::uint64_t count) const { return this->either_constant(count); }
    T of_constant(std::uint64_t count) const
    {
        return Reading::of_constant(this->constant(count), this->newest_y());
    }
    T value(std::uint64_t count) const
    {
        if (degenerate(count)) return of_constant(count);
        return Reading::template value<Precise>(line(), static_cast<T>(count));
    }
    void value_pair(const LineAccumulator& earlier, std::uint64_t count, T& va, T& vb) const
    {
        const LineSums<T> a = earlier.line(), b = line();
        const LineSums<Pair<T>> lanes = {{a.sx, b.sx},   {a.sy, b.sy}, {a.sxy, b.sxy},
                                         {a.sxx, b.sxx}, {a.cx, b.cx}, {a.cy, b.cy}};
        const Pair<T> v = Reading::template value<Precise>(lanes, static_cast<T>(count));
        va = earlier.degenerate(count) ? earlier.of_constant(count) : v[0];
        vb = degenerate(count) ? of_constant(count) : v[1];
    }
};

template <class T, bool Precise>
using BetaAccumulator = LineAccumulator<T, Beta, Precise>;
template <class T, bool Precise>
using AlphaAccumulator = LineAccumulator<T, Alpha, Precise>;

// Mean over population deviation; returns that do not vary give nothing. Sums of deviations
// from a centre (Centred) give the mean once the centre is added back.
template <bool Centred, class V, class T>
V sharpe_of(V sum, V squares, T m, V centre)
{
    V mean = sum / m;
    const V v = squares / m - mean * mean;
    if constexpr (Centred) mean = centre + mean;
    const V ratio = mean / root(v);
    return v > 0 ? ratio : nan_v<T>;
}

template <class T, bool Precise>
struct SharpeAccumulator : Centring<T, Precise> {
    static constexpr std::uint64_t min_count = 2;

    T sum = 0;
    T squares = 0;

    bool valid(std::size_t i) const { return is_valid(this->x[i]); }
    void clear() { sum = squares = 0; }
    void enter(std::size_t i)
    {
        const T d = this->deviation(i);
        squares = squares + d * d;
        sum = sum + d;
    }
    void add(std::size_t i)
    {
        enter(i);
        this->entered(*this, i);
    }
    void remove(std::size_t i)
    {
        const T d = this->deviation(i);
        squares = squares - d * d;
        sum = sum - d;
        this->left(i);
    }
    T centre() const
    {
        if constexpr (Precise) return this->x_centre();
        return T(0);
    }
    T value(std::uint64_t count) const
    {
        if (this->constant(count)) return nan_v<T>;
        return sharpe_of<Precise>(sum, squares, static_cast<T>(count), centre());
    }

    struct LaneSums {
        Pair<T> sum{};
        Pair<T> squares{};
        Pair<T> centre{};
    };
    // Centres lane 0 on the value at i and lane 1 on the value at i + 1.
    void start_lanes(LaneSums& lanes, std::size_t i) const
    {
        if constexpr (Precise) lanes.centre = Pair<T>{this->x[i], this->x[i + 1]};
    }
    // Adds the value at i to lane 0 and the value at i + 1 to lane 1.
    void add_lanes(LaneSums& lanes, std::size_t i) const
    {
        Pair<T> v = {this->x[i], this->x[i + 1]};
        if constexpr (Precise) v = v - lanes.centre;
        lanes.squares = lanes.squares + v * v;
        lanes.sum = lanes.sum + v;
    }
    Pair<T> value_lanes(const LaneSums& lanes, std::uint64_t count) const
    {
        return sharpe_of<Precise>(lanes.sum, lanes.squares, static_cast<T>(count), lanes.centre);
    }
    void value_pair(const SharpeAccumulator& earlier, std::uint64_t count, T& va, T& vb) const
    {
        const Pair<T> v =
            sharpe_of<Precise>(Pair<T>{earlier.sum, sum}, Pair<T>{earlier.squares, squares},
                               static_cast<T>(count), Pair<T>{earlier.centre(), centre()});
        va = earlier.constant(count) ? nan_v<T> : v[0];
        vb = this->constant(count) ? nan_v<T> : v[1];
    }
};

// Periods below 2 are refused once the lengths agree, before anything is written.
auto periods_at_least_two(const char* name, std::uint64_t periods)
{
    return [=]() -> Status {
        if (periods >= 2) return ok;
        return Error::invalid_period(std::string(name) + " requires periods >= 2, got " +
                                     std::to_string(periods));
    };
}

template <template <class, bool> class Acc, class T>
Status run_against_benchmark(const char* name, const Context& ctx, Out<T> r, In<T> input,
                             In<T> benchmark, std::uint64_t periods)
{
    return run_per_series_checked(
        ctx, periods_at_least_two(name, periods),
        [&](Out<T> rs, In<T> asset, In<T> bench) {
            with_precision(ctx, [&]<bool Precise> {
                Acc<T, Precise> acc;
                acc.x = bench;
                acc.y = asset;
                run_return_window(ctx, rs, periods, acc);
            });
        },
        r, input, benchmark);
}

}  // namespace

template <class T>
Status ta_alpha(const Context& ctx, Out<T> r, In<T> input, In<T> benchmark, std::uint64_t periods)
{
    return run_against_benchmark<AlphaAccumulator>("alpha", ctx, r, input, benchmark, periods);
}

template <class T>
Status ta_beta(const Context& ctx, Out<T> r, In<T> input, In<T> benchmark, std::uint64_t periods)
{
    return run_against_benchmark<BetaAccumulator>("beta", ctx, r, input, benchmark, periods);
}

template <class T>
Status ta_sharpe(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_per_series_checked(
        ctx, periods_at_least_two("sharpe", periods),
        [&](Out<T> rs, In<T> xs) {
            with_precision(ctx, [&]<bool Precise> {
                run_return_window(ctx, rs, periods, SharpeAccumulator<T, Precise>{{{xs}}});
            });
        },
        r, input);
}

template Status ta_alpha<double>(const Context&, Out<double>, In<double>, In<double>,
                                 std::uint64_t);
template Status ta_alpha<float>(const Context&, Out<float>, In<float>, In<float>, std::uint64_t);
template Status ta_beta<double>(const Context&, Out<double>, In<double>, In<double>, std::uint64_t);
template Status ta_beta<float>(const Context&, Out<float>, In<float>, In<float>, std::uint64_t);
template Status ta_sharpe<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_sharpe<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
