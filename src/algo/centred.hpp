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

#include <algorithm>
#include <cstdint>
#include <limits>

#include "algo/context.hpp"
#include "algo/types.hpp"

namespace algo {

template <class T, unsigned Series>
struct CentredInputs;

template <class T>
struct CentredInputs<T, 1> {
    In<T> x;
};

template <class T>
struct CentredInputs<T, 2> {
    In<T> x;
    In<T> y;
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
    bool either_constant(std::uint64_t) const { return false; }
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

// One series' centre, and where its newest run of equal values starts.
template <class T>
struct Centre {
    T at = 0;
    // Every valid value from this position to the newest is equal; the window is constant
    // once the value before (which differs) has left it.
    std::size_t run_from = 0;

    void restart(T v, std::size_t i)
    {
        at = v;
        run_from = i;
    }
    // After the value at `newest`, the value at i enters.
    void track(In<T> v, std::size_t i, std::size_t newest)
    {
        run_from = v[i] == v[newest] ? run_from : newest + 1;
    }
    // Moves the centre to the mean of `count` values whose deviations from it add up to total.
    void recentre(T total, std::uint64_t count)
    {
        const T mean = at + total / static_cast<T>(count);
        if (is_valid(mean)) at = mean;
    }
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
    // The position from which the next value entered rebuilds the sums, if by then Windows ·
    // count + 16 positions have passed since the last rebuild (count the values in the window).
    std::size_t rebuild_at = 0;
    std::size_t rebuilt_at = 0;  // the position of the last rebuild or restart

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
    // Whether the window's values are all equal (n, their count, is known from the positions).
    bool constant(std::uint64_t) const { return cx.run_from <= first; }
    bool y_constant(std::uint64_t) const
        requires(Series == 2)
    {
        return cy.run_from <= first;
    }
    // constant(n) || y_constant(n) in one comparison
    bool either_constant(std::uint64_t) const
        requires(Series == 2)
    {
        return std::min(cx.run_from, cy.run_from) <= first;
    }
    T newest_value() const { return this->x[newest]; }
    T newest_y() const
        requires(Series == 2)
    {
        return this->y[newest];
    }

    // The bookkeeping paid at every add is a few register operations; the rest waits for the
    // rare restart and rebuild.
    template <class Acc>
    void entered(Acc& acc, std::size_t i)
    {
        // one branch for the two rare cases
        if ((first > newest) | (i >= rebuild_at)) {
            if (first > newest) {
                restart(acc, i);
                return;
            }
            track(i);
            newest = i;
            rebuild(acc);
            return;
        }
        track(i);
        newest = i;
    }
    void left(std::size_t i) { first = i + 1; }

    // A walk does not track equal values: centred on the values at i, a window of equal values
    // has deviations of exactly 0.
    template <class Acc>
    void walk_from(Acc& acc, std::size_t i)
    {
        each_series([i](In<T> v, Centre<T>& c) { c.restart(v[i], never); });
        acc.clear();
    }

private:
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    void track(std::size_t i)
    {
        each_series([&](In<T> v, Centre<T>& c) { c.track(v, i, newest); });
    }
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
        first = newest = rebuilt_at = i;
        each_series([i](In<T> v, Centre<T>& c) { c.restart(v[i], i); });
        refill_sums(acc);
        rebuild_at = i + Windows + 16;
    }

    // The new centres are the means of the window's valid values, taken from deviations from
    // the old ones, so that they land near the middle of the values. Rebuilding costs one pass
    // over the window, a small share of the work when it happens once in a few window lengths.
    template <class Acc>
    // While the window is still filling the rebuild waits, until Windows times its count (and
    // 16) positions have passed since the last.
    void rebuild(Acc& acc)
    {
        std::uint64_t count = 0;
        T x_total = 0, y_total = 0;
        for (std::size_t j = first; j <= newest; ++j) {
            if (!acc.valid(j)) continue;
            ++count;
            x_total = x_total + (this->x[j] - cx.at);
            if constexpr (Series == 2) y_total = y_total + (this->y[j] - cy.at);
        }
        const std::size_t due = rebuilt_at + Windows * count + 16;
        if (newest < due) {
            rebuild_at = due;
            return;
        }
        cx.recentre(x_total, count);
        if constexpr (Series == 2) cy.recentre(y_total, count);
        refill_sums(acc);
        rebuilt_at = newest;
        rebuild_at = newest + Windows * count + 16;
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

// The running sum of one series' values (their deviations, in the precise form), as the mean,
// the sum and the central moments keep it.
template <class T, bool Precise>
struct RunningSum : Centring<T, Precise> {
    T sum = 0;

    bool valid(std::size_t i) const { return is_valid(this->x[i]); }
    void clear() { sum = 0; }
    void enter(std::size_t i) { sum = sum + this->deviation(i); }
    void add(std::size_t i)
    {
        enter(i);
        this->entered(*this, i);
    }
    void remove(std::size_t i)
    {
        sum = sum - this->deviation(i);
        this->left(i);
    }
};

// One form of a kernel as a function of its own, with everything it calls inlined: with two
// forms in a file the compiler runs out of inlining budget, calls the window driver's step
// and keeps the accumulator in memory, slowing the exact form too.
template <bool Precise, class Body>
[[gnu::noinline, gnu::flatten]] decltype(auto) run_form(Body& body)
{
    return body.template operator()<Precise>();
}

// Runs body.template operator()<Precise>() with the form the context asks for.
template <class Body>
decltype(auto) with_precision(const Context& ctx, Body&& body)
{
    if (ctx.precise()) return run_form<true>(body);
    return run_form<false>(body);
}

}  // namespace algo
