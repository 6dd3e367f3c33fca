#pragma once

// The two window drivers every windowed kernel runs on. A kernel supplies an accumulator that
// says how a position enters and leaves its running aggregates and what value they give; the
// drivers own the window mechanics, the NaN rules, the computed range and the flags.
//
// Accumulator interface (positions are indices into the series):
//   bool valid(i) const        whether position i holds a value (NaN does not)
//   void add(i), remove(i)     called for valid positions only, entering before leaving
//   T value(count) const       the result for a window of `count` valid values
//   static constexpr std::uint64_t min_count        optional, least count that gives a value
//   static constexpr bool full_window_in_plain      optional, the plain window gives values only
//                                                   when complete, whatever FLAG_STRICT says
//   void value_pair(earlier, count, T& a, T& b)
//                              optional: the values of an earlier state (a copy) and of this
//                              one at once, for any states (used or not), equal to value() lane
//                              by lane, so that their arithmetic shares vector instructions
//   void prefetch(i) const     optional: starts loading the inputs at position i (see
//                              prefetch.hpp); an accumulator whose one input is a span named x
//                              gets it without writing it
//   void end_step()            optional, plain window only: called once per position, after it
//                              entered and the oldest left (look-back positions included), for
//                              aggregates that age every value at every step

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "algo/context.hpp"
#include "algo/error.hpp"
#include "algo/parallel.hpp"
#include "algo/prefetch.hpp"
#include "algo/types.hpp"

namespace algo {

template <class Acc>
constexpr std::uint64_t min_count_of()
{
    if constexpr (requires { Acc::min_count; })
        return std::max<std::uint64_t>(1, Acc::min_count);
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
void end_step(Acc& acc)
{
    if constexpr (requires { acc.end_step(); }) acc.end_step();
}

template <class T, class Acc>
void prefetch_ahead(const Acc& acc, Out<T> r, std::size_t i)
{
    if constexpr (requires { acc.prefetch(i); })
        acc.prefetch(i + prefetch_bytes / sizeof(T));
    else if constexpr (requires { acc.x.data(); })
        prefetch_read(acc.x.data(), i);
    prefetch_write(r.data(), i);
}

// Plain window: positions max(0, i-p+1) .. i, looking back before the start as far as the
// series goes; a NaN anywhere in the window suppresses the value.
template <class T, class Acc>
void run_plain_window(Out<T> r, std::size_t s, std::size_t e, std::uint64_t p, bool strict,
                      Acc& acc)
{
    constexpr std::uint64_t min_count = min_count_of<Acc>();
    const bool complete_only = strict || full_window_in_plain_of<Acc>();
    std::uint64_t nans = 0;
    auto enter = [&](std::size_t i) {
        if (acc.valid(i))
            acc.add(i);
        else
            ++nans;
    };
    auto emit = [&](std::size_t i, std::uint64_t count, bool complete) {
        const bool produce =
            nans == 0 && acc.valid(i) && count >= min_count && (complete || !complete_only);
        r[i] = produce ? acc.value(count) : nan_v<T>;
    };
    for (std::size_t k = p < s ? s - p : 0; k < s; ++k) {
        enter(k);
        end_step(acc);
    }
    // Until position p nothing leaves and the window holds the i + 1 positions that exist; from
    // then on it always holds p, so the two phases run as separate loops.
    const std::size_t filling_end = p < e ? std::max<std::size_t>(s, p) : e;
    std::size_t i = s;
    for (; i < filling_end; ++i) {
        enter(i);
        end_step(acc);
        emit(i, i + 1, i + 1 == p);
    }
    auto slide = [&](std::size_t i) {
        prefetch_ahead(acc, r, i);
        enter(i);
        const std::size_t old = i - p;
        if (acc.valid(old))
            acc.remove(old);
        else
            --nans;
        end_step(acc);
    };
    if constexpr (requires(Acc & a, T & v) { a.value_pair(a, p, v, v); }) {
        // Two positions at a time, both values computed whether used or not, so that the
        // accumulator can pair their arithmetic (divisions above all) in vector instructions.
        auto produce = [&](std::size_t i) {
            return nans == 0 && acc.valid(i) && p >= min_count && p > 0;
        };
        for (; i + 1 < e; i += 2) {
            slide(i);
            const Acc first = acc;
            const bool first_produced = produce(i);
            slide(i + 1);
            const bool second_produced = produce(i + 1);
            T a, b;
            acc.value_pair(first, p, a, b);
            r[i] = first_produced ? a : nan_v<T>;
            r[i + 1] = second_produced ? b : nan_v<T>;
        }
    }
    for (; i < e; ++i) {
        slide(i);
        emit(i, p, p > 0);
    }
}

// NaN-skipping window: the last at most p valid values among positions s .. j; it starts empty
// at s and never begins with a NaN.
template <class T, class Acc>
void run_skip_nan_window(Out<T> r, std::size_t s, std::size_t e, std::uint64_t p, bool strict,
                         Acc& acc)
{
    constexpr std::uint64_t min_count = min_count_of<Acc>();
    std::uint64_t c = 0;
    std::size_t f = s;
    for (std::size_t j = s; j < e; ++j) {
        prefetch_ahead(acc, r, j);
        const bool valid = acc.valid(j);
        if (valid) ++c;
        const std::size_t first_before = f;
        while (c > p) {
            if (acc.valid(f)) --c;
            ++f;
        }
        while (f <= j && !acc.valid(f)) ++f;
        if (valid) acc.add(j);
        for (std::size_t k = first_before; k < f; ++k)
            if (acc.valid(k)) acc.remove(k);
        const bool produce = valid && c >= min_count && (!strict || (c == p && j + 1 - f == c));
        r[j] = produce ? acc.value(c) : nan_v<T>;
    }
}

// Calls compute(s, e) for the series' computed range and fills the positions outside it with
// NaN, so that a kernel that writes every position of [s, e) writes each position once.
template <class T, class Compute>
void within_range(const Context& ctx, Out<T> r, Compute&& compute)
{
    const std::size_t n = r.size();
    const std::size_t s = ctx.start(n);
    const std::size_t e = std::max(ctx.end(n), s);
    std::fill(r.begin(), r.begin() + s, nan_v<T>);
    compute(s, e);
    std::fill(r.begin() + e, r.end(), nan_v<T>);
}

// Runs one series through the window the context selects, writing NaN where no value is
// produced.
template <class T, class Acc>
void run_window(const Context& ctx, Out<T> r, std::uint64_t p, Acc acc)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if (ctx.skip_nan())
            run_skip_nan_window(r, s, e, p, ctx.strict(), acc);
        else
            run_plain_window(r, s, e, p, ctx.strict(), acc);
    });
}

// The frame of the one-input functions: the length check, then kernel(r, x) on every series.
template <class T, class Kernel>
Status run_series(const Context& ctx, Out<T> r, In<T> input, Kernel&& kernel)
{
    if (auto error = check_lengths(r, input)) return error;
    for_each_series(ctx, kernel, r, input);
    return ok;
}

// The frame of every function with a period per position: the length check, the series, the
// computed range, and the kernel of the context's window mode, each called as
// kernel(r, x, periods, s, e) for one series.
template <class T, class Plain, class SkipNan>
Status run_period_array(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods,
                        Plain&& plain, SkipNan&& skip_nan)
{
    if (auto error = check_lengths(r, input, periods)) return error;
    for_each_series(
        ctx,
        [&](Out<T> rs, In<T> xs, In<std::uint64_t> ps) {
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                if (ctx.skip_nan())
                    skip_nan(rs, xs, ps, s, e);
                else
                    plain(rs, xs, ps, s, e);
            });
        },
        r, input, periods);
    return ok;
}

}  // namespace algo
