// Window quantile: linear interpolation between the closest ranks of the window's valid values.

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/order_stats.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Above this window length an order-statistic tree over the series beats the sorted buffer,
// whose insertions move O(p) values.
constexpr std::uint64_t tree_periods = 4096;

// The q-quantile of j sorted values, `at(k)` giving the k-th smallest.
template <class T, class At>
T interpolate(std::size_t j, T q, At&& at)
{
    const T h = static_cast<T>(j - 1) * q;
    const T lo = std::floor(h);
    const std::size_t lower = std::min(static_cast<std::size_t>(lo), j - 1);
    const std::size_t upper = std::min(static_cast<std::size_t>(lo) + 1, j - 1);
    const T f = h - lo;
    return (T(1) - f) * at(lower) + f * at(upper);
}

template <class T>
struct SortedQuantile : SortedSlots<T> {
    T q;
    bool strict;

    T value(std::uint64_t count) const
    {
        const std::size_t j = this->window.size();
        if (!is_valid(this->x[this->current]) || (strict && j != count)) return nan_v<T>;
        return interpolate(j, q, [&](std::size_t k) { return this->window[k]; });
    }
};

// The same window over an order-statistic tree: every valid value of the series' look-back and
// range gets a distinct slot in stable sorted order once, and the window marks its slots.
template <class T>
struct TreeQuantile {
    In<T> x;
    T q;
    bool strict;
    std::size_t base;                  // first position the driver looks at
    std::vector<T> sorted;             // the valid values of the series part, by slot
    std::vector<std::size_t> slot_of;  // by position - base; unused for NaNs
    Fenwick tree;
    std::size_t j = 0;
    std::size_t current = 0;

    TreeQuantile(In<T> x_, T q_, bool strict_, std::size_t base_, std::size_t end)
        : x(x_), q(q_), strict(strict_), base(base_), tree(0)
    {
        std::vector<Placed<T>> order;
        sort_stably(x, base, end, order);
        sorted.resize(order.size());
        slot_of.resize(end - base);
        for (std::size_t k = 0; k < order.size(); ++k) {
            sorted[k] = x[order[k].position];
            slot_of[order[k].position - base] = k;
        }
        tree = Fenwick(order.size());
    }

    bool valid(std::size_t) const { return true; }
    void add(std::size_t i)
    {
        current = i;
        if (!is_valid(x[i])) return;
        tree.add(slot_of[i - base]);
        ++j;
    }
    void remove(std::size_t i)
    {
        if (!is_valid(x[i])) return;
        tree.remove(slot_of[i - base]);
        --j;
    }
    T value(std::uint64_t count) const
    {
        if (!is_valid(x[current]) || (strict && j != count)) return nan_v<T>;
        return interpolate(j, q, [&](std::size_t k) { return sorted[tree.select(k)]; });
    }
};

template <class T>
void quantile_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t p, T q)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if (s >= e) return;
        const bool strict = ctx.strict();
        if (p <= tree_periods) {
            SortedQuantile<T> acc{{x, SortedWindow<T>(std::min<std::uint64_t>(p, e))}, q, strict};
            run_plain_window(r, s, e, p, strict, acc);
        } else {
            TreeQuantile<T> acc(x, q, strict, p < s ? s - p : 0, e);
            run_plain_window(r, s, e, p, strict, acc);
        }
    });
}

}  // namespace

template <class T>
Status ta_quantile(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods, double q)
{
    const T qt = static_cast<T>(q);
    const bool no_value = periods == 0 || !(qt >= 0 && qt <= 1);
    return run_per_series_or(
        ctx, [&](Out<T> rs, In<T>) { return no_value && fill_all(rs, nan_v<T>); },
        [&](Out<T> rs, In<T> xs) { quantile_series(ctx, rs, xs, periods, qt); }, r, input);
}

template Status ta_quantile<double>(const Context&, Out<double>, In<double>, std::uint64_t, double);
template Status ta_quantile<float>(const Context&, Out<float>, In<float>, std::uint64_t, double);

}  // namespace algo
