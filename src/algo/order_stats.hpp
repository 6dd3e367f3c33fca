#pragma once

// Order statistics of a sliding window, shared by the window quantile, rank and entropy.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "algo/ordered_float.hpp"
#include "algo/types.hpp"

namespace algo {

// The number of leading elements of data[0, n) for which below(element) holds (below must be
// true for a prefix only), without a branch per step.
template <class T, class Below>
std::size_t count_below(const T* data, std::size_t n, Below below)
{
    if (n == 0) return 0;
    const T* base = data;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = below(base[half]) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - data) + (below(*base) ? 1 : 0);
}

// count_below for two predicates over the same data; the two searches run side by side, so their
// load latencies overlap.
template <class T, class Below1, class Below2>
std::pair<std::size_t, std::size_t> count_below(const T* data, std::size_t n, Below1 below1,
                                                Below2 below2)
{
    if (n == 0) return {0, 0};
    const T* base1 = data;
    const T* base2 = data;
    while (n > 1) {
        const std::size_t half = n / 2;
        base1 = below1(base1[half]) ? base1 + half : base1;
        base2 = below2(base2[half]) ? base2 + half : base2;
        n -= half;
    }
    return {static_cast<std::size_t>(base1 - data) + (below1(*base1) ? 1 : 0),
            static_cast<std::size_t>(base2 - data) + (below2(*base2) ? 1 : 0)};
}

// The window's valid values kept sorted as it slides. Equal values (-0 and +0 included) keep
// their order of arrival, so the buffer always equals a stable sort of the window.
//
// An entering value is staged and placed together with the next leaving value, so a slide
// moves only the values between the two places, once; reading the window places it first.
template <class T>
class SortedWindow {
public:
    // `capacity`: the most values the window holds at once.
    explicit SortedWindow(std::size_t capacity) : values_(capacity) {}

    void enter(T v)
    {
        settle();
        staged_ = v;
        has_staged_ = true;
    }

    // The value leaving is the oldest in the window, hence the first of those equal to it.
    void leave(T v)
    {
        T* data = values_.data();
        if (!has_staged_) {
            const std::size_t out = count_below(data, size_, [v](T u) { return u < v; });
            std::copy(data + out + 1, data + size_, data + out);
            --size_;
            return;
        }
        has_staged_ = false;
        const T w = staged_;
        const auto [out, in] =
            count_below(data, size_, [v](T u) { return u < v; }, [w](T u) { return !(w < u); });
        if (in > out) {
            std::copy(data + out + 1, data + in, data + out);
            data[in - 1] = staged_;
        } else {
            std::copy_backward(data + in, data + out, data + out + 1);
            data[in] = staged_;
        }
    }

    std::size_t size() const
    {
        settle();
        return size_;
    }
    T operator[](std::size_t k) const
    {
        settle();
        return values_[k];
    }
    std::span<const T> values() const
    {
        settle();
        return {values_.data(), size_};
    }
    // The number of values in the window strictly below v.
    std::size_t below(T v) const
    {
        settle();
        return count_below(values_.data(), size_, [v](T u) { return u < v; });
    }

private:
    std::size_t not_above(T v) const
    {
        return count_below(values_.data(), size_, [v](T u) { return !(v < u); });
    }
    // Places a staged value after those equal to it.
    void settle() const
    {
        if (!has_staged_) return;
        has_staged_ = false;
        T* data = values_.data();
        const std::size_t in = not_above(staged_);
        std::copy_backward(data + in, data + size_, data + size_ + 1);
        data[in] = staged_;
        ++size_;
    }

    // Staging changes how the window is stored, not what it holds, so reads may settle it.
    mutable std::vector<T> values_;
    mutable std::size_t size_ = 0;
    mutable T staged_{};
    mutable bool has_staged_ = false;
};

// A window for the plain window driver in which NaNs neither count nor suppress the value: every
// position takes part, the sorted buffer keeps the valid values, and `current` is the position
// being computed. The statistic adds value().
template <class T>
struct SortedSlots {
    In<T> x;
    SortedWindow<T> window;
    std::size_t current = 0;

    bool valid(std::size_t) const { return true; }
    void add(std::size_t i)
    {
        current = i;
        if (is_valid(x[i])) window.enter(x[i]);
    }
    void remove(std::size_t i)
    {
        if (is_valid(x[i])) window.leave(x[i]);
    }
};

// Counts per slot over `size` slots, with prefix counts and selection in O(log size).
class Fenwick {
public:
    explicit Fenwick(std::size_t size) : tree_(size + 1, 0), top_(std::bit_floor(size + 1)) {}

    void add(std::size_t slot)
    {
        for (std::size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
    }
    void remove(std::size_t slot)
    {
        for (std::size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
    }
    // Number of entries in the slots below `slot`.
    std::size_t below(std::size_t slot) const
    {
        std::size_t count = 0;
        for (std::size_t i = slot; i > 0; i -= i & (~i + 1)) count += tree_[i];
        return count;
    }
    // The slot holding the entry of 0-based order k (k below the number of entries).
    std::size_t select(std::size_t k) const
    {
        std::size_t slot = 0;
        for (std::size_t step = top_; step > 0; step >>= 1) {
            const std::size_t next = slot + step;
            if (next < tree_.size() && tree_[next] <= k) {
                slot = next;
                k -= tree_[next];
            }
        }
        return slot;
    }

private:
    std::vector<std::size_t> tree_;  // 1-based
    std::size_t top_;
};

// A set of slots 0 .. size-1 that finds its lowest and highest member in a few word operations:
// a bit per slot, above it a bit per non-empty word, and so on up to a single word.
class SlotSet {
public:
    // Slot `size` may be counted up to (members), never inserted.
    explicit SlotSet(std::size_t size)
    {
        std::size_t words = words_for(size + 1);
        levels_.emplace_back(words, 0);
        while (words > 1) {
            words = words_for(words);
            levels_.emplace_back(words, 0);
        }
    }

    void insert(std::size_t slot)
    {
        for (auto& level : levels_) {
            std::uint64_t& word = level[slot / 64];
            const bool was_empty = word == 0;
            word |= std::uint64_t{1} << (slot % 64);
            if (!was_empty) break;
            slot /= 64;
        }
    }
    void erase(std::size_t slot)
    {
        for (auto& level : levels_) {
            std::uint64_t& word = level[slot / 64];
            word &= ~(std::uint64_t{1} << (slot % 64));
            if (word != 0) break;
            slot /= 64;
        }
    }
    // The lowest and highest members of a set that has any.
    std::size_t lowest() const
    {
        std::size_t slot = 0;
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
            slot = slot * 64 + static_cast<std::size_t>(std::countr_zero((*level)[slot]));
        return slot;
    }
    std::size_t highest() const
    {
        std::size_t slot = 0;
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
            slot = slot * 64 + 63 - static_cast<std::size_t>(std::countl_zero((*level)[slot]));
        return slot;
    }
    // The nearest member above / below `slot` (`slot` itself need not be one); one must exist.
    // Both climb only as far as the first level with a member on that side, so a neighbour a few
    // slots away costs one word.
    std::size_t next(std::size_t slot) const
    {
        std::size_t level = 0;
        for (;; ++level, slot /= 64) {
            const std::uint64_t above =
                levels_[level][slot / 64] & (~std::uint64_t{1} << (slot % 64));
            if (above != 0) {
                slot = slot / 64 * 64 + static_cast<std::size_t>(std::countr_zero(above));
                break;
            }
        }
        for (; level > 0; --level)
            slot = slot * 64 + static_cast<std::size_t>(std::countr_zero(levels_[level - 1][slot]));
        return slot;
    }
    std::size_t previous(std::size_t slot) const
    {
        std::size_t level = 0;
        for (;; ++level, slot /= 64) {
            const std::uint64_t below =
                levels_[level][slot / 64] & ((std::uint64_t{1} << (slot % 64)) - 1);
            if (below != 0) {
                slot = slot / 64 * 64 + 63 - static_cast<std::size_t>(std::countl_zero(below));
                break;
            }
        }
        for (; level > 0; --level)
            slot = slot * 64 + 63 -
                   static_cast<std::size_t>(std::countl_zero(levels_[level - 1][slot]));
        return slot;
    }
    // The number of members in slots from .. to-1 (from <= to).
    std::size_t members(std::size_t from, std::size_t to) const
    {
        const std::vector<std::uint64_t>& bits = levels_[0];
        const std::size_t first = from / 64;
        const std::size_t last = to / 64;
        const std::uint64_t from_on = ~std::uint64_t{0} << (from % 64);
        const std::uint64_t before_to = (std::uint64_t{1} << (to % 64)) - 1;
        if (first == last)
            return static_cast<std::size_t>(std::popcount(bits[first] & from_on & before_to));
        std::size_t count = static_cast<std::size_t>(std::popcount(bits[first] & from_on));
        for (std::size_t w = first + 1; w < last; ++w)
            count += static_cast<std::size_t>(std::popcount(bits[w]));
        return count + static_cast<std::size_t>(std::popcount(bits[last] & before_to));
    }

private:
    static std::size_t words_for(std::size_t slots)
    {
        return std::max<std::size_t>(1, (slots + 63) / 64);
    }

    std::vector<std::vector<std::uint64_t>> levels_;  // [0]: a bit per slot
};

// The valid values of x[begin, end) in a stable ascending sort: each with its position, in
// ascending order of value and, among equal values (-0 and +0 too), of position.
template <class T>
struct Placed {
    typename OrderedFloat<T>::Key key;
    std::size_t position;

    friend bool operator<(const Placed& a, const Placed& b)
    {
        return a.key < b.key || (a.key == b.key && a.position < b.position);
    }
};

// Sorts them into order[0, count) and returns count; `order` holds 2 (end - begin) items, the
// second half as working memory. Long ranges sort in wider digits: fewer passes.
template <class T>
std::size_t sort_stably(In<T> x, std::size_t begin, std::size_t end, Placed<T>* order)
{
    constexpr std::size_t wide_digits_from = 4096;
    std::size_t count = 0;
    for (std::size_t i = begin; i < end; ++i)
        if (is_valid(x[i])) order[count++] = {OrderedFloat<T>(x[i]).key, i};
    const auto key_of = [](const Placed<T>& v) {
        OrderedFloat<T> key;
        key.key = v.key;
        return key;
    };
    Placed<T>* scratch = order + (end - begin);
    if (count < wide_digits_from)
        sort_by_key(order, scratch, count, key_of);
    else
        sort_by_key<11>(order, scratch, count, key_of);
    return count;
}

}  // namespace algo
