#pragma once

// The pass shared by the functions that compare the series of a panel at each time index: the
// cross-sections of a block of time indices are gathered into tiles, computed one by one, and
// the results written back series by series, so each cache line of the panel is read and
// written once. Also the walk over runs of equal keys that the ranks share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>

#include "algo/ordered_float.hpp"
#include "algo/parallel.hpp"
#include "algo/prefetch.hpp"
#include "algo/types.hpp"

namespace algo {

// Memory for the tiles and scratch of one block of a cross-sectional pass, handed out in
// pieces by take(). Each thread keeps one region across blocks and calls, so that a pass does
// not go to the allocator, and the kernel for fresh pages, at every block. A block never waits
// while it holds the region, so a thread never needs it twice at once; a request made while it
// is held, or one above the size a thread may keep, gets memory of its own.
class BlockScratch {
public:
    // The bytes that take<X>(count) uses up.
    template <class X>
    static constexpr std::size_t bytes_for(std::size_t count)
    {
        return (count * sizeof(X) + alignment - 1) / alignment * alignment;
    }

    explicit BlockScratch(std::size_t bytes);
    ~BlockScratch();
    BlockScratch(const BlockScratch&) = delete;
    BlockScratch& operator=(const BlockScratch&) = delete;

    // Room for `count` items of X, cache-line aligned, taken from the `bytes` asked for.
    template <class X>
    X* take(std::size_t count)
    {
        static_assert(std::is_trivially_copyable_v<X> && std::is_trivially_destructible_v<X>);
        X* at = reinterpret_cast<X*>(data_ + used_);
        used_ += bytes_for<X>(count);
        return at;
    }

private:
    static constexpr std::size_t alignment = 64;
    std::byte* data_ = nullptr;
    std::unique_ptr<std::byte[]> own_;  // empty while the thread's region is used
    std::size_t used_ = 0;
};

// The rows of a block lie a series apart, too far for the hardware prefetcher to follow, so
// the block's part of the series `rows_ahead` further on is asked for while this one is copied.
inline constexpr std::size_t rows_ahead = 8;
template <class X>
void prefetch_rows_ahead(const X* row, std::size_t length, std::size_t width, int write)
{
    const std::size_t ahead = rows_ahead * length * sizeof(X);
    for (std::size_t byte = 0; byte < width * sizeof(X); byte += 64) {
        if (write)
            __builtin_prefetch(address_ahead(row, ahead + byte), 1);
        else
            __builtin_prefetch(address_ahead(row, ahead + byte), 0);
    }
}

// Runs a section function over every time index of a panel of `groups` series of length
// r.size() / groups: section(cells, others...), where cells holds the `groups` values of
// `values` at that time index in series order and receives the results in their place, and
// each of `others` points to the same time index of the other inputs. make_section(scratch)
// is called once per block of time indices and returns the section function; it may take
// `section_bytes` of the block's scratch for its own.
template <class T, class MakeSection, class... Others>
void for_each_cross_section(Out<T> r, In<T> values, std::size_t groups, std::size_t section_bytes,
                            MakeSection&& make_section, In<Others>... others)
{
    const std::size_t length = r.size() / groups;
    constexpr std::size_t inputs = 1 + sizeof...(Others);
    for_each_index(length, inputs * groups, [&](std::size_t t0, std::size_t t1) {
        const std::size_t width = t1 - t0;
        BlockScratch scratch((BlockScratch::bytes_for<T>(width * groups) + ... +
                              BlockScratch::bytes_for<Others>(width * groups)) +
                             section_bytes);
        // gather(x)[dt * groups + k]: x of series k at time t0 + dt
        auto gather = [&]<class X>(In<X> x) {
            X* tile = scratch.take<X>(width * groups);
            for (std::size_t k = 0; k < groups; ++k) {
                const X* row = x.data() + k * length + t0;
                prefetch_rows_ahead(row, length, width, 0);
                for (std::size_t dt = 0; dt < width; ++dt) tile[dt * groups + k] = row[dt];
            }
            return tile;
        };
        T* const cells = gather(values);
        const auto other_tiles = std::make_tuple(gather(others)...);
        auto section = make_section(scratch);
        for (std::size_t dt = 0; dt < width; ++dt) {
            std::apply([&](auto... tiles) { section(cells + dt * groups, tiles + dt * groups...); },
                       other_tiles);
        }
        for (std::size_t k = 0; k < groups; ++k) {
            T* row = r.data() + k * length + t0;
            prefetch_rows_ahead(row, length, width, 1);
            for (std::size_t dt = 0; dt < width; ++dt) row[dt] = cells[dt * groups + k];
        }
    });
}

// Calls run(first, last) for every maximal run items[first .. last] of [begin, end) whose
// members are same() as its first, in order.
template <class Item, class Same, class Run>
void for_each_run(const Item* items, std::size_t begin, std::size_t end, Same&& same, Run&& run)
{
    while (begin < end) {
        std::size_t last = begin;
        while (last + 1 < end && same(items[begin], items[last + 1])) ++last;
        run(begin, last);
        begin = last + 1;
    }
}

// Sorts items[0, n) by key_of(item), an OrderedFloat, keeping equal keys in their order.
//
// A few items are sorted by insertion, which costs less than the radix sort's counts alone (a
// panel of few series sorts that few at every time index). More 64-bit keys are radix-sorted
// on their high half only, which already orders the values of a cross-section apart from the
// rare ones that share it; each run of those is then sorted on the whole key, by insertion or,
// when long, by the radix sort, whose passes over the high bytes are skipped since they agree.
// (The high half of a 32-bit key leaves too many values alike to gain.)
inline constexpr std::size_t few_items = 64;
template <class Item, class KeyOf>
void sort_by_whole_key(Item* items, Item* scratch, std::size_t n, KeyOf key_of)
{
    if (n > few_items) {
        sort_by_key(items, scratch, n, key_of);
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const Item item = items[i];
        const auto key = key_of(item);
        std::size_t j = i;
        for (; j > 0 && key < key_of(items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = item;
    }
}
template <class Item, class KeyOf>
void stable_sort_by_key(Item* items, Item* scratch, std::size_t n, KeyOf key_of)
{
    using Key = decltype(key_of(*items).key);
    if (n > few_items && sizeof(Key) == 8) {
        constexpr Key high = static_cast<Key>(~Key{0} << (4 * sizeof(Key)));
        sort_by_key(items, scratch, n, [&](const Item& item) {
            auto key = key_of(item);
            key.key &= high;
            return key;
        });
        for (std::size_t first = 0; first < n;) {
            const Key at = key_of(items[first]).key & high;
            std::size_t end = first + 1;
            while (end < n && (key_of(items[end]).key & high) == at) ++end;
            if (end - first > 1) sort_by_whole_key(items + first, scratch, end - first, key_of);
            first = end;
        }
        return;
    }
    sort_by_whole_key(items, scratch, n, key_of);
}

// A value of a cross-section as a sort key, with the series it came from.
template <class T>
struct Ranked {
    OrderedFloat<T> key;
    std::uint32_t series;
};

}  // namespace algo
