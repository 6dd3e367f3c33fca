#pragma once

// Positions of a series kept in strictly monotonic order of their values, so that the front is
// the extreme of every position held. Fixed windows use it as a sliding queue (positions leave
// at the front); per-position windows never drop the front and search it instead, because the
// first held position at or after a window's start is that window's extreme.

#include <bit>
#include <cstddef>
#include <memory>

#include "algo/types.hpp"

namespace algo {

// Replacement tests: whether a new value v makes an older candidate u useless. Equal values
// replace, so of equal extremes the latest one stays.
struct Highest {
    template <class T>
    static bool replaces(T v, T u)
    {
        return v >= u;
    }
};
struct Lowest {
    template <class T>
    static bool replaces(T v, T u)
    {
        return v <= u;
    }
};

template <class T, class Test>
class CandidateQueue {
public:
    // `capacity`: the most positions held at once.
    CandidateQueue(In<T> x, std::size_t capacity)
        : x_(x),
          mask_(std::bit_ceil(capacity > 0 ? capacity : 1) - 1),
          slots_(std::make_unique_for_overwrite<std::size_t[]>(mask_ + 1))
    {
    }

    std::size_t front() const { return front_; }

    // Appends position i, whose value is valid, after discarding the candidates it replaces.
    // On a random walk the first discard is a coin flip, so it is taken without a branch, on
    // the cached back value; further discards are rarer and loop.
    void push(std::size_t i)
    {
        const T v = x_[i];
        std::size_t t = tail_;
        t -= static_cast<std::size_t>((t != head_) & Test::replaces(v, back_));
        while (t != head_ && Test::replaces(v, x_[at(t - 1)])) --t;
        slots_[t & mask_] = i;
        if (t == head_) front_ = i;
        tail_ = t + 1;
        back_ = v;
    }

    // Position i leaves the window: positions leave in increasing order, so only the front can
    // be i.
    void leave(std::size_t i)
    {
        if (front_ == i && head_ != tail_) front_ = at(++head_);
    }

    // The earliest held position at or after `first`, which must not be past the newest one.
    // Gallops from the back: a window usually holds few of the candidates, so the cost is the
    // logarithm of that number, not of the queue's length.
    std::size_t front_from(std::size_t first) const
    {
        std::size_t hi = tail_ - 1;  // held position >= first
        std::size_t lo = head_;      // the answer is in [lo, hi]
        for (std::size_t step = 1; hi - head_ >= step; step *= 2) {
            if (at(hi - step) < first) {
                lo = hi - step + 1;
                break;
            }
            hi -= step;
        }
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (at(mid) >= first)
                hi = mid;
            else
                lo = mid + 1;
        }
        return at(lo);
    }

private:
    std::size_t at(std::size_t k) const { return slots_[k & mask_]; }

    In<T> x_;
    std::size_t mask_;
    std::unique_ptr<std::size_t[]> slots_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::size_t front_ = 0;  // cached: it is read at every position
    T back_ = 0;             // the value of the newest position held
};

}  // namespace algo
