// Window rank: 1 + the NaNs and the smaller values in the window. The window starts empty at the
// first computed position and counts positions, NaN or not, so it runs outside the window drivers.

#include <algorithm>
#include <vector>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/order_stats.hpp"
#include "algo/parallel.hpp"
#include "algo/rank.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Up to `direct_periods` counting the window directly is fastest, beyond it a set of the slots of
// the series' numbers in sorted order.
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

// Every number of the range gets a distinct slot in stable sorted order once, so equal numbers
// take adjacent slots. The window is a set of slots, its members counted per word by a tree: the
// members below a slot are a walk over the tree of words and a popcount.
template <class T>
struct RankedLevels {
    std::size_t s;
    Scratch<Placed<T>> order;
    Scratch<std::size_t> slot_of;      // by position - s; unused for NaNs
    Scratch<std::size_t, 1> first_of;  // the first slot of the numbers equal to it, by position - s
    SlotSet window;
    Fenwick words;

    RankedLevels(In<T> x, std::size_t s_, std::size_t e)
        : s(s_), order(2 * (e - s_)), slot_of(e - s_), first_of(e - s_), window(0), words(0)
    {
        const std::size_t count = sort_stably(x, s, e, order.data());
        std::size_t first = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0 && order[k - 1].key != order[k].key) first = k;
            slot_of[order[k].position - s] = k;
            first_of[order[k].position - s] = first;
        }
        window = SlotSet(count);
        words = Fenwick(count / 64 + 1);
    }

    void enter(std::size_t i)
    {
        const std::size_t slot = slot_of[i - s];
        window.insert(slot);
        words.add(slot / 64);
    }
    void leave(std::size_t i)
    {
        const std::size_t slot = slot_of[i - s];
        window.erase(slot);
        words.remove(slot / 64);
    }
    std::size_t below(std::size_t i) const
    {
        const std::size_t first = first_of[i - s];
        return words.below(first / 64) + window.members(first / 64 * 64, first);
    }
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
        } else {
            RankedLevels<T> levels(x, s, e);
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
