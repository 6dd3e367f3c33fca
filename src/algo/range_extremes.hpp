#pragma once

// Extremes of windows that may start anywhere: a sparse table over the most recent values,
// kept in rings, answers the extreme of any range ending at the newest value with two
// overlapping lookups and no data-dependent branch.

#include <bit>
#include <cstddef>
#include <memory>

#include "algo/candidate_queue.hpp"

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
    // Longest ranges above this are left to a candidate queue: the table would need
    // log2(longest) rings of `longest` entries.
    static constexpr std::size_t longest_supported = std::size_t{1} << 16;

    // Ranges of up to `longest` values (1 <= longest <= longest_supported).
    explicit RangeExtremes(std::size_t longest)
        : levels_(static_cast<std::size_t>(std::bit_width(longest))),
          mask_(std::bit_ceil(longest) - 1),
          table_(std::make_unique_for_overwrite<Best<T>[]>(levels_ * (mask_ + 1)))
    {
    }

    // Appends the next value; values are numbered 0, 1, 2, ... in the order they come.
    void push(T value, std::size_t position)
    {
        const std::size_t n = count_++;
        entry(0, n) = Best<T>{value, position};
        for (std::size_t k = 1; k < levels_ && n + 1 >= (std::size_t{1} << k); ++k) {
            const std::size_t j = n + 1 - (std::size_t{1} << k);
            entry(k, j) = later_or_better<Test, with_position>(
                entry(k - 1, j), entry(k - 1, j + (std::size_t{1} << (k - 1))));
        }
    }

    // The best of values first .. newest; the range must not be longer than `longest`.
    Best<T> up_to_newest(std::size_t first) const
    {
        const std::size_t last = count_ - 1;
        const std::size_t k = static_cast<std::size_t>(std::bit_width(last - first + 1)) - 1;
        return later_or_better<Test, with_position>(entry(k, first),
                                                    entry(k, last + 1 - (std::size_t{1} << k)));
    }

private:
    // Entry (k, j): the best of values j .. j + 2^k - 1.
    Best<T>& entry(std::size_t k, std::size_t j) { return table_[k * (mask_ + 1) + (j & mask_)]; }
    const Best<T>& entry(std::size_t k, std::size_t j) const
    {
        return table_[k * (mask_ + 1) + (j & mask_)];
    }

    std::size_t levels_;
    std::size_t mask_;
    std::unique_ptr<Best<T>[]> table_;
    std::size_t count_ = 0;
};

}  // namespace algo
