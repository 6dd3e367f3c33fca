// Exponential averages: one smoothing factor per call (ema, dma, sma) or one per position.
//
// Unlike the window kernels these carry their state from the series' first value on, write from
// the start to the very end of the series and leave the positions before the start as they were.

#include <cstdint>
#include <limits>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/prefetch.hpp"

namespace algo {

namespace {

// periods + 1 in T. The largest period would wrap to 0 in integer arithmetic; it gets 2^64.
template <class T>
T period_plus_one(std::uint64_t periods)
{
    if (periods == std::numeric_limits<std::uint64_t>::max()) return T(18446744073709551616.0);
    return static_cast<T>(periods + 1);
}

// Under FLAG_STRICT a warm-up position gives NaN and restarts the state from its value.
// Unsigned on purpose: a warm-up length of 0 makes every position a warm-up position.
inline bool warming_up(std::size_t i, std::uint64_t warmup)
{
    return i < warmup - 1;
}

// The per-position forms whose warm-up length is their per-position period.
inline constexpr auto period_warmup = [](std::size_t i, std::uint64_t p) {
    return warming_up(i, p);
};

// Runs state = step(x, state, params at i...) from the start to the end of every series, the
// state seeded with the series' first value; warm_up(i, params at i...) selects the FLAG_STRICT
// warm-up positions. Positions skipped under FLAG_SKIP_NAN keep the state.
// check() refuses a parameter once the lengths agree.
template <class T, class Check, class WarmUp, class Step, class... Params>
Status recurse(const Context& ctx, Out<T> r, In<T> input, Check check, WarmUp warm_up, Step step,
               In<Params>... params)
{
    return run_per_series_checked(
        ctx, check,
        [&](Out<T> rs, In<T> xs, In<Params>... ps) {
            const std::size_t n = rs.size();
            const bool skip_nan = ctx.skip_nan();
            const bool strict = ctx.strict();
            T state = xs[0];
            for (std::size_t i = ctx.start(n); i < n; ++i) {
                prefetch_read(xs.data(), i);
                prefetch_write(rs.data(), i);
                const T x = xs[i];
                if (skip_nan && !is_valid(x)) {
                    rs[i] = nan_v<T>;
                } else if (strict && warm_up(i, ps[i]...)) {
                    rs[i] = nan_v<T>;
                    state = x;
                } else {
                    state = step(x, state, ps[i]...);
                    rs[i] = state;
                }
            }
        },
        r, input, params...);
}

template <class T>
Status ema_impl(const Context& ctx, Out<T> r, In<T> input, T alpha, std::uint64_t warmup)
{
    const T keep = 1 - alpha;
    return recurse(
        ctx, r, input,
        [alpha]() -> Status {
            if (alpha < 0 || alpha > 1)
                return Error::invalid_parameter("alpha must be between 0 and 1");
            return ok;
        },
        [warmup](std::size_t i) { return warming_up(i, warmup); },
        [alpha, keep](T x, T state) {
            // A NaN state (after a NaN input) restarts the recursion from the current value.
            // Testing the result first keeps the test off the chain from one state to the next:
            // a NaN state always gives a NaN result.
            const T next = x * alpha + state * keep;
            if (!is_valid(next) && !is_valid(state)) [[unlikely]]
                return x * alpha + x * keep;
            return next;
        });
}

}  // namespace

template <class T>
Status ta_ema(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods)
{
    return ema_impl(ctx, r, input, T(2) / period_plus_one<T>(periods), periods);
}

template <class T>
Status ta_dma(const Context& ctx, Out<T> r, In<T> input, double weight)
{
    return ema_impl(ctx, r, input, static_cast<T>(weight), 0);
}

template <class T>
Status ta_sma(const Context& ctx, Out<T> r, In<T> input, std::uint64_t n, std::uint64_t m)
{
    return ema_impl(ctx, r, input, static_cast<T>(m) / static_cast<T>(n), 0);
}

template <class T>
Status ta_ema_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods)
{
    return recurse(
        ctx, r, input, no_check, period_warmup,
        [](T x, T state, std::uint64_t p) {
            const T alpha = p != 0 ? T(2) / period_plus_one<T>(p) : T(0);
            return (1 - alpha) * state + alpha * x;
        },
        periods);
}

template <class T>
Status ta_dma_v(const Context& ctx, Out<T> r, In<T> input, In<T> weight)
{
    return recurse(
        ctx, r, input,
        [weight]() -> Status {
            for (const T w : weight)
                if (w < 0 || w > 1)
                    return Error::invalid_parameter("weight must be between 0 and 1");
            return ok;
        },
        [](std::size_t, T) { return false; },
        [](T x, T state, T w) { return (1 - w) * state + w * x; }, weight);
}

template <class T>
Status ta_sma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> ns, std::uint64_t m)
{
    const T numerator = static_cast<T>(m);
    return recurse(
        ctx, r, input, no_check, period_warmup,
        [numerator](T x, T state, std::uint64_t n) {
            const T w = n != 0 ? numerator / static_cast<T>(n) : T(0);
            return w * x + (1 - w) * state;
        },
        ns);
}

template Status ta_ema<double>(const Context&, Out<double>, In<double>, std::uint64_t);
template Status ta_ema<float>(const Context&, Out<float>, In<float>, std::uint64_t);
template Status ta_dma<double>(const Context&, Out<double>, In<double>, double);
template Status ta_dma<float>(const Context&, Out<float>, In<float>, double);
template Status ta_sma<double>(const Context&, Out<double>, In<double>, std::uint64_t,
                               std::uint64_t);
template Status ta_sma<float>(const Context&, Out<float>, In<float>, std::uint64_t, std::uint64_t);
template Status ta_ema_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>);
template Status ta_ema_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>);
template Status ta_dma_v<double>(const Context&, Out<double>, In<double>, In<double>);
template Status ta_dma_v<float>(const Context&, Out<float>, In<float>, In<float>);
template Status ta_sma_v<double>(const Context&, Out<double>, In<double>, In<std::uint64_t>,
                                 std::uint64_t);
template Status ta_sma_v<float>(const Context&, Out<float>, In<float>, In<std::uint64_t>,
                                std::uint64_t);

}  // namespace algo
