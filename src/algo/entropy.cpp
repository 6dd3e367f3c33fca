// Window entropy: Shannon entropy, in nats, of the window's valid values cut into equal-width bins.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/order_stats.hpp"
#include "algo/ordered_float.hpp"
#include "algo/parallel.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Equal-width bins over [lo, hi]: the bin of a value, and where a bin's values end in the
// sorted window.
template <class T>
struct Binning {
    std::uint64_t bins;
    T lo = 0;
    T width = 0;

    Binning(std::uint64_t bins_) : bins(bins_) {}  // NOLINT

    void cover(T lo_, T hi_)
    {
        lo = lo_;
        width = (hi_ - lo_) / static_cast<T>(bins);
    }
    std::uint64_t bin(T v) const
    {
        constexpr T two_64 = T(18446744073709551616.0);
        const T k = (v - lo) / width;
        if (!(k < two_64 && k > T(-1))) return bins - 1;
        return std::min(static_cast<std::uint64_t>(k), bins - 1);
    }

    // One past the last of sorted[from, n) in bin b, where sorted[from] is in bin b. The bin of
    // a value never falls as the value rises, from lo to hi (a quotient that is not a number
    // only arises at an infinite end, and goes to the last bin), so the bin's values are a run
    // of the window. The run's end is looked for by value, below the bin's upper edge; rounding
    // may put that edge a value off, which one look on each side shows, and then the bins
    // themselves are searched.
    std::size_t run_end(const T* sorted, std::size_t from, std::size_t n, std::uint64_t b) const
    {
        if (b == bins - 1) return n;
        const T* rest = sorted + from;
        const std::size_t count = n - from;
        const T edge = lo + static_cast<T>(b + 1) * width;
        if (std::isfinite(edge)) {
            const std::size_t end = count_below(rest, count, [edge](T v) { return v < edge; });
            if (end > 0 && bin(rest[end - 1]) == b && (end == count || bin(rest[end]) != b))
                return from + end;
        }
        return from + count_below(rest, count, [this, b](T v) { return bin(v) == b; });
    }

    // visit(bin, count) for the non-empty bins of a sorted window of n values, in bin order.
    template <class Visit>
    void for_each_run(const T* sorted, std::size_t n, Visit&& visit) const
    {
        for (std::size_t from = 0; from < n;) {
            const std::uint64_t b = bin(sorted[from]);
            const std::size_t end = run_end(sorted, from, n, b);
            visit(b, end - from);
            from = end;
        }
    }
};

// The entropy terms ln(pk)·pk by bin count, for the window size n they were computed for (n
// rarely changes, so most logarithms are looked up).
template <class T>
struct Terms {
    struct Term {
        std::size_t n;
        T value;
    };
    std::vector<Term> known;

    explicit Terms(std::size_t capacity) : known(capacity + 1, Term{0, T(0)}) {}

    T of(std::size_t count, std::size_t n)
    {
        Term& term = known[count];
        if (term.n != n) {
            const T pk = static_cast<T>(count) / static_cast<T>(n);
            term = {n, std::log(pk) * pk};
        }
        return term.value;
    }
};

// More bins than the window holds values: the window's valid values kept sorted, the bins'
// counts being the lengths of their runs there, each end found by binary search.
template <class T>
struct SortedEntropy : SortedSlots<T> {
    Binning<T> binning;
    Terms<T> terms;

    SortedEntropy(In<T> x_, std::uint64_t bins_, std::size_t capacity)
        : SortedSlots<T>{x_, SortedWindow<T>(capacity)}, binning(bins_), terms(capacity)
    {
    }

    T value(std::uint64_t)
    {
        if (!is_valid(this->x[this->current])) return nan_v<T>;
        const std::size_t n = this->window.size();
        if (n < 2) return T(0);
        const std::span<const T> values = this->window.values();
        const T lo = values[0];
        const T hi = values[n - 1];
        if (lo == hi) return T(0);
        binning.cover(lo, hi);
        T sum = 0;
        binning.for_each_run(values.data(), n, [&](std::uint64_t, std::size_t count) {
            sum = sum + terms.of(count, n);
        });
        return T(0) - sum;
    }
};

// Up to as many bins as the window holds values: a counter per bin, kept as the window slides
// under the binning of the extremes it was last counted for, and counted again when the lowest
// or highest value changes. Every valid value the window can reach has a slot in the stable
// sorted order of them all, and the window is the set of its values' slots: its extremes are
// its lowest and highest slots, and the values of a bin the slots between its edges, so counting
// again costs a binary search and a count of members per bin.
template <class T>
struct SlottedEntropy {
    In<T> x;
    std::size_t base;                 // the first position the driver looks at
    Scratch<T> sorted;                // the valid values of positions base .. end-1, by slot
    Scratch<std::size_t, 1> slot_of;  // by position - base; unused for NaNs
    SlotSet window;
    Binning<T> binning;
    Terms<T> terms;
    std::vector<std::uint64_t> counts;
    T counted_lo = 0, counted_hi = 0;
    bool counted = false;
    std::size_t n = 0;  // valid values in the window
    std::size_t current = 0;

    SlottedEntropy(In<T> x_, std::uint64_t bins, std::size_t capacity, std::size_t base_,
                   std::size_t end)
        : x(x_),
          base(base_),
          sorted(end - base_),
          slot_of(end - base_),
          window(end - base_),
          binning(bins),
          terms(capacity),
          counts(bins, 0)
    {
        // The valid positions in a stable sort by value (-0 and +0 alike): a radix sort of
        // their keys, which keeps equal keys in position order.
        const std::size_t span = end - base;
        const Scratch<std::size_t, 2> order(2 * span);
        const Scratch<OrderedFloat<T>> keys(span);
        std::size_t valid = 0;
        for (std::size_t i = base; i < end; ++i) {
            order[valid] = i;
            keys[i - base] = OrderedFloat<T>(x[i]);
            valid += is_valid(x[i]) ? 1 : 0;
        }
        sort_by_key(order.data(), order.data() + span, valid,
                    [&keys, this](std::size_t i) { return keys[i - base]; });
        for (std::size_t k = 0; k < valid; ++k) {
            sorted[k] = x[order[k]];
            slot_of[order[k] - base] = k;
        }
    }

    bool valid(std::size_t) const { return true; }
    void add(std::size_t i)
    {
        current = i;
        if (!is_valid(x[i])) return;
        window.insert(slot_of[i - base]);
        ++n;
        if (counted) ++counts[binning.bin(x[i])];
    }
    void remove(std::size_t i)
    {
        if (!is_valid(x[i])) return;
        window.erase(slot_of[i - base]);
        --n;
        if (counted) --counts[binning.bin(x[i])];
    }

    // Counts the window's values per bin. The values of slots lowest .. highest all lie between
    // the window's extremes, so their bins never fall from slot to slot, and a bin ends at the
    // first slot beyond it: looked for by value, below the bin's upper edge, eight bins side by
    // side so that their loads overlap. Rounding may put an edge a slot off, which a look at
    // the slots on either side shows; such a bin's end is then searched for by the bins
    // themselves. A bin's count is the number of the window's slots from its start to its end.
    void count_again(T lo, T hi, std::size_t lowest, std::size_t highest)
    {
        binning.cover(lo, hi);
        counted_lo = lo;
        counted_hi = hi;
        counted = true;
        const T* values = sorted.data() + lowest;
        const std::size_t count = highest + 1 - lowest;
        constexpr std::size_t lanes = 8;
        const std::uint64_t edges = binning.bins - 1;
        std::size_t before = lowest;  // the slot the bin starts at
        for (std::uint64_t first = 0; first < edges; first += lanes) {
            std::array<T, lanes> edge;
            std::array<const T*, lanes> at;
            for (std::size_t l = 0; l < lanes; ++l) {
                const std::uint64_t b = std::min<std::uint64_t>(first + l, edges - 1);
                edge[l] = binning.lo + static_cast<T>(b + 1) * binning.width;
                at[l] = values;
            }
            for (std::size_t length = count; length > 1;) {
                const std::size_t half = length / 2;
                for (std::size_t l = 0; l < lanes; ++l)
                    at[l] = at[l][half] < edge[l] ? at[l] + half : at[l];
                length -= half;
            }
            const std::size_t used = std::min<std::uint64_t>(lanes, edges - first);
            for (std::size_t l = 0; l < used; ++l) {
                const std::uint64_t b = first + l;
                std::size_t end =
                    static_cast<std::size_t>(at[l] - values) + (*at[l] < edge[l] ? 1 : 0);
                const bool exact = (end == 0 || binning.bin(values[end - 1]) <= b) &&
                                   (end == count || binning.bin(values[end]) > b);
                if (!exact)
                    end =
                        count_below(values, count, [this, b](T v) { return binning.bin(v) <= b; });
                counts[b] = window.members(before, lowest + end);
                before = lowest + end;
            }
        }
        counts[edges] = window.members(before, highest + 1);
    }

    T value(std::uint64_t)
    {
        if (!is_valid(x[current])) return nan_v<T>;
        if (n < 2) return T(0);
        const std::size_t lowest = window.lowest();
        const std::size_t highest = window.highest();
        const T lo = sorted[lowest];
        const T hi = sorted[highest];
        if (lo == hi) return T(0);
        // Equal extremes bin alike, whichever of equal values (-0, +0) they are.
        if (!counted || lo != counted_lo || hi != counted_hi) count_again(lo, hi, lowest, highest);
        T sum = 0;
        for (const std::uint64_t count : counts)
            if (count != 0) sum = sum + terms.of(count, n);
        return T(0) - sum;
    }
};

template <class T>
void entropy_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t p, std::uint64_t bins)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if (p == 0) {
            // An empty window: no value is complete, and every number has entropy 0.
            for (std::size_t i = s; i < e; ++i)
                r[i] = ctx.strict() || !is_valid(x[i]) ? nan_v<T> : T(0);
            return;
        }
        if (s >= e) return;
        const std::size_t capacity = std::min<std::uint64_t>(p, e);
        if (bins <= capacity) {
            SlottedEntropy<T> acc(x, bins, capacity, p < s ? s - p : 0, e);
            run_plain_window(r, s, e, p, ctx.strict(), acc);
        } else {
            SortedEntropy<T> acc(x, bins, capacity);
            run_plain_window(r, s, e, p, ctx.strict(), acc);
        }
    });
}

}  // namespace

template <class T>
Status ta_entropy(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods,
                  std::uint64_t bins)
{
    if (bins == 0) bins = 10;
    return run_per_series(
        ctx, [&](Out<T> rs, In<T> xs) { entropy_series(ctx, rs, xs, periods, bins); }, r, input);
}

template Status ta_entropy<double>(const Context&, Out<double>, In<double>, std::uint64_t,
                                   std::uint64_t);
template Status ta_entropy<float>(const Context&, Out<float>, In<float>, std::uint64_t,
                                  std::uint64_t);

}  // namespace algo
