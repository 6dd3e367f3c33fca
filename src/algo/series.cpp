// Condition state: bar counts since or along true conditions, window tests of a condition,
// and signals thinned out or stretched backwards.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// The bars since a remembered true condition at or after the start: the latest one
// (barslast) or the first one (barssince).
template <bool Latest, class T>
void bars_since(Out<T> r, In<Bool> c, std::size_t s, std::size_t e)
{
    bool seen = false;
    std::size_t at = 0;
    for (std::size_t i = s; i < e; ++i) {
        const bool now = c[i];
        if (Latest ? now : now && !seen) at = i;
        seen = seen || now;
        // A count below 2^63 converts as signed, in one instruction.
        const T count = static_cast<T>(static_cast<std::int64_t>(i - at));
        r[i] = seen ? count : nan_v<T>;
    }
}

// The run of true conditions ending at each bar. Only the run that reaches the start matters
// before it, so that run is counted backwards rather than the whole prefix forwards. The
// counter is 64 bits wide: no series is long enough to overflow it.
template <class T>
void true_run(Out<T> r, In<Bool> c, std::size_t s, std::size_t e)
{
    std::uint64_t run = 0;
    for (std::size_t k = s; k > 0 && c[k - 1]; --k) ++run;
    for (std::size_t i = s; i < e; ++i) {
        run = (run + 1) & -static_cast<std::uint64_t>(static_cast<bool>(c[i]));  // no branch
        r[i] = static_cast<T>(run);
    }
}

// `all` counts the false conditions of the window and holds when there are none; `any` counts
// the true ones and holds when there is one. Periods 0 is the whole series up to the bar.
template <bool Any>
struct ConditionCount {
    static constexpr NanPolicy nan_policy = NanPolicy::plain_only;
    static constexpr Cumulative cumulative = Cumulative::running_from_series_start;
    In<Bool> x;
    std::uint64_t count = 0;

    bool valid(std::size_t) const { return true; }
    void add(std::size_t i) { count += static_cast<bool>(x[i]) == Any; }
    void remove(std::size_t i) { count -= static_cast<bool>(x[i]) == Any; }
    Bool value(std::uint64_t) const { return Bool{static_cast<std::uint8_t>((count > 0) == Any)}; }
};

template <bool Any>
Status condition_window(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods)
{
    return run_window_series(
        ctx, periods, [](In<Bool> cs) { return ConditionCount<Any>{cs}; }, r, condition);
}

// A true condition passes and silences the next `periods` bars; periods 0 silences the rest of
// the series. The bars before the start run too, so a signal there can silence the start.
void filter_signals(Out<Bool> r, In<Bool> c, std::uint64_t periods, std::size_t s, std::size_t e)
{
    const std::uint64_t silence =
        periods == 0 ? std::numeric_limits<std::uint64_t>::max() : periods;
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < s; ++i) k = k > 0 ? k - 1 : c[i] ? silence : 0;
    for (std::size_t i = s; i < e; ++i) {
        const bool pass = k == 0 && c[i];
        r[i] = pass;
        k = k > 0 ? k - 1 : pass ? silence : 0;
    }
}

// Walks backwards so that each true condition marks itself and the periods - 1 bars before it
// with one counter; conditions from the end on are not looked at.
void stretch_back(Out<Bool> r, In<Bool> c, std::uint64_t periods, std::size_t s, std::size_t e)
{
    std::uint64_t k = 0;
    for (std::size_t i = e; i > s; --i) {
        if (c[i - 1]) k = std::max(k, periods);
        r[i - 1] = k > 0;
        if (k > 0) --k;
    }
}

}  // namespace

template <class T>
Status ta_barslast(const Context& ctx, Out<T> r, In<Bool> input)
{
    return run_in_range(ctx, bars_since<true, T>, r, input);
}

template <class T>
Status ta_barssince(const Context& ctx, Out<T> r, In<Bool> input)
{
    return run_in_range(ctx, bars_since<false, T>, r, input);
}

template <class T>
Status ta_last(const Context& ctx, Out<T> r, In<Bool> condition)
{
    return run_in_range(ctx, true_run<T>, r, condition);
}

Status ta_all(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods)
{
    return condition_window<false>(ctx, r, condition, periods);
}

Status ta_any(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods)
{
    return condition_window<true>(ctx, r, condition, periods);
}

Status ta_filter(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods)
{
    return run_in_range(
        ctx,
        [&](Out<Bool> rs, In<Bool> cs, std::size_t s, std::size_t e) {
            filter_signals(rs, cs, periods, s, e);
        },
        r, condition);
}

// Periods 0 marks nothing: the walk then leaves every position, of every series, false.
Status ta_backset(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods)
{
    return run_in_range(
        ctx,
        [&](Out<Bool> rs, In<Bool> cs, std::size_t s, std::size_t e) {
            stretch_back(rs, cs, periods, s, e);
        },
        r, condition);
}

template Status ta_barslast<double>(const Context&, Out<double>, In<Bool>);
template Status ta_barslast<float>(const Context&, Out<float>, In<Bool>);
template Status ta_barssince<double>(const Context&, Out<double>, In<Bool>);
template Status ta_barssince<float>(const Context&, Out<float>, In<Bool>);
template Status ta_last<double>(const Context&, Out<double>, In<Bool>);
template Status ta_last<float>(const Context&, Out<float>, In<Bool>);

}  // namespace algo
