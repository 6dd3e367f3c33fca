// Window rank: 1 + the NaNs and the smaller values in the window. The window starts empty at the
// first computed position and counts positions, NaN or not, so it runs outside the window drivers.

#include <algorithm>
#include <vector>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/order_stats.hpp"
#include "algo/rank.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Up to `direct_periods` counting the window directly is fastest, up to `sorted_periods` a
// sorted window, and beyond a tree over the levels of the series' values.
constexpr std::uint64_t direct_periods = 64;
constexpr std::uint64_t sorted_periods = 1024;

template <class T>
void rank_direct(Out<T> r, In<T> x, std::size_t s, std::size_t e, std::uint64_t p, bool strict)
{
    for (std::size_t i = s; i < e; ++i) {
        // After the step at i the window holds positions lo .. i; with p = 0 it is empty.
        const std::size_t lo = p == 0 ? i + 1 : (i - s >= p ? i + 1 - p : s);
        const std::size_t c = i + 1 - lo;
        const T v = x[i];
        if (strict && c < p) {
            r[i] = nan_v<T>;
        } else if (!is_valid(v)) {
            r[i] = static_cast<T>(c);
        } else {
            std::size_t below = 0;  // NaNs compare false, so they count as below every number
            for (std::size_t k = lo; k < i; ++k) below += !(x[k] >= v);
            r[i] = static_cast<T>(1 + below);
        }
    }
}

// The window's numbers kept sorted; below(i) counts those strictly below x(i).
template <class T>
struct SortedLevels {
    In<T> x;
    SortedWindow<T> window;

    void enter(std::size_t i) { window.enter(x[i]); }
    void leave(std::size_t i) { window.leave(x[i]); }
    std::size_t below(std::size_t i) const { return window.below(x[i]); }
};

// Every number of the range gets its level among the distinct values once; the tree counts the
// window's numbers per level.
template <class T>
struct TreeLevels {
    std::size_t s;
    std::vector<std::size_t> level;  // by position - s; unused for NaNs
    Fenwick tree;

    TreeLevels(In<T> x, std::size_t s_, std::size_t e) : s(s_), level(e - s_), tree(0)
    {
        std::vector<Placed<T>> sorted;
        sort_stably(x, s, e, sorted);
        std::size_t levels = 0;
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            if (k > 0 && sorted[k - 1].key != sorted[k].key) ++levels;
            level[sorted[k].position - s] = levels;
        }
        tree = Fenwick(sorted.empty() ? 0 : levels + 1);
    }

    void enter(std::size_t i) { tree.add(level[i - s]); }
    void leave(std::size_t i) { tree.remove(level[i - s]); }
    std::size_t below(std::size_t i) const { return tree.below(level[i - s]); }
};

// The window steps of the definition over a container of the window's numbers. Needs p >= 1.
template <class T, class Levels>
void rank_window(Out<T> r, In<T> x, std::size_t s, std::size_t e, std::uint64_t p, bool strict,
                 Levels& levels)
{
    std::size_t nans = 0;
    std::uint64_t c = 0;
    for (std::size_t i = s; i < e; ++i) {
        if (is_valid(x[i]))
            levels.enter(i);
        else
            ++nans;
        if (c + 1 > p) {
            const std::size_t old = i - p;
            if (is_valid(x[old]))
                levels.leave(old);
            else
                --nans;
        } else {
            ++c;
        }
        if (strict && c < p)
            r[i] = nan_v<T>;
        else if (!is_valid(x[i]))
            r[i] = static_cast<T>(c);
        else
            r[i] = static_cast<T>(1 + nans + levels.below(i));
    }
}

}  // namespace

template <class T>
void rank_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if (periods <= direct_periods) {
            rank_direct(r, x, s, e, periods, ctx.strict());
        } else if (periods <= sorted_periods) {
            SortedLevels<T> levels{x, SortedWindow<T>(std::min<std::uint64_t>(periods, e - s))};
            rank_window(r, x, s, e, periods, ctx.strict(), levels);
        } else {
            TreeLevels<T> levels(x, s, e);
            rank_window(r, x, s, e, periods, ctx.strict(), levels);
        }
    });
}

template <class T>
Status ta_rank(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_per_series_or(
        ctx, [&](Out<T> rs, In<T>) { return periods == 1 && fill_all(rs, T(1)); },
        [&](Out<T> rs, In<T> xs) { rank_series(ctx, rs, xs, periods); }, r, input);
}

template void rank_series<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template void rank_series<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_rank<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_rank<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
