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
// same items in the same order as its own walk, and the four sums chains overlap.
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
        std::uint64_t m = 0;
        bool gap = false;
        std::size_t k = i + 1;
        while (k > 0 && m < p) {
            --k;
            if (acc.valid(k)) {
                acc.add(k);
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
// lanes (V = Pair<T>).
template <class V>
struct LineSums {
    V sx, sy, sxy, sxx;
};

struct Beta {
    template <class V, class T>
    static V value(const LineSums<V>& a, T m)
    {
        const V d = a.sxx * m - a.sx * a.sx;
        const V b = (a.sxy * m - a.sx * a.sy) / d;
        return d == 0 ? nan_v<T> : b;
    }
};

struct Alpha {
    template <class V, class T>
    static V value(const LineSums<V>& a, T m)
    {
        const V d = a.sxx * m - a.sx * a.sx;
        const V b = (a.sxy * m - a.sx * a.sy) / d;
        const V alpha = (a.sy - b * a.sx) / m;
        return d == 0 ? nan_v<T> : alpha;
    }
};

template <class T, class Reading>
struct LineAccumulator : PairSums<T, true, false> {
    static constexpr std::uint64_t min_count = 2;
    using LaneSums = LineSums<Pair<T>>;

    // Adds the pair at i to lane 0 and the pair at i + 1 to lane 1.
    void add_lanes(LaneSums& lanes, std::size_t i) const
    {
        const Pair<T> a = {this->x[i], this->x[i + 1]}, b = {this->y[i], this->y[i + 1]};
        lanes.sy = lanes.sy + b;
        lanes.sx = lanes.sx + a;
        lanes.sxy = lanes.sxy + a * b;
        lanes.sxx = lanes.sxx + a * a;
    }
    Pair<T> value_lanes(const LaneSums& lanes, std::uint64_t count) const
    {
        return Reading::value(lanes, static_cast<T>(count));
    }

    T value(std::uint64_t count) const
    {
        return Reading::value(LineSums<T>{this->sx, this->sy, this->sxy, this->sxx},
                              static_cast<T>(count));
    }
    void value_pair(const LineAccumulator& earlier, std::uint64_t count, T& va, T& vb) const
    {
        const LineSums<Pair<T>> lanes = {{earlier.sx, this->sx},
                                         {earlier.sy, this->sy},
                                         {earlier.sxy, this->sxy},
                                         {earlier.sxx, this->sxx}};
        const Pair<T> v = Reading::value(lanes, static_cast<T>(count));
        va = v[0];
        vb = v[1];
    }
};

template <class T>
using BetaAccumulator = LineAccumulator<T, Beta>;
template <class T>
using AlphaAccumulator = LineAccumulator<T, Alpha>;

// Mean over population deviation; returns that do not vary give nothing.
template <class V, class T>
V sharpe_of(V sum, V squares, T m)
{
    const V mean = sum / m;
    const V v = squares / m - mean * mean;
    const V ratio = mean / root(v);
    return v > 0 ? ratio : nan_v<T>;
}

template <class T>
struct SharpeAccumulator {
    static constexpr std::uint64_t min_count = 2;

    In<T> x;
    T sum = 0;
    T squares = 0;

    bool valid(std::size_t i) const { return is_valid(x[i]); }
    void add(std::size_t i)
    {
        squares = squares + x[i] * x[i];
        sum = sum + x[i];
    }
    void remove(std::size_t i)
    {
        squares = squares - x[i] * x[i];
        sum = sum - x[i];
    }
    T value(std::uint64_t count) const { return sharpe_of(sum, squares, static_cast<T>(count)); }

    struct LaneSums {
        Pair<T> sum{};
        Pair<T> squares{};
    };
    // Adds the value at i to lane 0 and the value at i + 1 to lane 1.
    void add_lanes(LaneSums& lanes, std::size_t i) const
    {
        const Pair<T> v = {x[i], x[i + 1]};
        lanes.squares = lanes.squares + v * v;
        lanes.sum = lanes.sum + v;
    }
    Pair<T> value_lanes(const LaneSums& lanes, std::uint64_t count) const
    {
        return sharpe_of(lanes.sum, lanes.squares, static_cast<T>(count));
    }
    void value_pair(const SharpeAccumulator& earlier, std::uint64_t count, T& va, T& vb) const
    {
        const Pair<T> v = sharpe_of(Pair<T>{earlier.sum, sum}, Pair<T>{earlier.squares, squares},
                                    static_cast<T>(count));
        va = v[0];
        vb = v[1];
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

template <template <class> class Acc, class T>
Status run_against_benchmark(const char* name, const Context& ctx, Out<T> r, In<T> input,
                             In<T> benchmark, std::uint64_t periods)
{
    return run_per_series_checked(
        ctx, periods_at_least_two(name, periods),
        [&](Out<T> rs, In<T> asset, In<T> bench) {
            Acc<T> acc;
            acc.x = bench;
            acc.y = asset;
            run_return_window(ctx, rs, periods, acc);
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
        [&](Out<T> rs, In<T> xs) { run_return_window(ctx, rs, periods, SharpeAccumulator<T>{xs}); },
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
