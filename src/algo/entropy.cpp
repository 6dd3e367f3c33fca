// Window entropy: Shannon entropy, in nats, of the window's valid values cut into equal-width bins.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "algo/algo.hpp"
#include "algo/candidate_queue.hpp"
#include "algo/frames.hpp"
#include "algo/order_stats.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Equal-width bins over [lo, hi]: the bin of a value, and the entropy terms ln(pk)·pk by bin
// count for the window size n they were computed for (n rarely changes, so most logarithms are
// looked up).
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
};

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

// Bins ascend with the values, so the runs of equal bins along the sorted window are the
// non-empty bins in bin order: no counter per bin is needed, whatever `bins` is.
template <class T>
struct SortedEntropy : SortedSlots<T> {
    Binning<T> binning;
    mutable Terms<T> terms;
    mutable std::vector<std::size_t> starts;  // where each non-empty bin starts in the window

    SortedEntropy(In<T> x_, std::uint64_t bins_, std::size_t capacity)
        : SortedSlots<T>{x_, SortedWindow<T>(capacity)},
          binning(bins_),
          terms(capacity),
          starts(capacity + 1)
    {
    }

    T value(std::uint64_t) const
    {
        if (!is_valid(this->x[this->current])) return nan_v<T>;
        const std::size_t n = this->window.size();
        if (n < 2) return T(0);
        const T lo = this->window[0];
        const T hi = this->window[n - 1];
        if (lo == hi) return T(0);
        Binning<T> b = binning;
        b.cover(lo, hi);
        // Collected without a branch per value: bin changes are as unpredictable as the data.
        const std::span<const T> values = this->window.values();
        std::size_t runs = 1;
        starts[0] = 0;
        std::uint64_t previous = b.bin(lo);
        for (std::size_t k = 1; k < n; ++k) {
            const std::uint64_t bin = b.bin(values[k]);
            starts[runs] = k;
            runs += bin != previous ? 1 : 0;
            previous = bin;
        }
        starts[runs] = n;
        T sum = 0;
        for (std::size_t run = 0; run < runs; ++run)
            sum = sum + terms.of(starts[run + 1] - starts[run], n);
        return T(0) - sum;
    }
};

// A counter per bin, kept as the window slides under the binning of the extremes it was last
// counted for; a window whose lowest or highest value has changed since is counted again. The
// extremes change at few positions, so most cost a queue step, two bins and one term per bin.
// For `bins` up to the window's length, which bounds the counters' memory.
template <class T>
struct CountedEntropy {
    In<T> x;
    Binning<T> binning;
    Terms<T> terms;
    CandidateQueue<T, Lowest> lows;
    CandidateQueue<T, Highest> highs;
    std::vector<std::uint64_t> counts;
    T counted_lo = 0, counted_hi = 0;
    bool counted = false;
    std::size_t first = 0;  // the window's first position
    std::size_t current = 0;
    std::size_t n = 0;  // valid values in the window
    bool started = false;

    CountedEntropy(In<T> x_, std::uint64_t bins, std::size_t capacity)
        : x(x_),
          binning(bins),
          terms(capacity),
          lows(x_, capacity + 1),
          highs(x_, capacity + 1),
          counts(bins, 0)
    {
    }

    bool valid(std::size_t) const { return true; }
    void add(std::size_t i)
    {
        if (!started) first = i;
        started = true;
        current = i;
        if (!is_valid(x[i])) return;
        lows.push(i);
        highs.push(i);
        ++n;
        if (counted) ++counts[binning.bin(x[i])];
    }
    void remove(std::size_t i)
    {
        first = i + 1;
        if (!is_valid(x[i])) return;
        lows.leave(i);
        highs.leave(i);
        --n;
        if (counted) --counts[binning.bin(x[i])];
    }

    void count_again(T lo, T hi)
    {
        binning.cover(lo, hi);
        counted_lo = lo;
        counted_hi = hi;
        counted = true;
        std::fill(counts.begin(), counts.end(), 0);
        for (std::size_t k = first; k <= current; ++k)
            if (is_valid(x[k])) ++counts[binning.bin(x[k])];
    }

    T value(std::uint64_t)
    {
        if (!is_valid(x[current])) return nan_v<T>;
        if (n < 2) return T(0);
        const T lo = x[lows.front()];
        const T hi = x[highs.front()];
        if (lo == hi) return T(0);
        // Equal extremes bin alike, whichever of equal values (-0, +0) they are.
        if (!counted || lo != counted_lo || hi != counted_hi) count_again(lo, hi);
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
            CountedEntropy<T> acc(x, bins, capacity);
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
