// Highest and lowest values of a trailing window, and the bars since them.
//
// Fixed windows run on the block method, the NaN-skipping ones over the listed valid values. The
// cumulative length 0 and the per-position lengths have loops of their own: the first ends at the
// first NaN in plain mode but gives NaN positions the extreme so far when skipping them, which no
// cumulative mode of the drivers does; the second has windows that may start before the previous
// one, which no stream of entering and leaving positions can express.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "algo/algo.hpp"
#include "algo/block_window.hpp"
#include "algo/candidate_queue.hpp"
#include "algo/frames.hpp"
#include "algo/range_extremes.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Output rules: what a window gives, from its extreme's position and the current one.
struct ValueAt {
    static constexpr bool uses_position = false;
    template <class T>
    static T of(T value, std::size_t, std::size_t)
    {
        return value;
    }
};
struct BarsSince {
    static constexpr bool uses_position = true;
    template <class T>
    static T of(T, std::size_t extreme, std::size_t now)
    {
        return static_cast<T>(now - extreme);
    }
};

// Output of the extreme at position `extreme` of x, seen from position `now`.
template <class Output, class T>
T output_of(In<T> x, std::size_t extreme, std::size_t now)
{
    return Output::of(x[extreme], extreme, now);
}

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
            r[i] = output_of<Output>(x, extreme, i);
        } else if (ctx.skip_nan()) {
            r[i] = found ? output_of<Output>(x, extreme, i) : nan_v<T>;
        } else {
            std::fill(r.begin() + i, r.begin() + e, nan_v<T>);
            return;
        }
    }
}

// The windows of the per-position forms may start anywhere, also before the previous one. Both
// structures below answer "the extreme from a window's first value to the newest one"; the
// range table costs no branch per position, the candidate queue bounds memory by the series
// for windows too long for the table.
template <class T, class Test, bool with_position>
struct TableSearch {
    RangeExtremes<T, Test, with_position> table;

    void push(In<T>, std::size_t) {}
    Best<T> from(In<T>, std::size_t first, std::size_t, std::size_t last)
    {
        return table.range(first, last);
    }
};

template <class T, class Test>
struct QueueSearch {
    CandidateQueue<T, Test> queue;

    void push(In<T> x, std::size_t i)
    {
        if (is_valid(x[i])) queue.push(i);
    }
    Best<T> from(In<T> x, std::size_t, std::size_t first_position, std::size_t) const
    {
        const std::size_t extreme = queue.front_from(first_position);
        return {x[extreme], extreme};
    }
};

// Calls run(search) with the structure for windows of up to `longest` of `values` (at
// `positions`, or at their indices when it is empty); the queue takes the positions of x.
template <class Test, class Output, class T, class Run>
void with_search(In<T> values, In<std::size_t> positions, std::size_t longest, In<T> x,
                 std::size_t capacity, Run&& run)
{
    using Table = RangeExtremes<T, Test, Output::uses_position>;
    if (longest <= Table::longest_supported) {
        TableSearch<T, Test, Output::uses_position> search{
            Table(values, positions, std::max<std::size_t>(longest, 1))};
        run(search);
    } else {
        QueueSearch<T, Test> search{CandidateQueue<T, Test>(x, capacity)};
        run(search);
    }
}

// The longest window among positions s .. e-1, none longer than `cap`; 0 means the cumulative
// window, which is as long as the cap allows.
inline std::size_t longest_period(In<std::uint64_t> periods, std::size_t s, std::size_t e,
                                  std::size_t cap)
{
    std::uint64_t longest = 0;
    for (std::size_t i = s; i < e; ++i)
        longest = std::max(longest, periods[i] == 0 ? std::uint64_t{cap} : periods[i]);
    return static_cast<std::size_t>(std::min<std::uint64_t>(longest, cap));
}

// Per-position lengths, plain window: the table is over the series itself, NaNs included, but a
// window that holds one gives no value, so they are never looked up.
template <class Test, class Output, class T>
void extremum_v_plain(const Context& ctx, Out<T> r, In<T> x, In<std::uint64_t> periods,
                      std::size_t s, std::size_t e)
{
    if (s >= e) return;
    const std::size_t longest = longest_period(periods, s, e, e);
    const std::size_t lowest = s + 1 > longest ? s + 1 - longest : 0;
    with_search<Test, Output>(x, {}, longest, x, e - lowest, [&](auto& search) {
        std::size_t clean_from = 0;  // one past the latest NaN so far
        for (std::size_t i = lowest; i < e; ++i) {
            search.push(x, i);
            if (!is_valid(x[i])) clean_from = i + 1;
            if (i < s) continue;
            const std::uint64_t p = periods[i];
            const std::size_t first = p == 0 || p > i ? 0 : i + 1 - p;
            const bool produce =
                is_valid(x[i]) && first >= clean_from && (p == 0 || !ctx.strict() || i + 1 >= p);
            if (!produce) {
                r[i] = nan_v<T>;
                continue;
            }
            const Best<T> best = search.from(x, first, first, i);
            r[i] = Output::of(best.value, best.position, i);
        }
    });
}

// Per-position lengths, NaN-skipping window: the window is the last P valid values from s, so
// it is a range of the valid values in order, which the table is built over.
template <class Test, class Output, class T>
void extremum_v_skip_nan(const Context& ctx, Out<T> r, In<T> x, In<std::uint64_t> periods,
                         std::size_t s, std::size_t e)
{
    auto listed = std::make_unique_for_overwrite<std::size_t[]>(e - s);
    auto valid = std::make_unique_for_overwrite<T[]>(e - s);
    std::size_t count = 0;
    for (std::size_t i = s; i < e; ++i) {
        if (!is_valid(x[i])) continue;
        listed[count] = i;
        valid[count++] = x[i];
    }
    const In<T> values(valid.get(), count);
    const In<std::size_t> positions(listed.get(), count);
    const std::size_t longest = longest_period(periods, s, e, count);
    with_search<Test, Output>(values, positions, longest, x, e - s, [&](auto& search) {
        std::size_t k = 0;
        for (std::size_t i = s; i < e; ++i) {
            if (!is_valid(x[i])) {
                r[i] = nan_v<T>;
                continue;
            }
            ++k;
            search.push(x, i);
            const std::uint64_t p = periods[i];
            const std::size_t first = p == 0 || p > k ? 0 : k - p;
            const bool produce = p == 0 || !ctx.strict() || (k >= p && i + 1 - listed[first] == p);
            if (!produce) {
                r[i] = nan_v<T>;
                continue;
            }
            const Best<T> best = search.from(x, first, listed[first], k - 1);
            r[i] = Output::of(best.value, best.position, i);
        }
    });
}

// The extreme of a window and where it is, as the block method combines them.
template <class Test, class Output, class T>
struct ExtremeOf {
    static constexpr bool idempotent = true;
    Best<T> leaf(In<T> x, std::size_t i) const { return {x[i], i}; }
    Best<T> join(Best<T> earlier, Best<T> later) const
    {
        return later_or_better<Test, Output::uses_position>(earlier, later);
    }
    T output(Best<T> best, std::size_t i) const { return Output::of(best.value, best.position, i); }
};

// The same over the valid values of a NaN-skipping window, listed with their positions.
template <class Test, class Output, class T>
struct ListedExtremeOf : ExtremeOf<Test, Output, T> {
    In<std::size_t> positions;
    Best<T> leaf(In<T> values, std::size_t m) const { return {values[m], positions[m]}; }
};

template <class Test, class Output, class T>
Status run_extremum(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_per_series(
        ctx,
        [&](Out<T> rs, In<T> xs) {
            if (periods == 0) {
                within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                    running_extremum<Test, Output>(ctx, rs, xs, s, e);
                });
                return;
            }
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                if (s >= e) return;
                if (!ctx.skip_nan()) {
                    block_window(ctx, rs, xs, periods, s, e, ExtremeOf<Test, Output, T>{});
                    return;
                }
                block_window_skip_nan(ctx, rs, xs, periods, s, e, [](In<std::size_t> positions) {
                    return ListedExtremeOf<Test, Output, T>{{}, positions};
                });
            });
        },
        r, input);
}

template <class Test, class Output, class T>
Status run_extremum_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return run_period_array(
        ctx, r, input, periods,
        [&](auto... series) { extremum_v_plain<Test, Output>(ctx, series...); },
        [&](auto... series) { extremum_v_skip_nan<Test, Output>(ctx, series...); });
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
