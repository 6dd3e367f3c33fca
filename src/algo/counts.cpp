// Window counts: true conditions in a fixed or per-position window, NaN values in a window.

#include <cstdint>
#include <vector>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// A count below 2^63 converts as signed, in one instruction; no series is longer.
template <class T>
T count_as(std::uint64_t count)
{
    return static_cast<T>(static_cast<std::int64_t>(count));
}

// Periods 0 counts the conditions from the start on.
template <class T>
struct TrueCount {
    static constexpr NanPolicy nan_policy = NanPolicy::plain_only;
    static constexpr Cumulative cumulative = Cumulative::running;
    In<Bool> x;
    std::uint64_t count = 0;

    bool valid(std::size_t) const { return true; }
    void add(std::size_t i) { count += static_cast<bool>(x[i]); }
    void remove(std::size_t i) { count -= static_cast<bool>(x[i]); }
    T value(std::uint64_t) const { return count_as<T>(count); }
};

// A NaN is a value to count here, not a gap. Periods 0 is the empty window: every position
// counts 0, except under FLAG_STRICT, where an empty window is never complete.
template <class T>
struct NanCount {
    static constexpr NanPolicy nan_policy = NanPolicy::plain_only;
    static constexpr std::uint64_t min_count = 0;
    In<T> x;
    std::uint64_t count = 0;

    bool valid(std::size_t) const { return true; }
    void add(std::size_t i) { count += !is_valid(x[i]); }
    void remove(std::size_t i) { count -= !is_valid(x[i]); }
    T value(std::uint64_t) const { return count_as<T>(count); }
};

// Each window's count is a difference of prefix counts from the series start, so every window
// length costs the same; periods 0 reaches back to the series start.
template <class T>
void count_in_windows(const Context& ctx, Out<T> r, In<Bool> c, In<std::uint64_t> periods,
                      std::size_t s, std::size_t e)
{
    std::vector<std::uint64_t> before(e + 1);
    before[0] = 0;
    for (std::size_t k = 0; k < e; ++k) before[k + 1] = before[k] + static_cast<bool>(c[k]);
    for (std::size_t i = s; i < e; ++i) {
        const std::uint64_t h = periods[i];
        const bool partial = h > i + 1;  // the window would begin before the series
        if (h != 0 && partial && ctx.strict()) {
            r[i] = nan_v<T>;
            continue;
        }
        const std::size_t first = h == 0 || partial ? 0 : i + 1 - h;
        r[i] = count_as<T>(before[i + 1] - before[first]);
    }
}

}  // namespace

template <class T>
Status ta_count(const Context& ctx, Out<T> r, In<Bool> input, std::uint64_t periods)
{
    return run_window_series(ctx, periods, [](In<Bool> cs) { return TrueCount<T>{cs}; }, r, input);
}

template <class T>
Status ta_count_v(const Context& ctx, Out<T> r, In<Bool> input, In<std::uint64_t> periods)
{
    // FLAG_SKIP_NAN has nothing to skip among conditions: both modes count the same windows.
    auto count = [&](auto... series) { count_in_windows(ctx, series...); };
    return run_period_array(ctx, r, input, periods, count, count);
}

template <class T>
Status ta_count_nans(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return run_window_series(ctx, periods, [](In<T> xs) { return NanCount<T>{xs}; }, r, input);
}

template Status ta_count<double>(const Context&, Out<double>, In<Bool>, std::uint64_t);
template Status ta_count<float>(const Context&, Out<float>, In<Bool>, std::uint64_t);
template Status ta_count_v<double>(const Context&, Out<double>, In<Bool>, In<std::uint64_t>);
template Status ta_count_v<float>(const Context&, Out<float>, In<Bool>, In<std::uint64_t>);
template Status ta_count_nans<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_count_nans<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
