#pragma once

// How a running-sum accumulator sees its values. The exact form sums the values themselves, in
// the order the statistic's definition gives. The precise form (Context::precise) sums their
// deviations from a centre near the window's mean and rebuilds its sums from the window's values
// every few window lengths, so that rounding never builds up along a series and the sums of
// price levels keep the digits that their differences carry. A pair of aligned series (x and y)
// has a centre each.
//
// An accumulator built on it keeps its sums in terms of deviation(i) (and y_deviation(i)),
// supplies
//   bool valid(i) const   whether position i holds a value (for a pair: both of them)
//   void clear()          the empty sums
//   void enter(i)         position i's deviation entering the sums (what add(i) does to them)
// or, for sums that weigh a value by its place in the window, instead of the last two
//   void refill(first, newest)   the sums afresh from the valid positions first .. newest
// and calls entered(*this, i) at the end of add(i) and left(i) at the end of remove(i). The
// statistics it reads must not change when every value moves by the same amount, except
// through level() and the centres, which give them back on the values' own scale.
//
// A window gathered afresh by walking back from position i (newest first, nothing leaving)
// calls walk_from(*this, i) and then enter() for each value: it is centred on the values at i,
// so a window of equal values has deviations of exactly 0.

#include <array>
#include <cstdint>

#include "algo/context.hpp"
#include "algo/types.hpp"

namespace algo {

template <class T, unsigned Series>
struct CentredInputs;

template <class T>
struct CentredInputs<T, 1> {
    In<T> x;
    In<T> input(unsigned) const { return x; }
};

template <class T>
struct CentredInputs<T, 2> {
    In<T> x;
    In<T> y;
    In<T> input(unsigned k) const { return k == 0 ? x : y; }
};

// `Windows`: how many window lengths of values enter between rebuilds. Higher powers need it
// sooner, because the window's mean wanders off the centre as a price series moves and their
// sums then cancel more of their digits.
template <class T, bool Precise, unsigned Windows = 4, unsigned Series = 1>
struct Centring;

template <class T, unsigned Windows, unsigned Series>
struct Centring<T, false, Windows, Series> : CentredInputs<T, Series> {
    T deviation(std::size_t i) const { return this->x[i]; }
    T y_deviation(std::size_t i) const
        requires(Series == 2)
    {
        return this->y[i];
    }
    T level(T mean_deviation) const { return mean_deviation; }
    // Whether the window's newest `count` values of x (of y) are all equal; the exact form does
    // not track it, its degenerate windows are what the sums say they are.
    bool constant(std::uint64_t) const { return false; }
    bool y_constant(std::uint64_t) const { return false; }
    // Read only for the constant windows, which the exact form never reports.
    T newest_value() const { return nan_v<T>; }
    T newest_y() const { return nan_v<T>; }
    template <class Acc>
    void entered(Acc&, std::size_t)
    {
    }
    void left(std::size_t) {}
    template <class Acc>
    void walk_from(Acc& acc, std::size_t)
    {
        acc.clear();
    }
};

// One series' centre, and how many values before the newest equal it.
template <class T>
struct Centre {
    T at = 0;
    T newest = 0;
    std::uint64_t repeats = 0;

    void restart(T v)
    {
        at = newest = v;
        repeats = 0;
    }
    // Without a branch: a price series changes at almost every value, a branch predictor would
    // not know when it does not.
    void track(T v)
    {
        const std::uint64_t same = v == newest;
        repeats = (repeats + 1) & (std::uint64_t{0} - same);
        newest = v;
    }
    // Whether the newest n values are all equal.
    bool constant(std::uint64_t n) const { return repeats + 1 >= n; }
};

// Every member is named rather than indexed, so that the compiler can keep the whole state in
// registers along a series.
template <class T, unsigned Windows, unsigned Series>
struct Centring<T, true, Windows, Series> : CentredInputs<T, Series> {
    Centre<T> cx{};
    Centre<T> cy{};  // a pair's y; unused for one series
    // The window's positions entered and not left are among first .. newest; first is past
    // newest when the window is empty.
    std::size_t first = 1;
    std::size_t newest = 0;
    // Windows · count + 16 less the values entered since the sums were last rebuilt, with count
    // the values in the window: one counter where a count and a tally would take two.
    std::int64_t slack = 0;

    T deviation(std::size_t i) const { return this->x[i] - cx.at; }
    T y_deviation(std::size_t i) const
        requires(Series == 2)
    {
        return this->y[i] - cy.at;
    }
    T level(T mean_deviation) const { return cx.at + mean_deviation; }
    T x_centre() const { return cx.at; }
    T y_centre() const
        requires(Series == 2)
    {
        return cy.at;
    }
    bool constant(std::uint64_t n) const { return cx.constant(n); }
    bool y_constant(std::uint64_t n) const
        requires(Series == 2)
    {
        return cy.constant(n);
    }
    T newest_value() const { return cx.newest; }
    T newest_y() const
        requires(Series == 2)
    {
        return cy.newest;
    }

    // The bookkeeping paid at every add is a few register operations; the rest waits for the
    // rare restart and rebuild.
    template <class Acc>
    void entered(Acc& acc, std::size_t i)
    {
        if (first > newest) {
            restart(acc, i);
            return;
        }
        each_series([i](In<T> v, Centre<T>& c) { c.track(v[i]); });
        newest = i;
        slack += std::int64_t{Windows} - 1;
        if (slack <= 0) rebuild(acc);
    }
    void left(std::size_t i)
    {
        first = i + 1;
        slack -= Windows;
    }

    // A walk does not track equal values: centred on the values at i, a window of equal values
    // has deviations of exactly 0.
    template <class Acc>
    void walk_from(Acc& acc, std::size_t i)
    {
        each_series([i](In<T> v, Centre<T>& c) { c.restart(v[i]); });
        acc.clear();
    }

private:
    template <class F>
    void each_series(F&& f)
    {
        f(this->x, cx);
        if constexpr (Series == 2) f(this->y, cy);
    }

    // An empty window starts the sums afresh, centred on its first value.
    template <class Acc>
    void restart(Acc& acc, std::size_t i)
    {
        first = newest = i;
        each_series([i](In<T> v, Centre<T>& c) { c.restart(v[i]); });
        refill_sums(acc);
        slack = std::int64_t{Windows} + 16;
    }

    // The new centres are the means of the window's valid values, taken from deviations from
    // the old ones, so that they land near the middle of the values. Rebuilding costs one pass
    // over the window, a small share of the work when it happens once in a few window lengths.
    template <class Acc>
    void rebuild(Acc& acc)
    {
        std::uint64_t count = 0;
        for (std::size_t j = first; j <= newest; ++j) count += acc.valid(j) ? 1 : 0;
        each_series([&](In<T> v, Centre<T>& c) {
            T total = 0;
            for (std::size_t j = first; j <= newest; ++j)
                if (acc.valid(j)) total = total + (v[j] - c.at);
            const T mean = c.at + total / static_cast<T>(count);
            if (is_valid(mean)) c.at = mean;
        });
        refill_sums(acc);
        slack = static_cast<std::int64_t>(Windows * count) + 16;
    }

    template <class Acc>
    void refill_sums(Acc& acc)
    {
        if constexpr (requires { acc.refill(first, newest); }) {
            acc.refill(first, newest);
        } else {
            acc.clear();
            for (std::size_t j = first; j <= newest; ++j)
                if (acc.valid(j)) acc.enter(j);
        }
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
