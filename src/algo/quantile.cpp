// Window quantile: linear interpolation between the closest ranks of the window's valid values.

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/order_stats.hpp"
#include "algo/ordered_float.hpp"
#include "algo/parallel.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// From this window length on, ranking the series once and following the quantile's place in a
// set of ranks beats the sorted buffer, whose insertions move O(p) values.
constexpr std::uint64_t ranked_periods = 24;

// Where the q-quantile of j sorted values lies: the orders of the two values it interpolates
// between and the weight of the upper one.
template <class T>
struct QuantilePlace {
    std::size_t lower = 0;
    std::size_t upper = 0;
    T f = 0;

    QuantilePlace() = default;
    QuantilePlace(std::size_t j, T q)
    {
        const T h = static_cast<T>(j - 1) * q;
        const T lo = std::floor(h);
        lower = std::min(static_cast<std::size_t>(lo), j - 1);
        upper = std::min(static_cast<std::size_t>(lo) + 1, j - 1);
        f = h - lo;
    }
    T between(T at_lower, T at_upper) const { return (T(1) - f) * at_lower + f * at_upper; }
};

template <class T>
struct SortedQuantile : SortedSlots<T> {
    T q;
    bool strict;
    std::size_t placed_j = 0;  // the count `place` was worked out for; 0: none yet
    QuantilePlace<T> place;

    T value(std::uint64_t count)
    {
        const std::size_t j = this->window.size();
        if (!is_valid(this->x[this->current]) || (strict && j != count)) return nan_v<T>;
        // A full window keeps its count, and with it the place.
        if (j != placed_j) place = QuantilePlace<T>(j, q), placed_j = j;
        const QuantilePlace<T>& at = place;
        return at.between(this->window[at.lower], this->window[at.upper]);
    }
};

// The same window over ranks: every valid value of the series part gets a distinct rank once
// (ascending, equal values by position, as the sorted buffer orders them), and the window is the
// set of its values' ranks. A cursor stays on the member of the quantile's lower order; an entry
// or exit moves the order under it by at most one, so following it costs a step to a neighbour
// in the set, mostly within one word.
template <class T>
struct RankedQuantile {
    In<T> x;
    T q;
    bool strict;
    std::size_t base;            // first position the driver looks at
    const T* sorted;             // values by rank
    const std::size_t* rank_of;  // by position - base; unused for NaNs
    SlotSet window;
    std::size_t j = 0;
    std::size_t cursor = 0;        // a member's rank
    std::size_t cursor_order = 0;  // the number of members below it
    std::size_t current = 0;
    std::size_t placed_j = 0;  // the count `place` was worked out for; 0: none yet
    QuantilePlace<T> place;

    RankedQuantile(In<T> x_, T q_, bool strict_, std::size_t base_, const T* sorted_,
                   const std::size_t* rank_of_, std::size_t ranks)
        : x(x_),
          q(q_),
          strict(strict_),
          base(base_),
          sorted(sorted_),
          rank_of(rank_of_),
          window(ranks)
    {
    }

    bool valid(std::size_t) const { return true; }
    void add(std::size_t i)
    {
        current = i;
        if (!is_valid(x[i])) return;
        const std::size_t rank = rank_of[i - base];
        window.insert(rank);
        if (j++ == 0)
            cursor = rank, cursor_order = 0;
        else if (rank < cursor)
            ++cursor_order;
    }
    void remove(std::size_t i)
    {
        if (!is_valid(x[i])) return;
        const std::size_t rank = rank_of[i - base];
        if (rank == cursor && --j != 0) {
            // Stay on the member now of the same order, or the one below at the top.
            if (cursor_order < j)
                cursor = window.next(rank);
            else
                cursor = window.previous(rank), --cursor_order;
        } else if (rank == cursor) {
            cursor_order = 0;
        } else {
            --j;
            if (rank < cursor) --cursor_order;
        }
        window.erase(rank);
    }
    T value(std::uint64_t count)
    {
        if (!is_valid(x[current]) || (strict && j != count)) return nan_v<T>;
        // A full window keeps its count, and with it the place.
        if (j != placed_j) place = QuantilePlace<T>(j, q), placed_j = j;
        const QuantilePlace<T>& at = place;
        for (; cursor_order < at.lower; ++cursor_order) cursor = window.next(cursor);
        for (; cursor_order > at.lower; --cursor_order) cursor = window.previous(cursor);
        const std::size_t upper = at.upper == at.lower ? cursor : window.next(cursor);
        return at.between(sorted[cursor], sorted[upper]);
    }
};

template <class T>
void quantile_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t p, T q)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if (s >= e) return;
        const bool strict = ctx.strict();
        if (p < ranked_periods) {
            SortedQuantile<T> acc{{x, SortedWindow<T>(std::min<std::uint64_t>(p, e))}, q, strict};
            run_plain_window(r, s, e, p, strict, acc);
        } else {
            const std::size_t base = p < s ? s - p : 0;
            const std::size_t span = e - base;
            Scratch<Placed<T>> order(2 * span);
            Scratch<std::size_t> rank_of(span);
            const std::size_t ranks = sort_stably(x, base, e, order.data());
            Scratch<T> sorted(ranks);
            for (std::size_t k = 0; k < ranks; ++k) {
                sorted[k] = x[order[k].position];
                rank_of[order[k].position - base] = k;
            }
            RankedQuantile<T> acc(x, q, strict, base, sorted.data(), rank_of.data(), ranks);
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
