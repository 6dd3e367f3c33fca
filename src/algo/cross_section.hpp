#pragma once

// The pass shared by the functions that compare the series of a panel at each time index: the
// cross-sections of a block of time indices are gathered into tiles, computed one by one, and
// the results written back series by series, so each cache line of the panel is read and
// written once. Also the walk over runs of equal keys that the ranks share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>

#include "algo/ordered_float.hpp"
#include "algo/parallel.hpp"
#include "algo/types.hpp"

namespace algo {

// Runs a section function over every time index of a panel of `groups` series of length
// r.size() / groups: section(cells, others...), where cells holds the `groups` values of
// `values` at that time index in series order and receives the results in their place, and
// each of `others` points to the same time index of the other inputs. make_section() is
// called once per block of time indices and returns the section function, which owns that
// block's scratch.
template <class T, class MakeSection, class... Others>
void for_each_cross_section(Out<T> r, In<T> values, std::size_t groups, MakeSection&& make_section,
                            In<Others>... others)
{
    const std::size_t length = r.size() / groups;
    constexpr std::size_t inputs = 1 + sizeof...(Others);
    for_each_index(length, inputs * groups, [&](std::size_t t0, std::size_t t1) {
        const std::size_t width = t1 - t0;
        // gather(x)[dt * groups + k]: x of series k at time t0 + dt
        auto gather = [&]<class X>(In<X> x) {
            auto tile = std::make_unique_for_overwrite<X[]>(width * groups);
            for (std::size_t k = 0; k < groups; ++k) {
                const X* row = x.data() + k * length + t0;
                for (std::size_t dt = 0; dt < width; ++dt) tile[dt * groups + k] = row[dt];
            }
            return tile;
        };
        const auto cells = gather(values);
        const auto other_tiles = std::make_tuple(gather(others)...);
        auto section = make_section();
        for (std::size_t dt = 0; dt < width; ++dt) {
            std::apply(
                [&](const auto&... tiles) {
                    section(cells.get() + dt * groups, tiles.get() + dt * groups...);
                },
                other_tiles);
        }
        for (std::size_t k = 0; k < groups; ++k) {
            T* row = r.data() + k * length + t0;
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

// A value of a cross-section as a sort key, with the series it came from.
template <class T>
struct Ranked {
    OrderedFloat<T> key;
    std::uint32_t series;
};

}  // namespace algo
