// Crossing signals: the bars where one series passes another, at once or after a run of bars
// on the other side.

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// The two sides of an upward crossing: A below B before it, A not below B at it. Both
// comparisons are false for a pair with a NaN, so such a pair is on neither side; the lane
// forms are the same ordered comparisons on two pairs at once.
struct Upward {
    static bool before(double a, double b) { return a < b; }
    static bool after(double a, double b) { return a >= b; }
#if defined(__SSE2__)
    static __m128d before(__m128d a, __m128d b)
    {
        return _mm_cmplt_pd(a, b);
    }
    static __m128d after(__m128d a, __m128d b)
    {
        return _mm_cmpge_pd(a, b);
    }
#endif
};
struct Downward {
    static bool before(double a, double b) { return a > b; }
    static bool after(double a, double b) { return a <= b; }
#if defined(__SSE2__)
    static __m128d before(__m128d a, __m128d b)
    {
        return _mm_cmpgt_pd(a, b);
    }
    static __m128d after(__m128d a, __m128d b)
    {
        return _mm_cmple_pd(a, b);
    }
#endif
};

inline bool valid_pair(double a, double b)
{
    return is_valid(a) & is_valid(b);
}

#if defined(__SSE2__)
// The signals of positions j .. j+1 as two all-ones or all-zero lanes.
template <class Side>
__m128d crossed_lanes(const double* a, const double* b, std::size_t j)
{
    return _mm_and_pd(Side::after(_mm_loadu_pd(a + j), _mm_loadu_pd(b + j)),
                      Side::before(_mm_loadu_pd(a + j - 1), _mm_loadu_pd(b + j - 1)));
}

// The low 32 bits of each lane of x, then of y: four lanes of 32 bits.
inline __m128i narrow(__m128d x, __m128d y)
{
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(x), _mm_castpd_ps(y), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Positions j .. j+15 from j >= 1 on: the lane masks narrowed to bytes and cut to 0 or 1.
// Neither SSE2 compilers nor their vectorisers narrow double comparisons to bytes on their own.
template <class Side>
std::size_t cross_plain_lanes(Bool* r, const double* a, const double* b, std::size_t j,
                              std::size_t e)
{
    const __m128i one = _mm_set1_epi8(1);
    for (; j + 16 <= e; j += 16) {
        __m128i words[2];
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t k = j + 8 * half;
            const __m128i low =
                narrow(crossed_lanes<Side>(a, b, k), crossed_lanes<Side>(a, b, k + 2));
            const __m128i high =
                narrow(crossed_lanes<Side>(a, b, k + 4), crossed_lanes<Side>(a, b, k + 6));
            words[half] = _mm_packs_epi32(low, high);
        }
        const __m128i bytes = _mm_and_si128(_mm_packs_epi16(words[0], words[1]), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + j), bytes);
    }
    return j;
}
#endif

// Plain mode compares with the position before, even when it lies before the start. The loop
// has no branch and no carried state, so it runs in vector lanes where the machine has them.
template <class Side>
void cross_plain(Out<Bool> r, In<double> a, In<double> b, std::size_t s, std::size_t e)
{
    if (s == 0 && e > 0) r[0] = false;
    std::size_t j = std::max<std::size_t>(s, 1);
#if defined(__SSE2__)
    j = cross_plain_lanes<Side>(r.data(), a.data(), b.data(), j, e);
#endif
    for (; j < e; ++j) r[j] = Side::after(a[j], b[j]) & Side::before(a[j - 1], b[j - 1]);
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
