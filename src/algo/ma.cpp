// Simple moving average, its per-position-period form, and the window product.

#include <algorithm>
#include <vector>

#include "algo/algo.hpp"
#include "algo/centred.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

template <class T, bool Precise>
struct MeanAccumulator : RunningSum<T, Precise> {
    T value(std::uint64_t count) const
    {
        if constexpr (Precise)
            if (this->constant(count)) return this->newest_value();
        return this->level(this->sum / static_cast<T>(count));
    }
};

// Zeros are counted rather than multiplied in, so the running product survives them and is
// exact again once they have left.
template <class T>
struct ProductAccumulator {
    In<T> x;
    T product = 1;
    std::uint64_t zeros = 0;

    bool valid(std::size_t i) const { return is_valid(x[i]); }
    void add(std::size_t i)
    {
        if (x[i] == 0)
            ++zeros;
        else
            product = product * x[i];
    }
    void remove(std::size_t i)
    {
        if (x[i] == 0)
            --zeros;
        else
            product = product / x[i];
    }
    T value(std::uint64_t) const { return zeros > 0 ? T(0) : product; }
};

// Periods 0: the product of every valid value from the start, multiplied in as they come (an
// infinity times a zero is NaN here, as it is in the product itself).
template <class T>
struct RunningProduct {
    static constexpr Cumulative cumulative = Cumulative::running;
    In<T> x;
    T product = 1;

    bool valid(std::size_t i) const { return is_valid(x[i]); }
    void add(std::size_t i) { product = product * x[i]; }
    T value(std::uint64_t) const { return product; }
};

// Plain window with a period per position: window sums are differences of prefix sums taken
// from the series start, so any window length costs the same.
template <class T>
void ma_v_plain(const Context& ctx, Out<T> r, In<T> x, In<std::uint64_t> periods, std::size_t s,
                std::size_t e)
{
    std::vector<T> sums(e + 1);
    std::vector<std::size_t> nans(e + 1);
    sums[0] = 0;
    nans[0] = 0;
    for (std::size_t k = 0; k < e; ++k) {
        const bool valid = is_valid(x[k]);
        sums[k + 1] = valid ? sums[k] + x[k] : sums[k];
        nans[k + 1] = nans[k] + (valid ? 0 : 1);
    }
    for (std::size_t i = s; i < e; ++i) {
        const std::uint64_t p = periods[i];
        T value = nan_v<T>;
        if (p != 0 && is_valid(x[i])) {
            const std::size_t b = i >= p ? i - p + 1 : 0;
            if (nans[i + 1] == nans[b]) {
                if (!ctx.strict())
                    value = (sums[i + 1] - sums[b]) / static_cast<T>(i - b + 1);
                else if (i + 1 >= p)
                    value = (sums[i + 1] - sums[b]) / static_cast<T>(p);
            }
        }
        r[i] = value;
    }
}

// NaN-skipping window with a period per position: prefix sums over the valid values from s.
template <class T>
void ma_v_skip_nan(const Context& ctx, Out<T> r, In<T> x, In<std::uint64_t> periods, std::size_t s,
                   std::size_t e)
{
    std::vector<std::size_t> positions;
    std::vector<T> sums{T(0)};
    for (std::size_t j = s; j < e; ++j) {
        r[j] = nan_v<T>;
        if (!is_valid(x[j])) continue;
        positions.push_back(j);
        sums.push_back(sums.back() + x[j]);
        const std::uint64_t m = positions.size();
        const std::uint64_t p = periods[j];
        if (p == 0) continue;
        if (!ctx.strict()) {
            const std::uint64_t w = std::min(p, m);
            r[j] = (sums[m] - sums[m - w]) / static_cast<T>(w);
        } else if (m >= p && j - positions[m - p] + 1 == p) {
            r[j] = (sums[m] - sums[m - p]) / static_cast<T>(p);
        }
    }
}

}  // namespace

template <class T>
Status ta_ma(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    if (periods == 1)
        return run_per_series_or(
            ctx, [&](Out<T> rs, In<T> xs) { return copy_all(rs, xs); }, [](Out<T>, In<T>) {}, r,
            input);
    return with_precision(ctx, [&]<bool Precise> {
        return run_window_series(
            ctx, periods, [](In<T> xs) { return MeanAccumulator<T, Precise>{{xs}}; }, r, input);
    });
}

template <class T>
Status ta_product(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    if (periods == 0)
        return run_window_series(
            ctx, periods, [](In<T> xs) { return RunningProduct<T>{xs}; }, r, input);
    return run_window_series(
        ctx, periods, [](In<T> xs) { return ProductAccumulator<T>{xs}; }, r, input);
}

template <class T>
Status ta_ma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return run_period_array(
        ctx, r, input, periods, [&](auto... series) { ma_v_plain(ctx, series...); },
        [&](auto... series) { ma_v_skip_nan(ctx, series...); });
}

template Status ta_ma<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_ma<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_product<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_product<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_ma_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>);
template Status ta_ma_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>);

}  // namespace algo
