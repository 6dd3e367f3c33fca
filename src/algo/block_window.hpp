#pragma once

// Plain fixed windows of an extreme by blocks: cut the series into blocks of p positions from
// its start; the window [i-p+1, i] is a suffix of one block followed by a prefix of the next, so
// its result joins a suffix aggregate with a running prefix aggregate. Three joins a position
// and no data-dependent branch, where a candidate queue mispredicts about once a position.
//
// What the join must be: associative and exact, since windows are joined from different runs
// than a running window would be; and idempotent, since a block's first and last positions are
// joined with themselves when its prefix and suffix runs start. Extremes are all three, with the
// later of two equal values winning as in a candidate queue; a sum or a count is none of them,
// so an aggregate declares `idempotent` to be let in.
//
// An aggregate spoiled by a NaN is never used: a window holding a NaN gives no value anyway.
//
// Aggregate interface:
//   static constexpr bool idempotent = true   join(a, a) == a, and join is associative
//   Value leaf(x, i) const                the aggregate of position i alone
//   Value join(earlier, later) const      the aggregate of two adjacent runs
//   T output(value, i) const              the result at position i of its window's aggregate

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "algo/context.hpp"
#include "algo/prefetch.hpp"
#include "algo/types.hpp"

namespace algo {

template <class T, class Aggregate>
void block_window(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods, std::size_t s,
                  std::size_t e, const Aggregate& aggregate)
{
    static_assert(Aggregate::idempotent, "the block method joins positions with themselves");
    using Value = decltype(aggregate.leaf(x, 0));
    const std::size_t p = std::min<std::uint64_t>(periods, e);
    const std::size_t lowest = s + 1 > p ? s + 1 - p : 0;  // the first position a window reaches
    // Suffix aggregates of the previous block, by offset in that block.
    auto suffix = std::make_unique_for_overwrite<Value[]>(p);
    std::size_t clean_from = 0;  // one past the latest NaN
    for (std::size_t block = lowest - lowest % p; block < e; block += p) {
        const std::size_t block_end = std::min(block + p, e);
        Value prefix = aggregate.leaf(x, block);
        for (std::size_t i = block; i < block_end; ++i) {
            prefetch_read(x.data(), i);
            prefetch_write(r.data(), i);
            prefix = aggregate.join(prefix, aggregate.leaf(x, i));
            if (!is_valid(x[i])) clean_from = i + 1;
            if (i < s) continue;
            const std::size_t first = i + 1 > periods ? i + 1 - periods : 0;
            const Value window =
                first < block ? aggregate.join(suffix[first - (block - p)], prefix) : prefix;
            const bool produce = clean_from <= first && (!ctx.strict() || i + 1 >= periods);
            r[i] = produce ? aggregate.output(window, i) : nan_v<T>;
        }
        if (block_end == e) break;
        Value later = aggregate.leaf(x, block_end - 1);
        for (std::size_t j = block_end; j-- > block;) {
            later = aggregate.join(aggregate.leaf(x, j), later);
            suffix[j - block] = later;
        }
    }
}

}  // namespace algo
