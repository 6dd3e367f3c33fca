// Highest and lowest values of a trailing window, and the bars since them.
//
// Fixed windows run on the shared drivers with the candidate queue as their accumulator. The
// cumulative length 0 and the per-position lengths have loops of their own: the first gives NaN
// positions a value and ends at the first NaN, the second has windows that may start before the
// previous one, which no stream of entering and leaving positions can express.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "algo/algo.hpp"
#include "algo/candidate_queue.hpp"
#include "algo/parallel.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Output rules: what a window gives, from its extreme's position and the current one.
struct ValueAt {
    template <class T>
    static T of(In<T> x, std::size_t extreme, std::size_t)
    {
        return x[extreme];
    }
};
struct BarsSince {
    template <class T>
    static T of(In<T>, std::size_t extreme, std::size_t now)
    {
        return static_cast<T>(now - extreme);
    }
};

// The drivers ask for a value only at a valid position, right after it entered, so the newest
// entered position is the current one.
template <class T, class Test, class Output>
struct ExtremumAccumulator {
    In<T> x;
    CandidateQueue<T, Test> queue;
    std::size_t newest = 0;

    bool valid(std::size_t i) const { return is_valid(x[i]); }
    void add(std::size_t i)
    {
        queue.push(i);
        newest = i;
    }
    void remove(std::size_t i) { queue.leave(i); }
    T value(std::uint64_t) const { return Output::of(x, queue.front(), newest); }
};

// Length 0: the running extreme from the start. A plain window stops at the first NaN; a
// NaN-skipping one gives the NaN position the extreme so far.
template <class Test, class Output, class T>
void running_extremum(const Context& ctx, Out<T> r, In<T> x, std::size_t s, std::size_t e)
{
    bool found = false;
    std::size_t extreme = 0;
    for (std::size_t i = s; i < e; ++i) {
        if (is_valid(x[i])) {
            if (!found || Test::replaces(x[i], x[extreme])) extreme = i;
            found = true;
            r[i] = Output::of(x, extreme, i);
        } else if (ctx.skip_nan()) {
            r[i] = found ? Output::of(x, extreme, i) : nan_v<T>;
        } else {
            std::fill(r.begin() + i, r.begin() + e, nan_v<T>);
            return;
        }
    }
}

// Per-position lengths, plain window: every valid position from the series start enters a
// queue that never drops its front, and each window's extreme is found by searching it from
// the window's start. The queue is allocated per series: one allocation beside a search per
// position, so reusing it would not pay.
template <class Test, class Output, class T>
void extremum_v_plain(const Context& ctx, Out<T> r, In<T> x, In<std::uint64_t> periods,
                      std::size_t s, std::size_t e)
{
    CandidateQueue<T, Test> candidates(x, e);
    std::size_t clean_from = 0;  // one past the latest NaN so far
    for (std::size_t i = 0; i < e; ++i) {
        if (!is_valid(x[i])) {
            clean_from = i + 1;
            if (i >= s) r[i] = nan_v<T>;
            continue;
        }
        candidates.push(i);
        if (i < s) continue;
        const std::uint64_t p = periods[i];
        const std::size_t first = p == 0 || p > i ? 0 : i + 1 - p;
        const bool produce = first >= clean_from && (p == 0 || !ctx.strict() || i + 1 >= p);
        r[i] = produce ? Output::of(x, candidates.front_from(first), i) : nan_v<T>;
    }
}

// Per-position lengths, NaN-skipping window: the window is the last P valid positions from s,
// so the listed valid positions give its start.
template <class Test, class Output, class T>
void extremum_v_skip_nan(const Context& ctx, Out<T> r, In<T> x, In<std::uint64_t> periods,
                         std::size_t s, std::size_t e)
{
    CandidateQueue<T, Test> candidates(x, e - s);
    auto listed = std::make_unique_for_overwrite<std::size_t[]>(e - s);
    std::size_t k = 0;
    for (std::size_t i = s; i < e; ++i) {
        if (!is_valid(x[i])) {
            r[i] = nan_v<T>;
            continue;
        }
        listed[k++] = i;
        candidates.push(i);
        const std::uint64_t p = periods[i];
        const std::size_t first = listed[p == 0 || p > k ? 0 : k - p];
        const bool produce = p == 0 || !ctx.strict() || (k >= p && i + 1 - first == p);
        r[i] = produce ? Output::of(x, candidates.front_from(first), i) : nan_v<T>;
    }
}

template <class Test, class Output, class T>
Status run_extremum(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    if (auto error = check_lengths(r, input)) return error;
    for_each_series(
        ctx,
        [&](Out<T> rs, In<T> xs) {
            if (periods == 0) {
                within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                    running_extremum<Test, Output>(ctx, rs, xs, s, e);
                });
                return;
            }
            // The queue holds the window and the entering position, never more than the series.
            const std::size_t capacity = std::min<std::uint64_t>(periods, xs.size()) + 1;
            run_window(ctx, rs, periods, ExtremumAccumulator<T, Test, Output>{xs, {xs, capacity}});
        },
        r, input);
    return ok;
}

template <class Test, class Output, class T>
Status run_extremum_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    if (auto error = check_lengths(r, input, periods)) return error;
    for_each_series(
        ctx,
        [&](Out<T> rs, In<T> xs, In<std::uint64_t> ps) {
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                if (s >= e) return;
                if (ctx.skip_nan())
                    extremum_v_skip_nan<Test, Output>(ctx, rs, xs, ps, s, e);
                else
                    extremum_v_plain<Test, Output>(ctx, rs, xs, ps, s, e);
            });
        },
        r, input, periods);
    return ok;
}

}  // namespace

template <class T>
Status ta_hhv(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_extremum<Highest, ValueAt>(ctx, r, input, periods);
}

template <class T>
Status ta_llv(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_extremum<Lowest, ValueAt>(ctx, r, input, periods);
}

template <class T>
Status ta_hhvbars(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_extremum<Highest, BarsSince>(ctx, r, input, periods);
}

template <class T>
Status ta_llvbars(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_extremum<Lowest, BarsSince>(ctx, r, input, periods);
}

template <class T>
Status ta_hhv_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return run_extremum_v<Highest, ValueAt>(ctx, r, input, periods);
}

template <class T>
Status ta_llv_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return run_extremum_v<Lowest, ValueAt>(ctx, r, input, periods);
}

template <class T>
Status ta_hhvbars_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return run_extremum_v<Highest, BarsSince>(ctx, r, input, periods);
}

template <class T>
Status ta_llvbars_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return run_extremum_v<Lowest, BarsSince>(ctx, r, input, periods);
}

template Status ta_hhv<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_llv<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_hhvbars<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_llvbars<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_hhv_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>);
template Status ta_llv_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>);
template Status ta_hhvbars_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>);
template Status ta_llvbars_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>);
template Status ta_hhv<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_llv<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_hhvbars<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_llvbars<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_hhv_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>);
template Status ta_llv_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>);
template Status ta_hhvbars_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>);
template Status ta_llvbars_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>);

}  // namespace algo
