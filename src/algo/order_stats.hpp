#pragma once

// Order statistics of a sliding window, shared by the window quantile, rank and entropy.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <span>
#include <vector>

#include "algo/types.hpp"

namespace algo {

// The window's valid values kept sorted as it slides. Equal values (-0 and +0 included) keep
// their order of arrival, so the buffer always equals a stable sort of the window.
template <class T>
class SortedWindow {
public:
    explicit SortedWindow(std::size_t capacity) { values_.reserve(capacity); }

    void insert(T v) { values_.insert(std::upper_bound(values_.begin(), values_.end(), v), v); }
    // The value leaving is the oldest in the window, hence the first of those equal to it.
    void erase(T v) { values_.erase(std::lower_bound(values_.begin(), values_.end(), v)); }

    std::size_t size() const { return values_.size(); }
    T operator[](std::size_t k) const { return values_[k]; }
    std::span<const T> values() const { return values_; }

private:
    std::vector<T> values_;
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

// The positions of the valid values of x[begin, end) in ascending order of value, equal values in
// position order: the order a stable sort gives.
template <class T>
void sort_positions(In<T> x, std::size_t begin, std::size_t end, std::vector<std::size_t>& order)
{
    order.clear();
    for (std::size_t i = begin; i < end; ++i)
        if (is_valid(x[i])) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return x[a] < x[b] || (!(x[b] < x[a]) && a < b);
    });
}

}  // namespace algo
