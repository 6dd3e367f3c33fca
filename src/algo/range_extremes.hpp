#pragma once

// Extremes of windows that may start anywhere: a sparse table (the best of every run of 2^k
// values) answers any range with two overlapping lookups and no data-dependent branch. It is
// built a chunk of values at a time, level by level, so that building is a few passes of
// independent comparisons rather than a chain per value.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>

#include "algo/types.hpp"

namespace algo {

// The best of a range as its value and position; of two equal values the later wins.
template <class T>
struct Best {
    T value;
    std::size_t position;
};

// Selects without a branch: which of two values wins is a coin flip on most data.
template <class Test, bool with_position, class T>
Best<T> later_or_better(Best<T> earlier, Best<T> later)
{
    const bool take = Test::replaces(later.value, earlier.value);
    Best<T> best;
    best.value = take ? later.value : earlier.value;
    if constexpr (with_position) {
        const std::size_t mask = std::size_t{0} - static_cast<std::size_t>(take);
        best.position = earlier.position ^ ((earlier.position ^ later.position) & mask);
    }
    return best;
}

template <class T, class Test, bool with_position>
class RangeExtremes {
public:
    // Longer ranges are left to a candidate queue: each chunk holds log2(longest) levels of
    // several times `longest` entries.
    static constexpr std::size_t longest_supported = std::size_t{1} << 14;

    // Ranges of up to `longest` (1 .. longest_supported) of `values`; a value's position is
    // positions[index], or its index when `positions` is empty.
    RangeExtremes(In<T> values, In<std::size_t> positions, std::size_t longest)
        : values_(values),
          positions_(positions),
          longest_(longest),
          levels_(static_cast<std::size_t>(std::bit_width(longest))),
          stride_(std::max<std::size_t>(4 * longest, 1024) + longest),
          table_values_(std::make_unique_for_overwrite<T[]>(levels_ * stride_)),
          table_positions_(with_position
                               ? std::make_unique_for_overwrite<std::size_t[]>(levels_ * stride_)
                               : nullptr)
    {
    }

    // The best of values first .. last (indices). Calls come with `last` never decreasing.
    Best<T> range(std::size_t first, std::size_t last)
    {
        if (last >= built_end_) build_from(last + 1 > longest_ ? last + 1 - longest_ : 0);
        const std::size_t k = static_cast<std::size_t>(std::bit_width(last - first + 1)) - 1;
        return later_or_better<Test, with_position>(
            entry(k, first - base_), entry(k, last + 1 - (std::size_t{1} << k) - base_));
    }

private:
    // Entry (k, j): the best of the chunk's values j .. j + 2^k - 1.
    Best<T> entry(std::size_t k, std::size_t j) const
    {
        const std::size_t at = k * stride_ + j;
        if constexpr (with_position)
            return {table_values_[at], table_positions_[at]};
        else
            return {table_values_[at], 0};
    }

    void build_from(std::size_t base)
    {
        base_ = base;
        built_end_ = std::min(base + stride_, values_.size());
        const std::size_t count = built_end_ - base;
        T* level = table_values_.get();
        std::copy_n(values_.data() + base, count, level);
        std::size_t* where = table_positions_.get();
        if constexpr (with_position) {
            for (std::size_t j = 0; j < count; ++j)
                where[j] = positions_.empty() ? base + j : positions_[base + j];
        }
        for (std::size_t k = 1; k < levels_; ++k) {
            const std::size_t half = std::size_t{1} << (k - 1);
            if (count < 2 * half) break;
            T* next = level + stride_;
            for (std::size_t j = 0; j + 2 * half <= count; ++j) {
                const bool take = Test::replaces(level[j + half], level[j]);
                next[j] = take ? level[j + half] : level[j];
                if constexpr (with_position) where[stride_ + j] = take ? where[j + half] : where[j];
            }
            level = next;
            if constexpr (with_position) where += stride_;
        }
    }

    In<T> values_;
    In<std::size_t> positions_;
    std::size_t longest_;
    std::size_t levels_;
    std::size_t stride_;  // entries a level holds: the chunk and the look-back before it
    std::unique_ptr<T[]> table_values_;
    std::unique_ptr<std::size_t[]> table_positions_;
    std::size_t base_ = 0;       // index of the chunk's first value
    std::size_t built_end_ = 0;  // one past the chunk's last value
};

}  // namespace algo
