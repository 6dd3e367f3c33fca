// Cross-sectional rank, z-score and bins: the series of a panel compared at each time index.
//
// The ranks run on the block pass of cross_section.hpp, which gathers a block of time indices of
// every series into a tile; the z-score needs no tile and sums a block's time indices row by row.
// Here too is the scratch region each thread keeps for the blocks it runs.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "algo/algo.hpp"
#include "algo/cross_section.hpp"
#include "algo/frames.hpp"
#include "algo/ordered_float.hpp"
#include "algo/rank.hpp"
#include "algo/zscore.hpp"

namespace algo {

namespace {

// The region each thread keeps for the blocks it runs, and the most it keeps: a block of a
// larger panel allocates its own.
constexpr std::size_t kept_bytes = std::size_t{16} << 20;
struct Region {
    std::unique_ptr<std::byte[]> memory;
    std::byte* data = nullptr;  // memory, cache-line aligned
    std::size_t size = 0;
    bool held = false;
};
thread_local Region region;

std::byte* aligned(std::byte* p, std::size_t alignment)
{
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return p + ((alignment - address % alignment) % alignment);
}

}  // namespace

BlockScratch::BlockScratch(std::size_t bytes)
{
    if (!region.held && bytes <= kept_bytes) {
        if (region.size < bytes) {
            region.memory.reset();
            region.memory = std::make_unique_for_overwrite<std::byte[]>(bytes + alignment);
            region.data = aligned(region.memory.get(), alignment);
            region.size = bytes;
        }
        region.held = true;
        data_ = region.data;
        return;
    }
    own_ = std::make_unique_for_overwrite<std::byte[]>(bytes + alignment);
    data_ = aligned(own_.get(), alignment);
}

BlockScratch::~BlockScratch()
{
    if (!own_) region.held = false;
}

namespace {

// Sorts every cross-section of the panel in the ranking order and gives each tie run one result:
// value_of(first, last, nans) for a run of numbers over sorted positions first .. last, where the
// `nans` NaNs take positions 0 .. nans-1. NaNs get NaN. The order inside a run does not matter,
// since its members share one result.
template <class T, class ValueOf>
void rank_cross_sections(Out<T> r, In<T> x, std::size_t groups, ValueOf value_of)
{
    const std::size_t bytes = BlockScratch::bytes_for<Ranked<T>>(2 * groups);
    for_each_cross_section(r, x, groups, bytes, [&](BlockScratch& block) {
        Ranked<T>* const sorted = block.take<Ranked<T>>(2 * groups);
        return [&, sorted](T* section) {
            Ranked<T>* scratch = sorted + groups;
            for (std::size_t k = 0; k < groups; ++k)
                sorted[k] = {OrderedFloat<T>(section[k]), static_cast<std::uint32_t>(k)};
            stable_sort_by_key(sorted, scratch, groups, [](const Ranked<T>& a) { return a.key; });
            std::size_t nans = 0;
            for (; nans < groups && sorted[nans].key.is_nan(); ++nans)
                section[sorted[nans].series] = nan_v<T>;
            for_each_run(
                sorted, nans, groups,
                [](const Ranked<T>& a, const Ranked<T>& b) { return a.key == b.key; },
                [&](std::size_t first, std::size_t last) {
                    const T value = value_of(first, last, nans);
                    for (std::size_t u = first; u <= last; ++u) section[sorted[u].series] = value;
                });
        };
    });
}

// Per time index: the sum, sum of squares and count of the numbers, in series order; then each
// number's distance from the mean in sample deviations. Precise sums are taken of the numbers'
// deviations from their plain mean, found by a first pass, so that no digits cancel.
template <class T>
void zscore_cross_sections(Out<T> r, In<T> input, std::size_t groups, std::size_t length,
                           bool precise)
{
    enum class Kind : unsigned char { none, zero, scaled };
    for_each_index(length, groups, [&](std::size_t t0, std::size_t t1) {
        const std::size_t width = t1 - t0;
        std::vector<T> sums(width, T(0)), squares(width, T(0)), centres(width, T(0));
        std::vector<std::uint64_t> counts(width, 0);
        if (precise) {
            for (std::size_t k = 0; k < groups; ++k) {
                const T* row = input.data() + k * length + t0;
                for (std::size_t dt = 0; dt < width; ++dt) {
                    if (!is_valid(row[dt])) continue;
                    centres[dt] = centres[dt] + row[dt];
                    ++counts[dt];
                }
            }
            for (std::size_t dt = 0; dt < width; ++dt) {
                if (counts[dt] > 0) centres[dt] = centres[dt] / static_cast<T>(counts[dt]);
                counts[dt] = 0;
            }
        }
        for (std::size_t k = 0; k < groups; ++k) {
            const T* row = input.data() + k * length + t0;
            for (std::size_t dt = 0; dt < width; ++dt) {
                // exact: centres are 0, and v - 0 is v
                const T v = row[dt] - centres[dt];
                if (!is_valid(v)) continue;
                sums[dt] = v + sums[dt];
                squares[dt] = squares[dt] + v * v;
                ++counts[dt];
            }
        }
        std::vector<Kind> kinds(width, Kind::none);
        std::vector<T> means(width), deviations(width);
        for (std::size_t dt = 0; dt < width; ++dt) {
            if (counts[dt] < 2) continue;
            const T c = static_cast<T>(counts[dt]);
            const T variance = (squares[dt] - sums[dt] * sums[dt] / c) / (c - T(1));
            if (variance < 0 || std::abs(variance) < std::numeric_limits<T>::epsilon()) {
                kinds[dt] = Kind::zero;
            } else {
                kinds[dt] = Kind::scaled;
                means[dt] = sums[dt] / c;
                deviations[dt] = std::sqrt(variance);
            }
        }
        for (std::size_t k = 0; k < groups; ++k) {
            const T* row = input.data() + k * length + t0;
            T* out = r.data() + k * length + t0;
            for (std::size_t dt = 0; dt < width; ++dt) {
                const T v = row[dt];
                if (!is_valid(v) || kinds[dt] == Kind::none)
                    out[dt] = nan_v<T>;
                else if (kinds[dt] == Kind::zero)
                    out[dt] = T(0);
                else
                    out[dt] = ((v - centres[dt]) - means[dt]) / deviations[dt];
            }
        }
    });
}

}  // namespace

template <class T>
Status ta_cc_rank(const Context& ctx, Out<T> r, In<T> input)
{
    return run_panel_or_one_group(
        ctx, [&] { rank_series(ctx, r, input, 0); },
        [&](std::size_t groups, std::size_t) {
            rank_cross_sections(
                r, input, groups, [&](std::size_t first, std::size_t last, std::size_t nans) {
                    const T numbers = static_cast<T>(groups - nans);
                    return static_cast<T>(first - nans + last - nans + 2) * T(0.5) / numbers;
                });
        },
        r, input);
}

template <class T>
Status ta_cc_zscore(const Context& ctx, Out<T> r, In<T> input)
{
    return run_panel_or_one_group(
        ctx, [&] { zscore_series(ctx, r, input, 0); },
        [&](std::size_t groups, std::size_t length) {
            zscore_cross_sections(r, input, groups, length, ctx.precise());
        },
        r, input);
}

template <class T>
Status ta_bins(const Context& ctx, Out<T> r, In<T> input, std::uint64_t bins)
{
    return run_panel(
        ctx,
        [&](std::size_t groups, std::size_t) {
            if (bins == 0) {
                std::fill(r.begin(), r.end(), T(0));
                return;
            }
            const T b = static_cast<T>(bins);
            const T g = static_cast<T>(groups);
            const T top = static_cast<T>(bins - 1);
            rank_cross_sections(r, input, groups,
                                [&](std::size_t first, std::size_t last, std::size_t) {
                                    const T h = static_cast<T>(first + last + 2) * T(0.5) - T(1);
                                    const T bin = std::floor(h * b / g);
                                    return bin >= b ? top : bin;
                                });
        },
        r, input);
}

template Status ta_cc_rank<double>(const Context&, Out<double>, In<double>);
template Status ta_cc_rank<float>(const Context&, Out<float>, In<float>);
template Status ta_cc_zscore<double>(const Context&, Out<double>, In<double>);
template Status ta_cc_zscore<float>(const Context&, Out<float>, In<float>);
template Status ta_bins<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_bins<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
