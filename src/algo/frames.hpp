#pragma once

// The frames of the library entries: the length check every entry starts with, the cut into
// series, and the panel shape of the entries that need series of one length. An entry says
// what differs (its kernel, a whole-array shortcut) and leaves the rest to these.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "algo/context.hpp"
#include "algo/error.hpp"
#include "algo/parallel.hpp"
#include "algo/types.hpp"
#include "algo/window.hpp"

namespace algo {

// Per-series entry: LengthMismatch naming r's length and the first input length, in parameter
// order, that differs from it; then kernel(series of r, series of each input...) on every
// series of the context's partition. Inputs may be of any element type (floats, booleans,
// periods).
template <class Kernel, class R, class... Inputs>
Status run_per_series(const Context& ctx, Kernel&& kernel, Out<R> r, In<Inputs>... inputs)
{
    if (auto error = check_lengths(r, inputs...)) return error;
    for_each_series(ctx, kernel, r, inputs...);
    return ok;
}

// Per-series entry of a window statistic: make_acc(series of each input...) builds one series'
// accumulator and run_window runs it. Where the plain window runs, series of one length go
// through it two at a time (run_window_pair), so that the processor overlaps their running
// sums' dependent additions; each series still gets exactly its results alone.
template <class MakeAcc, class R, class... Inputs>
Status run_window_series(const Context& ctx, std::uint64_t periods, MakeAcc&& make_acc, Out<R> r,
                         In<Inputs>... inputs)
{
    if (auto error = check_lengths(r, inputs...)) return error;
    using Acc = decltype(make_acc(inputs...));
    if constexpr (Removing<Acc>) {
        if (pair_series() && runs_plain_window<Acc>(ctx, periods)) {
            auto one = [&](std::size_t begin, std::size_t size) {
                run_window(ctx, r.subspan(begin, size), periods,
                           make_acc(inputs.subspan(begin, size)...));
            };
            auto two = [&](std::size_t a, std::size_t b, std::size_t size) {
                run_window_pair(ctx, r.subspan(a, size), r.subspan(b, size), periods,
                                make_acc(inputs.subspan(a, size)...),
                                make_acc(inputs.subspan(b, size)...));
            };
            for_each_series_pair(ctx, r.size(), one, two);
            return ok;
        }
    }
    for_each_series(
        ctx, [&](Out<R> rs, In<Inputs>... xs) { run_window(ctx, rs, periods, make_acc(xs...)); }, r,
        inputs...);
    return ok;
}

// As run_per_series, with check() run once the lengths agree, for an entry that refuses a
// parameter only then: its error is returned before anything is written.
template <class Check, class Kernel, class R, class... Inputs>
Status run_per_series_checked(const Context& ctx, Check&& check, Kernel&& kernel, Out<R> r,
                              In<Inputs>... inputs)
{
    if (auto error = check_lengths(r, inputs...)) return error;
    if (Status error = check()) return error;
    for_each_series(ctx, kernel, r, inputs...);
    return ok;
}

// A check that refuses nothing.
inline constexpr auto no_check = [] { return Status{}; };

// As run_per_series, but when whole(r, inputs...) returns true after the length check, it has
// dealt with the whole arrays at once (a fill or a copy that ignores the context) and the
// series are not cut.
template <class Whole, class Kernel, class R, class... Inputs>
Status run_per_series_or(const Context& ctx, Whole&& whole, Kernel&& kernel, Out<R> r,
                         In<Inputs>... inputs)
{
    if (auto error = check_lengths(r, inputs...)) return error;
    if (whole(r, inputs...)) return ok;
    for_each_series(ctx, kernel, r, inputs...);
    return ok;
}

// Whole-array shortcuts for run_per_series_or: each does its work and says it did.
template <class R>
bool copy_all(Out<R> r, In<R> input)
{
    std::copy(input.begin(), input.end(), r.begin());
    return true;
}
template <class R>
bool fill_all(Out<R> r, R value)
{
    std::fill(r.begin(), r.end(), value);
    return true;
}

// As run_per_series, for a kernel that computes the context's range of its series itself:
// kernel(series of r, series of each input..., s, e), with the positions of r outside [s, e)
// set to the empty value.
template <class Kernel, class R, class... Inputs>
Status run_in_range(const Context& ctx, Kernel&& kernel, Out<R> r, In<Inputs>... inputs)
{
    return run_per_series(
        ctx,
        [&](Out<R> rs, In<Inputs>... xs) {
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) { kernel(rs, xs..., s, e); });
        },
        r, inputs...);
}

// Per-position-period entry: the length check, the series, the computed range, and the kernel
// of the context's window mode, each called as kernel(r, x, periods, s, e) for one series.
template <class R, class X, class Plain, class SkipNan>
Status run_period_array(const Context& ctx, Out<R> r, In<X> input, In<std::uint64_t> periods,
                        Plain&& plain, SkipNan&& skip_nan)
{
    return run_in_range(
        ctx,
        [&](Out<R> rs, In<X> xs, In<std::uint64_t> ps, std::size_t s, std::size_t e) {
            if (ctx.skip_nan())
                skip_nan(rs, xs, ps, s, e);
            else
                plain(rs, xs, ps, s, e);
        },
        r, input, periods);
}

// The series length of a panel of exactly `groups` (0 counting as 1) series of one length, or
// LengthMismatch(n, groups × length) when n is not a positive multiple of `groups`: an array
// shorter than `groups`, or empty, is refused.
inline Status panel_length(std::size_t n, std::uint32_t groups, std::size_t& length)
{
    const std::size_t g = std::max<std::uint32_t>(groups, 1);
    length = n < g ? 1 : n / g;
    if (g * length != n) return Error::length_mismatch(n, g * length);
    return ok;
}

// Panel entry, for the functions that compare series at each time index or need series of one
// length: the length check, the panel shape, then across(groups, series length) with groups at
// least 1.
template <class Across, class R, class... Inputs>
Status run_panel(const Context& ctx, Across&& across, Out<R> r, In<Inputs>... inputs)
{
    if (auto error = check_lengths(r, inputs...)) return error;
    std::size_t length = 0;
    if (auto error = panel_length(r.size(), ctx.groups, length)) return error;
    across(std::max<std::size_t>(ctx.groups, 1), length);
    return ok;
}

// As run_panel, but a context of one group or none runs one_group() on the whole arrays
// instead, without the shape check.
template <class OneGroup, class Across, class R, class... Inputs>
Status run_panel_or_one_group(const Context& ctx, OneGroup&& one_group, Across&& across, Out<R> r,
                              In<Inputs>... inputs)
{
    if (ctx.groups <= 1) {
        if (auto error = check_lengths(r, inputs...)) return error;
        one_group();
        return ok;
    }
    return run_panel(ctx, across, r, inputs...);
}

// Per-series entry over a panel of series of one length: the panel shape, then
// kernel(series...) on every series.
template <class Kernel, class R, class... Inputs>
Status run_equal_series(const Context& ctx, Kernel&& kernel, Out<R> r, In<Inputs>... inputs)
{
    return run_panel(
        ctx, [&](std::size_t, std::size_t) { for_each_series(ctx, kernel, r, inputs...); }, r,
        inputs...);
}

// As run_in_range, over a panel of series of one length (run_equal_series).
template <class Kernel, class R, class... Inputs>
Status run_equal_series_in_range(const Context& ctx, Kernel&& kernel, Out<R> r,
                                 In<Inputs>... inputs)
{
    return run_equal_series(
        ctx,
        [&](Out<R> rs, In<Inputs>... xs) {
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) { kernel(rs, xs..., s, e); });
        },
        r, inputs...);
}

}  // namespace algo
