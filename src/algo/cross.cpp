// Crossing signals: the bars where one series passes another, at once or after a run of bars
// on the other side.

#include <algorithm>
#include <cstdint>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// The two sides of an upward crossing: A below B before it, A not below B at it. Both
// comparisons are false for a pair with a NaN, so such a pair is on neither side.
struct Upward {
    static bool before(double a, double b) { return a < b; }
    static bool after(double a, double b) { return a >= b; }
};
struct Downward {
    static bool before(double a, double b) { return a > b; }
    static bool after(double a, double b) { return a <= b; }
};

inline bool valid_pair(double a, double b)
{
    return is_valid(a) & is_valid(b);
}

// Plain mode compares with the position before, even when it lies before the start. The loop
// has no branch and no carried state, so it runs in vector lanes.
template <class Side>
void cross_plain(Out<Bool> r, In<double> a, In<double> b, std::size_t s, std::size_t e)
{
    if (s == 0 && e > 0) r[0] = false;
    for (std::size_t j = std::max<std::size_t>(s, 1); j < e; ++j)
        r[j] = Side::after(a[j], b[j]) & Side::before(a[j - 1], b[j - 1]);
}

// NaN-skipping mode compares with the last valid pair at or after the start; "none yet" and
// "on the far side" both forbid a signal, so one flag is all the state.
template <class Side>
void cross_skip_nan(Out<Bool> r, In<double> a, In<double> b, std::size_t s, std::size_t e)
{
    bool was_before = false;
    for (std::size_t j = s; j < e; ++j) {
        r[j] = Side::after(a[j], b[j]) & was_before;
        if (valid_pair(a[j], b[j])) was_before = Side::before(a[j], b[j]);
    }
}

// A signal where A crosses after at least n bars on the other side. The count is 64 bits wide
// and never capped. In plain mode a NaN pair breaks the run and up to n bars before the start
// count; in NaN-skipping mode a NaN pair is passed over and nothing before the start counts.
// n = 0 needs no special case: every crossing bar then satisfies c >= n.
template <class Side>
void long_cross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b, std::uint64_t n,
                std::size_t s, std::size_t e)
{
    std::uint64_t c = 0;
    if (ctx.skip_nan()) {
        for (std::size_t j = s; j < e; ++j) {
            const bool after = Side::after(a[j], b[j]);
            r[j] = after & (c >= n);
            c = Side::before(a[j], b[j]) ? c + 1 : after ? 0 : c;
        }
        return;
    }
    for (std::size_t k = n < s ? s - n : 0; k < s; ++k) c = Side::before(a[k], b[k]) ? c + 1 : 0;
    for (std::size_t j = s; j < e; ++j) {
        r[j] = Side::after(a[j], b[j]) & (c >= n);
        c = Side::before(a[j], b[j]) ? c + 1 : 0;
    }
}

template <class Side>
Status cross_entry(const Context& ctx, Out<Bool> r, In<double> a, In<double> b)
{
    return run_per_series(
        ctx,
        [&](Out<Bool> rs, In<double> as, In<double> bs) {
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                if (ctx.skip_nan())
                    cross_skip_nan<Side>(rs, as, bs, s, e);
                else
                    cross_plain<Side>(rs, as, bs, s, e);
            });
        },
        r, a, b);
}

template <class Side>
Status long_cross_entry(const Context& ctx, Out<Bool> r, In<double> a, In<double> b,
                        std::uint64_t n)
{
    return run_per_series(
        ctx,
        [&](Out<Bool> rs, In<double> as, In<double> bs) {
            within_range(ctx, rs, [&](std::size_t s, std::size_t e) {
                long_cross<Side>(ctx, rs, as, bs, n, s, e);
            });
        },
        r, a, b);
}

}  // namespace

Status ta_cross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b)
{
    return cross_entry<Upward>(ctx, r, a, b);
}

Status ta_rcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b)
{
    return cross_entry<Downward>(ctx, r, a, b);
}

Status ta_longcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b, std::uint64_t n)
{
    return long_cross_entry<Upward>(ctx, r, a, b, n);
}

Status ta_rlongcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b, std::uint64_t n)
{
    return long_cross_entry<Downward>(ctx, r, a, b, n);
}

}  // namespace algo
