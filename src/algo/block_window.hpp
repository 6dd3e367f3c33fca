#pragma once

// Fixed windows of an extreme by blocks: cut the sequence into blocks of p values from its
// start; the window [i-p+1, i] is a suffix of one block followed by a prefix of the next, so its
// result joins a suffix aggregate with a running prefix aggregate. Three joins a position and
// no data-dependent branch, where a candidate queue mispredicts about once a position.
//
// What the join must be: associative and exact, since windows are joined from different runs
// than a running window would be; and idempotent, since a block's first and last positions are
// joined with themselves when its prefix and suffix runs start. Extremes are all three, with the
// later of two equal values winning as in a candidate queue; a sum or a count is none of them,
// so an aggregate declares `idempotent` to be let in.
//
// The plain window runs over the series itself; an aggregate spoiled by a NaN is never used, as
// a window holding a NaN gives no value anyway. The NaN-skipping window is a plain window of p
// values over the series' valid values, so it runs over those, listed first.
//
// Aggregate interface:
//   static constexpr bool idempotent = true   join(a, a) == a, and join is associative
//   Value leaf(x, i) const                the aggregate of position i alone
//   Value join(earlier, later) const      the aggregate of two adjacent runs
//   T output(value, i) const              the result at position i of its window's aggregate
// For the NaN-skipping window, an aggregate over the listed valid values: leaf(values, m) of
// the m-th of them, output(value, i) at the series position i of the newest.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "algo/context.hpp"
#include "algo/parallel.hpp"
#include "algo/prefetch.hpp"
#include "algo/types.hpp"

namespace algo {

// The block method over indices from the block holding `from` on, below `end` and below
// extent(i), the number of indices known once index i is asked for (more than i if it exists;
// asked in increasing order): visit(i, window) for each, where window() gives the aggregate of
// indices max(0, i+1-periods) .. i.
template <class Value, class Leaf, class Join, class Extent, class Visit>
void scan_blocks(std::size_t from, std::size_t end, std::uint64_t periods, Leaf&& leaf, Join&& join,
                 Extent&& extent, Visit&& visit)
{
    const std::size_t p = std::min<std::uint64_t>(periods, end);
    if (p == 0) return;
    // Suffix aggregates of the previous block, by offset in that block.
    const Scratch<Value> suffix(p);
    for (std::size_t block = from - from % p; block < end; block += p) {
        const std::size_t block_end = std::min({block + p, end, extent(block + p - 1)});
        if (block >= block_end) return;
        Value prefix = leaf(block);
        for (std::size_t i = block; i < block_end; ++i) {
            prefix = join(prefix, leaf(i));
            const std::size_t first = i + 1 > periods ? i + 1 - periods : 0;
            visit(i, [&] {
                return first < block ? join(suffix[first - (block - p)], prefix) : prefix;
            });
        }
        if (block_end < block + p || block_end == end) return;
        Value later = leaf(block_end - 1);
        for (std::size_t j = block_end; j-- > block;) {
            later = join(leaf(j), later);
            suffix[j - block] = later;
        }
    }
}

// Plain window over positions s .. e-1 of the series.
template <class T, class Aggregate>
void block_window(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods, std::size_t s,
                  std::size_t e, const Aggregate& aggregate)
{
    static_assert(Aggregate::idempotent, "the block method joins positions with themselves");
    using Value = decltype(aggregate.leaf(x, 0));
    const std::size_t p = std::min<std::uint64_t>(periods, e);
    const std::size_t lowest = s + 1 > p ? s + 1 - p : 0;  // the first position a window reaches
    std::size_t clean_from = 0;                            // one past the latest NaN
    scan_blocks<Value>(
        lowest, e, periods, [&](std::size_t i) { return aggregate.leaf(x, i); },
        [&](Value a, Value b) { return aggregate.join(a, b); }, [e](std::size_t) { return e; },
        [&](std::size_t i, auto window) {
            prefetch_read(x.data(), i);
            prefetch_write(r.data(), i);
            if (!is_valid(x[i])) clean_from = i + 1;
            if (i < s) return;
            const std::size_t first = i + 1 > periods ? i + 1 - periods : 0;
            const bool produce = clean_from <= first && (!ctx.strict() || i + 1 >= periods);
            r[i] = produce ? aggregate.output(window(), i) : nan_v<T>;
        });
}

// NaN-skipping window over positions s .. e-1: the valid values are listed with their
// positions, a NaN position gets NaN, and the m-th valid value's window is listed values
// max(0, m+1-p) .. m, complete (for FLAG_STRICT) when they span p positions. The listing runs a
// stretch of positions ahead of the scan that reads it, so that both work on what is in cache
// and the input streams in while the scan computes. make_aggregate(positions) gives the
// aggregate over the listed values.
template <class T, class MakeAggregate>
void block_window_skip_nan(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods,
                           std::size_t s, std::size_t e, MakeAggregate&& make_aggregate)
{
    if (s >= e) return;
    constexpr std::size_t stretch = 256;
    const Scratch<T> values(e - s);
    const Scratch<std::size_t> positions(e - s);
    std::size_t count = 0;  // values listed
    std::size_t next = s;   // the next position to list
    auto extent = [&](std::size_t m) {
        while (m >= count && next < e) {
            for (const std::size_t stop = std::min(next + stretch, e); next < stop; ++next) {
                prefetch_read(x.data(), next);
                values[count] = x[next];
                positions[count] = next;
                const bool valid = is_valid(x[next]);
                if (!valid) r[next] = nan_v<T>;
                count += valid ? 1 : 0;
            }
        }
        return count;
    };
    const In<T> listed(values.data(), e - s);
    const auto aggregate = make_aggregate(In<std::size_t>(positions.data(), e - s));
    static_assert(decltype(aggregate)::idempotent, "the block method joins values with themselves");
    using Value = decltype(aggregate.leaf(listed, 0));
    const bool strict = ctx.strict();
    scan_blocks<Value>(
        0, e - s, periods, [&](std::size_t m) { return aggregate.leaf(listed, m); },
        [&](Value a, Value b) { return aggregate.join(a, b); }, extent,
        [&](std::size_t m, auto window) {
            const std::size_t i = positions[m];
            prefetch_write(r.data(), i);
            const bool produce =
                !strict || (m + 1 >= periods && i - positions[m + 1 - periods] + 1 == periods);
            r[i] = produce ? aggregate.output(window(), i) : nan_v<T>;
        });
    extent(e - s);  // the NaNs after the last valid value
}

}  // namespace algo
