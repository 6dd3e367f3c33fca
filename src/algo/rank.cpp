// Window rank: 1 + the NaNs and the smaller values in the window. The window starts empty at the
// first computed position and counts positions, NaN or not, so it runs outside the window drivers.

#include <algorithm>
#include <vector>

#include "algo/algo.hpp"
#include "algo/order_stats.hpp"
#include "algo/parallel.hpp"
#include "algo/rank.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Up to this window length counting the window directly beats the tree over value levels.
constexpr std::uint64_t direct_periods = 64;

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

// Every valid value of the range gets its level among the distinct values once; the tree counts
// the window's values per level. Needs p >= 1.
template <class T>
void rank_tree(Out<T> r, In<T> x, std::size_t s, std::size_t e, std::uint64_t p, bool strict)
{
    std::vector<std::size_t> order;
    sort_positions(x, s, e, order);
    std::vector<std::size_t> level(e - s);
    std::size_t levels = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && x[order[k - 1]] < x[order[k]]) ++levels;
        level[order[k] - s] = levels;
    }
    Fenwick tree(order.empty() ? 0 : levels + 1);
    std::size_t nans = 0;
    std::uint64_t c = 0;
    for (std::size_t i = s; i < e; ++i) {
        if (is_valid(x[i]))
            tree.add(level[i - s]);
        else
            ++nans;
        if (c + 1 > p) {
            const std::size_t old = i - p;
            if (is_valid(x[old]))
                tree.remove(level[old - s]);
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
            r[i] = static_cast<T>(1 + nans + tree.below(level[i - s]));
    }
}

}  // namespace

template <class T>
void rank_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if (periods <= direct_periods)
            rank_direct(r, x, s, e, periods, ctx.strict());
        else
            rank_tree(r, x, s, e, periods, ctx.strict());
    });
}

template <class T>
Status ta_rank(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    if (auto error = check_lengths(r, input)) return error;
    if (periods == 1) {
        std::fill(r.begin(), r.end(), T(1));
        return ok;
    }
    for_each_series(
        ctx, [&](Out<T> rs, In<T> xs) { rank_series(ctx, rs, xs, periods); }, r, input);
    return ok;
}

template void rank_series<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template void rank_series<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_rank<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_rank<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
