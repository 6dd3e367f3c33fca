// Exponential averages: one smoothing factor per call (ema, dma, sma) or one per position.
//
// Unlike the window kernels these carry their state from the series' first value on, write from
// the start to the very end of the series and leave the positions before the start as they were.

#include <cstdint>
#include <limits>

#include "algo/algo.hpp"
#include "algo/parallel.hpp"

namespace algo {

namespace {

// The warm-up test of FLAG_STRICT. Unsigned on purpose: a warm-up of 0 makes every position a
// warm-up position.
inline bool warming_up(std::size_t i, std::uint64_t warmup)
{
    return i < warmup - 1;
}

// periods + 1 in T. The largest period would wrap to 0 in integer arithmetic; it gets 2^64.
template <class T>
T period_plus_one(std::uint64_t periods)
{
    if (periods == std::numeric_limits<std::uint64_t>::max()) return T(18446744073709551616.0);
    return static_cast<T>(periods + 1);
}

// Runs step(i, state) -> new state over positions start .. end of every series, the state seeded
// with the series' first value. Positions skipped under FLAG_SKIP_NAN keep the state.
template <class T, class Step, class... Params>
void recurse(const Context& ctx, Out<T> r, In<T> input, Step step, In<Params>... params)
{
    for_each_series(
        ctx,
        [&](Out<T> rs, In<T> xs, In<Params>... ps) {
            const std::size_t n = rs.size();
            const bool skip_nan = ctx.skip_nan();
            T state = xs[0];
            for (std::size_t i = ctx.start(n); i < n; ++i) {
                const T x = xs[i];
                if (skip_nan && !is_valid(x)) {
                    rs[i] = nan_v<T>;
                    continue;
                }
                rs[i] = step(i, x, state, ps[i]...);
            }
        },
        r, input, params...);
}

template <class T>
Status ema_impl(const Context& ctx, Out<T> r, In<T> input, T alpha, std::uint64_t warmup)
{
    if (auto error = check_lengths(r, input)) return error;
    if (alpha < 0 || alpha > 1) return Error::invalid_parameter("alpha must be between 0 and 1");
    const T keep = 1 - alpha;
    const bool strict = ctx.strict();
    recurse(ctx, r, input, [&](std::size_t i, T x, T& state) {
        if (strict && warming_up(i, warmup)) {
            state = x;
            return nan_v<T>;
        }
        // A NaN state (after a NaN input) restarts the recursion from the current value.
        const T previous = is_valid(state) ? state : x;
        state = x * alpha + previous * keep;
        return state;
    });
    return ok;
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
    if (auto error = check_lengths(r, input, periods)) return error;
    const bool strict = ctx.strict();
    recurse(
        ctx, r, input,
        [&](std::size_t i, T x, T& state, std::uint64_t p) {
            if (strict && warming_up(i, p)) {
                state = x;
                return nan_v<T>;
            }
            const T alpha = p != 0 ? T(2) / period_plus_one<T>(p) : T(0);
            state = (1 - alpha) * state + alpha * x;
            return state;
        },
        periods);
    return ok;
}

template <class T>
Status ta_dma_v(const Context& ctx, Out<T> r, In<T> input, In<T> weight)
{
    if (auto error = check_lengths(r, input, weight)) return error;
    for (const T w : weight)
        if (w < 0 || w > 1) return Error::invalid_parameter("weight must be between 0 and 1");
    recurse(
        ctx, r, input,
        [](std::size_t, T x, T& state, T w) {
            state = (1 - w) * state + w * x;
            return state;
        },
        weight);
    return ok;
}

template <class T>
Status ta_sma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> ns, std::uint64_t m)
{
    if (auto error = check_lengths(r, input, ns)) return error;
    const bool strict = ctx.strict();
    const T weight_numerator = static_cast<T>(m);
    recurse(
        ctx, r, input,
        [&](std::size_t i, T x, T& state, std::uint64_t n) {
            if (strict && warming_up(i, n)) {
                state = x;
                return nan_v<T>;
            }
            const T w = n != 0 ? weight_numerator / static_cast<T>(n) : T(0);
            state = w * x + (1 - w) * state;
            return state;
        },
        ns);
    return ok;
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
