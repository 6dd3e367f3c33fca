#pragma once

// How a running-sum accumulator sees its values. The exact form sums the values themselves, in
// the order the statistic's definition gives. The precise form (Context::precise) sums their
// deviations from a centre near the window's mean and rebuilds its sums from the window's values
// every few window lengths, so that rounding never builds up along a series and the sums of
// price levels keep the digits that their differences carry.
//
// An accumulator built on it keeps its sums in terms of deviation(i), supplies
//   void clear()          the empty sums
//   void enter(i)         position i's deviation entering the sums (what add(i) does to them)
// and calls entered(*this, i) at the end of add(i) and left(i) at the end of remove(i). The
// statistics it reads must not change when every value moves by the same amount, except
// through level(), which gives the mean back on the values' own scale.

#include <cstdint>

#include "algo/context.hpp"
#include "algo/types.hpp"

namespace algo {

// `Windows`: how many window lengths of values enter between rebuilds. Higher powers need it
// sooner, because the window's mean wanders off the centre as a price series moves and their
// sums then cancel more of their digits.
template <class T, bool Precise, unsigned Windows = 4>
struct Centring;

template <class T, unsigned Windows>
struct Centring<T, false, Windows> {
    In<T> x;

    T deviation(std::size_t i) const { return x[i]; }
    T level(T mean_deviation) const { return mean_deviation; }
    // Whether the window's `count` values are all equal; the exact form does not track it, its
    // degenerate windows are what the sums say they are.
    bool constant(std::uint64_t) const { return false; }
    template <class Acc>
    void entered(Acc&, std::size_t)
    {
    }
    void left(std::size_t) {}
};

template <class T, unsigned Windows>
struct Centring<T, true, Windows> {
    In<T> x;
    T centre = 0;
    std::size_t first = 0;    // no valid position before it is still in the window
    std::uint64_t count = 0;  // values in the window
    std::uint64_t since = 0;  // values entered since the sums were last rebuilt
    std::uint64_t run = 0;    // the newest values that all equal the newest one
    std::size_t newest = 0;

    T deviation(std::size_t i) const { return x[i] - centre; }
    T level(T mean_deviation) const { return centre + mean_deviation; }
    bool constant(std::uint64_t n) const { return run >= n; }
    T newest_value() const { return x[newest]; }

    template <class Acc>
    void entered(Acc& acc, std::size_t i)
    {
        if (count == 0) {
            // An empty window starts the sums afresh, centred on its first value.
            first = newest = i;
            count = run = 1;
            since = 0;
            centre = x[i];
            acc.clear();
            acc.enter(i);
            return;
        }
        run = x[i] == x[newest] ? run + 1 : 1;
        newest = i;
        ++count;
        // Rebuilding costs one pass over the window, a small share of the work when it happens
        // once in a few window lengths.
        if (++since >= Windows * count + 16) rebuild(acc);
    }
    void left(std::size_t i)
    {
        first = i + 1;
        --count;
    }

private:
    // The window's valid values are those at first .. newest. The new centre is their mean,
    // taken from deviations from the old one, so that it lands near the middle of the values.
    template <class Acc>
    void rebuild(Acc& acc)
    {
        T total = 0;
        for (std::size_t j = first; j <= newest; ++j)
            if (acc.valid(j)) total = total + (x[j] - centre);
        const T mean = centre + total / static_cast<T>(count);
        if (is_valid(mean)) centre = mean;
        acc.clear();
        for (std::size_t j = first; j <= newest; ++j)
            if (acc.valid(j)) acc.enter(j);
        since = 0;
    }
};

// Runs body.template operator()<Precise>() with the form the context asks for.
template <class Body>
decltype(auto) with_precision(const Context& ctx, Body&& body)
{
    if (ctx.precise()) return body.template operator()<true>();
    return body.template operator()<false>();
}

}  // namespace algo
