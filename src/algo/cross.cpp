// Crossing signals: the bars where one series passes another, at once or after a run of bars
// on the other side. A falls below B exactly where B rises above A, so the downward signals
// are the upward ones with the series swapped.

#include <algorithm>
#include <cstdint>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algo/algo.hpp"
#include "algo/frames.hpp"

namespace algo {

namespace {

// The two sides of an upward crossing: A below B before it, A not below B at it. Both
// comparisons are false for a pair with a NaN, so such a pair is on neither side.
inline bool below(double a, double b)
{
    return a < b;
}
inline bool not_below(double a, double b)
{
    return a >= b;
}

#if defined(__SSE2__)
// The signals of positions j .. j+1 as two all-ones or all-zero lanes: the same ordered
// comparisons as below() and not_below().
inline __m128d crossed_lanes(const double* a, const double* b, std::size_t j)
{
    return _mm_and_pd(_mm_cmpge_pd(_mm_loadu_pd(a + j), _mm_loadu_pd(b + j)),
                      _mm_cmplt_pd(_mm_loadu_pd(a + j - 1), _mm_loadu_pd(b + j - 1)));
}

// The low 32 bits of each lane of x, then of y: four lanes of 32 bits.
inline __m128i narrow(__m128d x, __m128d y)
{
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(x), _mm_castpd_ps(y), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Positions j .. j+15 from j >= 1 on: the lane masks narrowed to bytes and cut to 0 or 1.
// Compilers for baseline SSE2 do not narrow double comparisons to bytes on their own.
std::size_t cross_plain_lanes(Bool* r, const double* a, const double* b, std::size_t j,
                              std::size_t e)
{
    const __m128i one = _mm_set1_epi8(1);
    for (; j + 16 <= e; j += 16) {
        __m128i words[2];
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t k = j + 8 * half;
            const __m128i low = narrow(crossed_lanes(a, b, k), crossed_lanes(a, b, k + 2));
            const __m128i high = narrow(crossed_lanes(a, b, k + 4), crossed_lanes(a, b, k + 6));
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
void cross_plain(Out<Bool> r, In<double> a, In<double> b, std::size_t s, std::size_t e)
{
    if (s == 0 && e > 0) r[0] = false;
    std::size_t j = std::max<std::size_t>(s, 1);
#if defined(__SSE2__)
    j = cross_plain_lanes(r.data(), a.data(), b.data(), j, e);
#endif
    for (; j < e; ++j) r[j] = not_below(a[j], b[j]) & below(a[j - 1], b[j - 1]);
}

// NaN-skipping mode compares with the last valid pair at or after the start; "none yet" and
// "not below" both forbid a signal, so one flag is all the state.
void cross_skip_nan(Out<Bool> r, In<double> a, In<double> b, std::size_t s, std::size_t e)
{
    bool was_below = false;
    for (std::size_t j = s; j < e; ++j) {
        r[j] = not_below(a[j], b[j]) & was_below;
        if (is_valid(a[j]) & is_valid(b[j])) was_below = below(a[j], b[j]);
    }
}

// A signal where A rises to B after at least n bars below it. The count is 64 bits wide and
// never capped. In plain mode a NaN pair breaks the run and up to n bars before the start
// count; in NaN-skipping mode a NaN pair is passed over and nothing before the start counts.
// n = 0 needs no case of its own: every crossing bar then has c >= n.
void long_cross(bool skip_nan, Out<Bool> r, In<double> a, In<double> b, std::uint64_t n,
                std::size_t s, std::size_t e)
{
    std::uint64_t c = 0;
    if (skip_nan) {
        for (std::size_t j = s; j < e; ++j) {
            const bool rises = not_below(a[j], b[j]);
            r[j] = rises & (c >= n);
            c = below(a[j], b[j]) ? c + 1 : rises ? 0 : c;
        }
        return;
    }
    for (std::size_t k = n < s ? s - n : 0; k < s; ++k) c = below(a[k], b[k]) ? c + 1 : 0;
    for (std::size_t j = s; j < e; ++j) {
        r[j] = not_below(a[j], b[j]) & (c >= n);
        c = below(a[j], b[j]) ? c + 1 : 0;
    }
}

// The lengths are checked in parameter order before the series are swapped.
Status cross_entry(const Context& ctx, Out<Bool> r, In<double> a, In<double> b, bool downward)
{
    return run_in_range(
        ctx,
        [&](Out<Bool> rs, In<double> as, In<double> bs, std::size_t s, std::size_t e) {
            if (downward) std::swap(as, bs);
            if (ctx.skip_nan())
                cross_skip_nan(rs, as, bs, s, e);
            else
                cross_plain(rs, as, bs, s, e);
        },
        r, a, b);
}

Status long_cross_entry(const Context& ctx, Out<Bool> r, In<double> a, In<double> b,
                        std::uint64_t n, bool downward)
{
    return run_in_range(
        ctx,
        [&](Out<Bool> rs, In<double> as, In<double> bs, std::size_t s, std::size_t e) {
            if (downward) std::swap(as, bs);
            long_cross(ctx.skip_nan(), rs, as, bs, n, s, e);
        },
        r, a, b);
}

}  // namespace

Status ta_cross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b)
{
    return cross_entry(ctx, r, a, b, false);
}

Status ta_rcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b)
{
    return cross_entry(ctx, r, a, b, true);
}

Status ta_longcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b, std::uint64_t n)
{
    return long_cross_entry(ctx, r, a, b, n, false);
}

Status ta_rlongcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b, std::uint64_t n)
{
    return long_cross_entry(ctx, r, a, b, n, true);
}

}  // namespace algo
