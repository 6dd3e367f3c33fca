#pragma once

// The window drivers every windowed kernel runs on. A kernel supplies an accumulator that says
// how a position enters and leaves its running aggregates and what value they give; the
// drivers own the window mechanics, the NaN rules, the computed range and the flags.
//
// Accumulator interface (positions are indices into the series):
//   bool valid(i) const        whether position i holds a value (NaN does not; for two-series
//                              statistics, whether both values of the pair do)
//   void add(i), remove(i)     called for valid positions only; an accumulator without remove()
//                              is cumulative only, run as periods 0
//   R value(count) const       the result for a window of `count` values (R the result
//                              element: T, or Bool for boolean results)
//
// Declared traits, all optional (the defaults in brackets):
//   static constexpr std::uint64_t min_count   the least count that gives a value [1]; 0 lets
//                                              an empty window (periods 0) give one
//   static constexpr bool full_window_in_plain the plain window gives values only when
//                                              complete, whatever FLAG_STRICT says [false]
//   static constexpr NanPolicy nan_policy      how FLAG_SKIP_NAN applies [skips]
//   static constexpr Cumulative cumulative     what periods 0 means [an empty window]
//   static constexpr bool remove_before_add    the NaN-skipping window takes out the values
//                                              that left before the entering one goes in
//                                              [false: enter before leave]
//
// Hooks, all optional:
//   void add(i, slot)          instead of add(i): `slot` is the entering value's 1-based place
//                              in the window, so a time-weighted sum can weigh it: in the plain
//                              window its position counted before the oldest leaves (p + 1 once
//                              full); in the NaN-skipping one its rank among the window's valid
//                              values once the window holds the last p of them (p once full)
//   void before_leave()        plain window: once per step in which a position leaves, before it
//                              leaves, valid or not
//   void end_step()            plain window: once per position, after it entered and the oldest
//                              left (look-back positions included), for aggregates that age
//                              every value at every step
//   void value_pair(earlier, count, R& a, R& b)
//                              the values of an earlier state (a copy) and of this one at once,
//                              for any states (used or not), equal to value() lane by lane, so
//                              that their arithmetic shares vector instructions
//   void prefetch(i) const     starts loading the inputs at position i (see prefetch.hpp); an
//                              accumulator whose one input is a span named x gets it without
//                              writing it

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "algo/context.hpp"
#include "algo/error.hpp"
#include "algo/parallel.hpp"
#include "algo/prefetch.hpp"
#include "algo/types.hpp"

namespace algo {

enum class NanPolicy {
    skips,       // FLAG_SKIP_NAN selects the NaN-skipping window
    plain_only,  // always the plain window; a statistic that counts NaNs, or of booleans
};

enum class Cumulative {
    none,  // periods 0 is an empty window, as the drivers run it
    // every valid value from the start on enters and none leaves; positions before the first
    // valid value give nothing, every later position (NaN or not) the aggregate so far
    running,
    // as `running`, but from the series' first position, whatever the start
    running_from_series_start,
};

// The value of a result position that gets none.
template <class R>
constexpr R empty_value()
{
    if constexpr (std::is_same_v<R, Bool>)
        return Bool{0};
    else
        return nan_v<R>;
}

template <class Acc>
constexpr std::uint64_t min_count_of()
{
    if constexpr (requires { Acc::min_count; })
        return Acc::min_count;
    else
        return 1;
}

template <class Acc>
constexpr bool full_window_in_plain_of()
{
    if constexpr (requires { Acc::full_window_in_plain; })
        return Acc::full_window_in_plain;
    else
        return false;
}

template <class Acc>
constexpr NanPolicy nan_policy_of()
{
    if constexpr (requires { Acc::nan_policy; })
        return Acc::nan_policy;
    else
        return NanPolicy::skips;
}

template <class Acc>
constexpr Cumulative cumulative_of()
{
    if constexpr (requires { Acc::cumulative; })
        return Acc::cumulative;
    else
        return Cumulative::none;
}

template <class Acc>
constexpr bool remove_before_add_of()
{
    if constexpr (requires { Acc::remove_before_add; })
        return Acc::remove_before_add;
    else
        return false;
}

template <class Acc>
void add_at(Acc& acc, std::size_t i, std::uint64_t slot)
{
    if constexpr (requires { acc.add(i, slot); })
        acc.add(i, slot);
    else
        acc.add(i);
}

template <class Acc>
void before_leave(Acc& acc)
{
    if constexpr (requires { acc.before_leave(); }) acc.before_leave();
}

template <class Acc>
void end_step(Acc& acc)
{
    if constexpr (requires { acc.end_step(); }) acc.end_step();
}

template <class R, class Acc>
void prefetch_ahead(const Acc& acc, Out<R> r, std::size_t i)
{
    if constexpr (requires { acc.prefetch(i); })
        acc.prefetch(i + prefetch_bytes / sizeof(R));
    else if constexpr (requires { acc.x.data(); })
        prefetch_read(acc.x.data(), i);
    prefetch_write(r.data(), i);
}

// The drivers below step a local copy of an accumulator that is trivially copyable (running
// sums over spans): reached through a reference, its sums would be stored and reloaded around
// every result written, since the result could be the same memory as far as the compiler knows.
// Any other accumulator (buffers of its own) is stepped where it is.
template <class Acc>
using Stepped = std::conditional_t<std::is_trivially_copyable_v<Acc>, Acc, Acc&>;

// Plain window: positions max(0, i-p+1) .. i, looking back before the start as far as the
// series goes; a NaN anywhere in the window suppresses the value.
template <class R, class Acc>
void run_plain_window(Out<R> r, std::size_t s, std::size_t e, std::uint64_t p, bool strict,
                      Acc& state)
{
    Stepped<Acc> acc = state;
    constexpr std::uint64_t min_count = min_count_of<Acc>();
    const bool complete_only = strict || full_window_in_plain_of<Acc>();
    std::uint64_t nans = 0;
    auto enter = [&](std::size_t i, std::uint64_t slot) {
        if (acc.valid(i))
            add_at(acc, i, slot);
        else
            ++nans;
    };
    auto produces = [&](std::size_t i, std::uint64_t count, bool complete) {
        return nans == 0 && acc.valid(i) && count >= min_count && (complete || !complete_only);
    };
    const std::size_t lowest = p < s ? s - p : 0;
    for (std::size_t k = lowest; k < s; ++k) {
        enter(k, k - lowest + 1);
        end_step(acc);
    }
    // Until position p nothing leaves and the window holds the i + 1 positions that exist; from
    // then on it always holds p, so the two phases run as separate loops.
    const std::size_t filling_end = p < e ? std::max<std::size_t>(s, p) : e;
    std::size_t i = s;
    for (; i < filling_end; ++i) {
        enter(i, i + 1);
        end_step(acc);
        r[i] = produces(i, i + 1, i + 1 == p) ? acc.value(i + 1) : empty_value<R>();
    }
    auto slide = [&](std::size_t i) {
        prefetch_ahead(acc, r, i);
        enter(i, p + 1);
        before_leave(acc);
        const std::size_t old = i - p;
        if (acc.valid(old))
            acc.remove(old);
        else
            --nans;
        end_step(acc);
    };
    if constexpr (requires(Acc& a, R& v) { a.value_pair(a, p, v, v); }) {
        // Two positions at a time, both values computed whether used or not, so that the
        // accumulator can pair their arithmetic (divisions above all) in vector instructions.
        for (; i + 1 < e; i += 2) {
            slide(i);
            const Acc first = acc;
            const bool first_produced = produces(i, p, p > 0);
            slide(i + 1);
            const bool second_produced = produces(i + 1, p, p > 0);
            R a, b;
            acc.value_pair(first, p, a, b);
            r[i] = first_produced ? a : empty_value<R>();
            r[i + 1] = second_produced ? b : empty_value<R>();
        }
    }
    for (; i < e; ++i) {
        slide(i);
        r[i] = produces(i, p, p > 0) ? acc.value(p) : empty_value<R>();
    }
}

// The plain window over two series of one length in one loop, each with its own accumulator
// and NaN count. Every step of one series is exactly its step alone (run_plain_window), only
// interleaved with the other's: the two running sums' dependent additions overlap in the
// processor where one series has to wait for each of its own. A value_pair hook reads both
// series' values at once.
template <class R, class Acc>
void run_plain_window_pair(Out<R> ra, Out<R> rb, std::size_t s, std::size_t e, std::uint64_t p,
                           bool strict, Acc& state_a, Acc& state_b)
{
    Stepped<Acc> a = state_a;
    Stepped<Acc> b = state_b;
    constexpr std::uint64_t min_count = min_count_of<Acc>();
    const bool complete_only = strict || full_window_in_plain_of<Acc>();
    std::uint64_t nans_a = 0;
    std::uint64_t nans_b = 0;
    auto enter = [](Acc& acc, std::uint64_t& nans, std::size_t i, std::uint64_t slot) {
        if (acc.valid(i))
            add_at(acc, i, slot);
        else
            ++nans;
    };
    auto produces = [&](const Acc& acc, std::uint64_t nans, std::size_t i, std::uint64_t count,
                        bool complete) {
        return nans == 0 && acc.valid(i) && count >= min_count && (complete || !complete_only);
    };
    auto enter_both = [&](std::size_t i, std::uint64_t slot) {
        enter(a, nans_a, i, slot);
        enter(b, nans_b, i, slot);
        end_step(a);
        end_step(b);
    };
    const std::size_t lowest = p < s ? s - p : 0;
    for (std::size_t k = lowest; k < s; ++k) enter_both(k, k - lowest + 1);
    const std::size_t filling_end = p < e ? std::max<std::size_t>(s, p) : e;
    std::size_t i = s;
    for (; i < filling_end; ++i) {
        enter_both(i, i + 1);
        const bool complete = i + 1 == p;
        ra[i] = produces(a, nans_a, i, i + 1, complete) ? a.value(i + 1) : empty_value<R>();
        rb[i] = produces(b, nans_b, i, i + 1, complete) ? b.value(i + 1) : empty_value<R>();
    }
    auto leave = [](Acc& acc, std::uint64_t& nans, std::size_t old) {
        if (acc.valid(old))
            acc.remove(old);
        else
            --nans;
    };
    auto slide = [&](std::size_t i) {
        enter(a, nans_a, i, p + 1);
        enter(b, nans_b, i, p + 1);
        before_leave(a);
        before_leave(b);
        leave(a, nans_a, i - p);
        leave(b, nans_b, i - p);
        end_step(a);
        end_step(b);
        const bool a_produced = produces(a, nans_a, i, p, true);
        const bool b_produced = produces(b, nans_b, i, p, true);
        if constexpr (requires(Acc& acc, R& v) { acc.value_pair(acc, p, v, v); }) {
            R va, vb;
            b.value_pair(a, p, va, vb);
            ra[i] = a_produced ? va : empty_value<R>();
            rb[i] = b_produced ? vb : empty_value<R>();
        } else {
            ra[i] = a_produced ? a.value(p) : empty_value<R>();
            rb[i] = b_produced ? b.value(p) : empty_value<R>();
        }
    };
    // A cache line of positions per prefetch: the loop is short enough that a prefetch at
    // every step costs a good share of its instructions.
    constexpr std::size_t line = std::max<std::size_t>(1, 64 / sizeof(R));
    for (; i + line <= e; i += line) {
        prefetch_ahead(a, ra, i);
        prefetch_ahead(b, rb, i);
        for (std::size_t k = 0; k < line; ++k) slide(i + k);
    }
    for (; i < e; ++i) slide(i);
}

// NaN-skipping window, step by step as defined: the last at most p valid values among
// positions s .. j; it starts empty at s and never begins with a NaN. Run for p = 0 only, where
// each entering value leaves again at once.
template <class R, class Acc>
void run_skip_nan_window_stepwise(Out<R> r, std::size_t s, std::size_t e, std::uint64_t p,
                                  bool strict, Acc& acc)
{
    constexpr std::uint64_t min_count = min_count_of<Acc>();
    std::uint64_t c = 0;
    std::size_t f = s;
    for (std::size_t j = s; j < e; ++j) {
        const bool valid = acc.valid(j);
        if (valid) ++c;
        const std::size_t first_before = f;
        while (c > p) {
            if (acc.valid(f)) --c;
            ++f;
        }
        while (f <= j && !acc.valid(f)) ++f;
        auto leave = [&] {
            for (std::size_t k = first_before; k < f; ++k)
                if (acc.valid(k)) acc.remove(k);
        };
        if constexpr (remove_before_add_of<Acc>()) leave();
        if (valid) add_at(acc, j, c);
        if constexpr (!remove_before_add_of<Acc>()) leave();
        const bool produce = valid && c >= min_count && (!strict || (c == p && j + 1 - f == c));
        r[j] = produce ? acc.value(c) : empty_value<R>();
    }
}

// NaN-skipping window: the last at most p valid values among positions s .. j; it starts empty
// at s and never begins with a NaN.
//
// Once the window holds p values, each valid value that enters pushes out the oldest, at f, and
// f moves on to the next valid position; so the loop is the plain window's, with the leaving
// position found by a step over the (rare) NaNs rather than by counting, and the values paired
// as there.
template <class R, class Acc>
void run_skip_nan_window(Out<R> r, std::size_t s, std::size_t e, std::uint64_t p, bool strict,
                         Acc& state)
{
    if (p == 0) {
        run_skip_nan_window_stepwise(r, s, e, p, strict, state);
        return;
    }
    Stepped<Acc> acc = state;
    constexpr std::uint64_t min_count = min_count_of<Acc>();
    constexpr std::size_t line = std::max<std::size_t>(1, 64 / sizeof(R));
    std::size_t j = s;
    std::size_t f = s;    // the window's first valid position, once it holds one
    std::uint64_t c = 0;  // valid values in the window
    // Filling: every valid value enters and none leaves.
    for (; j < e && c < p; ++j) {
        if (j % line == 0) prefetch_ahead(acc, r, j);
        if (!acc.valid(j)) {
            r[j] = empty_value<R>();
            continue;
        }
        if (c == 0) f = j;
        ++c;
        add_at(acc, j, c);
        const bool produce = c >= min_count && (!strict || (c == p && j + 1 - f == c));
        r[j] = produce ? acc.value(c) : empty_value<R>();
    }
    auto slide = [&](std::size_t i) {
        const std::size_t old = f;
        do ++f;
        while (!acc.valid(f));  // stops at i at the latest
        if constexpr (remove_before_add_of<Acc>()) acc.remove(old);
        add_at(acc, i, p);
        if constexpr (!remove_before_add_of<Acc>()) acc.remove(old);
    };
    auto produces = [&](std::size_t i) { return p >= min_count && (!strict || i + 1 - f == p); };
    // The next valid position from j on (or e), the NaNs on the way getting no value.
    auto next_valid = [&] {
        while (j < e && !acc.valid(j)) r[j++] = empty_value<R>();
        return j;
    };
    if constexpr (requires(Acc& a, R& v) { a.value_pair(a, p, v, v); }) {
        // Two full windows at a time, as the plain window pairs them.
        while (next_valid() < e) {
            const std::size_t first = j++;
            prefetch_ahead(acc, r, first);
            slide(first);
            const bool first_produced = produces(first);
            if (next_valid() == e) {
                r[first] = first_produced ? acc.value(p) : empty_value<R>();
                break;
            }
            const Acc earlier = acc;
            const std::size_t second = j++;
            slide(second);
            R earlier_value, value;
            acc.value_pair(earlier, p, earlier_value, value);
            r[first] = first_produced ? earlier_value : empty_value<R>();
            r[second] = produces(second) ? value : empty_value<R>();
        }
    } else {
        for (; j < e; ++j) {
            if (j % line == 0) prefetch_ahead(acc, r, j);
            if (!acc.valid(j)) {
                r[j] = empty_value<R>();
                continue;
            }
            slide(j);
            r[j] = produces(j) ? acc.value(p) : empty_value<R>();
        }
    }
}

// Periods 0 of a cumulative statistic: every valid value enters and none leaves.
template <class R, class Acc>
void run_cumulative(Out<R> r, std::size_t s, std::size_t e, Acc& state)
{
    Stepped<Acc> acc = state;
    std::uint64_t count = 0;
    const std::size_t from = cumulative_of<Acc>() == Cumulative::running ? s : 0;
    auto enter = [&](std::size_t i) {
        if (!acc.valid(i)) return;
        ++count;
        add_at(acc, i, count);
    };
    for (std::size_t k = from; k < s; ++k) enter(k);
    for (std::size_t i = s; i < e; ++i) {
        enter(i);
        r[i] = count > 0 ? acc.value(count) : empty_value<R>();
    }
}

// Calls compute(s, e) for the series' computed range and fills the positions outside it with
// the empty value, so that a kernel that writes every position of [s, e) writes each position
// once.
template <class R, class Compute>
void within_range(const Context& ctx, Out<R> r, Compute&& compute)
{
    const std::size_t n = r.size();
    const std::size_t s = ctx.start(n);
    const std::size_t e = std::max(ctx.end(n), s);
    std::fill(r.begin(), r.begin() + s, empty_value<R>());
    compute(s, e);
    std::fill(r.begin() + e, r.end(), empty_value<R>());
}

// Runs one series through the window the context and the accumulator's traits select, writing
// the empty value where no value is produced.
template <class R, class Acc>
void run_window(const Context& ctx, Out<R> r, std::uint64_t p, Acc acc)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if constexpr (!requires { acc.remove(s); }) {
            static_assert(cumulative_of<Acc>() != Cumulative::none);
            run_cumulative(r, s, e, acc);  // nothing ever leaves: periods 0 only
        } else if (p == 0 && cumulative_of<Acc>() != Cumulative::none) {
            run_cumulative(r, s, e, acc);
        } else if (ctx.skip_nan() && nan_policy_of<Acc>() == NanPolicy::skips) {
            run_skip_nan_window(r, s, e, p, ctx.strict(), acc);
        } else {
            run_plain_window(r, s, e, p, ctx.strict(), acc);
        }
    });
}

// An accumulator that values can leave, so that it runs windows of any periods.
template <class Acc>
concept Removing = requires(Acc& acc, std::size_t i) { acc.remove(i); };

// Whether run_window runs the plain window with at least one position per window for a
// Removing accumulator, this context and periods: the case run_window_pair takes.
template <class Acc>
bool runs_plain_window(const Context& ctx, std::uint64_t p)
{
    return p >= 1 && !(ctx.skip_nan() && nan_policy_of<Acc>() == NanPolicy::skips);
}

// run_window for two series of one length where runs_plain_window holds: each series gets
// exactly what run_window gives it alone.
template <class R, Removing Acc>
void run_window_pair(const Context& ctx, Out<R> ra, Out<R> rb, std::uint64_t p, Acc a, Acc b)
{
    const std::size_t n = ra.size();
    const std::size_t s = ctx.start(n);
    const std::size_t e = std::max(ctx.end(n), s);
    std::fill(ra.begin(), ra.begin() + s, empty_value<R>());
    std::fill(rb.begin(), rb.begin() + s, empty_value<R>());
    run_plain_window_pair(ra, rb, s, e, p, ctx.strict(), a, b);
    std::fill(ra.begin() + e, ra.end(), empty_value<R>());
    std::fill(rb.begin() + e, rb.end(), empty_value<R>());
}

}  // namespace algo
