// Linearly weighted averages: the newest value of a window of P weighs P, the oldest 1, and the
// sum is divided by P(P+1)/2. Also the weighted delay, which weighs the P values before each one.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

template <class T>
T weight_total(std::uint64_t p)
{
    return static_cast<T>(p * (p + 1) / 2);
}

// Partial windows never give a value here, in either window mode.
template <class T>
struct WeightedBase {
    In<T> x;
    T weight;  // P, the weight of the newest value
    T divisor;
    std::uint64_t p;
    T weighted = 0;
    T sum = 0;

    bool valid(std::size_t i) const { return is_valid(x[i]); }
    T value(std::uint64_t count) const { return count == p ? weighted / divisor : nan_v<T>; }
};

// Plain window: every value ages by one at every position, NaN or not, so the weights shift in
// end_step rather than when a value enters.
template <class T>
struct PlainWeightedAccumulator : WeightedBase<T> {
    static constexpr bool full_window_in_plain = true;
    T next_sum = 0;

    void add(std::size_t i)
    {
        this->weighted = this->weighted + this->x[i] * this->weight;
        next_sum = next_sum + this->x[i];
    }
    void remove(std::size_t i) { next_sum = next_sum - this->x[i]; }
    void end_step()
    {
        this->weighted = this->weighted - this->sum;
        this->sum = next_sum;
    }
};

// NaN-skipping window: weights go by rank among the valid values, so they shift only when a
// valid value enters.
template <class T>
struct SkipNanWeightedAccumulator : WeightedBase<T> {
    void add(std::size_t i)
    {
        this->weighted = (this->weighted + this->x[i] * this->weight) - this->sum;
        this->sum = this->sum + this->x[i];
    }
    void remove(std::size_t i) { this->sum = this->sum - this->x[i]; }
};

// The weighted sum of a window of positions q .. i from prefix sums of x and of x * (k + 1):
// subtracting q times the plain sum rebases the weights to 1 .. P.
template <class T>
T weighted_from_prefix(const std::vector<T>& sums, const std::vector<T>& ranked, std::size_t q,
                       std::size_t end, std::uint64_t p)
{
    return ((ranked[end] - ranked[q]) - (sums[end] - sums[q]) * static_cast<T>(q)) /
           weight_total<T>(p);
}

template <class T>
void lwma_v_plain(Out<T> r, In<T> x, In<std::uint64_t> periods, std::size_t s, std::size_t e)
{
    std::vector<T> sums(e + 1), ranked(e + 1);
    std::vector<std::size_t> nans(e + 1);
    sums[0] = ranked[0] = 0;
    nans[0] = 0;
    for (std::size_t k = 0; k < e; ++k) {
        const bool valid = is_valid(x[k]);
        sums[k + 1] = valid ? sums[k] + x[k] : sums[k];
        ranked[k + 1] = valid ? ranked[k] + x[k] * static_cast<T>(k + 1) : ranked[k];
        nans[k + 1] = nans[k] + (valid ? 0 : 1);
    }
    for (std::size_t i = s; i < e; ++i) {
        const std::uint64_t p = periods[i];
        T value = nan_v<T>;
        // Unsigned: a period of 0 never gives a value.
        if (is_valid(x[i]) && i >= p - 1) {
            const std::size_t q = i + 1 - p;
            if (nans[i + 1] == nans[q]) value = weighted_from_prefix(sums, ranked, q, i + 1, p);
        }
        r[i] = value;
    }
}

template <class T>
void lwma_v_skip_nan(const Context& ctx, Out<T> r, In<T> x, In<std::uint64_t> periods,
                     std::size_t s, std::size_t e)
{
    std::vector<std::size_t> positions;
    std::vector<T> sums{T(0)}, ranked{T(0)};
    positions.reserve(e - s);
    sums.reserve(e - s + 1);
    ranked.reserve(e - s + 1);
    for (std::size_t i = s; i < e; ++i) {
        r[i] = nan_v<T>;
        if (!is_valid(x[i])) continue;
        const std::uint64_t m = positions.size() + 1;
        positions.push_back(i);
        sums.push_back(sums.back() + x[i]);
        ranked.push_back(ranked.back() + x[i] * static_cast<T>(m));
        const std::uint64_t p = periods[i];
        if (p == 0 || m < p) continue;
        const std::size_t q = m - p;
        if (ctx.strict() && i - positions[q] + 1 != p) continue;
        r[i] = weighted_from_prefix(sums, ranked, q, m, p);
    }
}

}  // namespace

template <class T>
Status ta_lwma(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    const WeightedBase<T> base{{}, static_cast<T>(periods), weight_total<T>(periods), periods};
    if (periods == 1)
        return run_per_series_or(
            ctx, [&](Out<T> rs, In<T> xs) { return copy_all(rs, xs); }, [](Out<T>, In<T>) {}, r,
            input);
    auto run = [&]<template <class> class Acc> {
        return run_window_series(
            ctx, periods,
            [&](In<T> xs) {
                WeightedBase<T> acc = base;
                acc.x = xs;
                return Acc<T>{acc};
            },
            r, input);
    };
    if (ctx.skip_nan()) return run.template operator()<SkipNanWeightedAccumulator>();
    return run.template operator()<PlainWeightedAccumulator>();
}

template <class T>
Status ta_lwma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return run_period_array(
        ctx, r, input, periods, [&](auto... series) { lwma_v_plain(series...); },
        [&](auto... series) { lwma_v_skip_nan(ctx, series...); });
}

template <class T>
Status ta_weighted_delay(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    const T divisor = weight_total<T>(periods);
    return run_per_series_or(
        ctx, [&](Out<T> rs, In<T>) { return periods == 0 && fill_all(rs, nan_v<T>); },
        [&](Out<T> rs, In<T> xs) {
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                for (std::size_t i = s; i < e; ++i) {
                    if (i % 1024 == 0 && cancelled()) return;
                    T value = nan_v<T>;
                    if (i >= periods) {
                        T sum = 0;
                        std::uint64_t j = 1;
                        for (; j <= periods && is_valid(xs[i - j]); ++j)
                            sum = sum + xs[i - j] * static_cast<T>(periods - j + 1);
                        if (j > periods) value = sum / divisor;
                    }
                    rs[i] = value;
                }
            });
        },
        r, input);
}

template Status ta_lwma<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_lwma<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_lwma_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>);
template Status ta_lwma_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>);
template Status ta_weighted_delay<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_weighted_delay<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
