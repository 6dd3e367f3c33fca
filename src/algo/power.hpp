#pragma once

// Repeated multiplication t <- a·t by a multiplier within a few units of 1, jumped run by run
// with exact integer arithmetic and bit for bit equal to doing every multiplication.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace algo {

template <class T>
using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

// Products of two significands.
using Wide = unsigned __int128;

// How many units of the last place a (positive, not 1) lies from 1, on its side of 1.
template <class T>
Bits<T> units_from_one(T a)
{
    const Bits<T> bits = std::bit_cast<Bits<T>>(a), one = std::bit_cast<Bits<T>>(T(1));
    return a > 1 ? bits - one : one - bits;
}

// Whether jumping runs beats multiplying: a run of equal increments lasts about
// 2^(digits-1)/m² steps for a multiplier m units from 1, so up to this m runs have some twenty
// steps or more, which is about what the integer divisions of one run cost.
template <class T>
bool runs_pay_off(T a)
{
    constexpr int digits = std::numeric_limits<T>::digits;
    return a > T(0.5) && a < 2 && a != 1 && units_from_one(a) <= Bits<T>{1} << (digits - 6) / 2;
}

template <class T>
struct Run {
    std::uint64_t steps;  // multiplications from t that each move the significand by `units`
    Bits<T> units;
};

// Write t = S·u with u the spacing of the floats around t (S the significand, or the count of
// units on the lowest grid, which runs on from the subnormals through the smallest binade) and
// a = 1 ± m·2^-s with s = digits - 1 above 1 and s = digits below. Then a·t = (S ± m·S/2^s)·u,
// so while the result stays on t's grid the new significand is S ± d with d = m·S/2^s rounded
// to nearest, a tie going to the even significand. Rounding is monotone and S moves one way, so
// d keeps its value until m·S crosses the next half-integer multiple of 2^s: the steps before
// that add the same d, as far as the grid lasts.
template <class T>
Run<T> run_from(T a, T t)
{
    using B = Bits<T>;
    constexpr int digits = std::numeric_limits<T>::digits;
    constexpr B lead = B{1} << (digits - 1);  // the smallest normal significand
    constexpr B top = B{1} << digits;         // one past the largest
    const bool up = a > 1;
    const B m = units_from_one(a);
    const int s = up ? digits - 1 : digits;
    const Wide half = Wide{1} << (s - 1);
    const B bits = std::bit_cast<B>(t);
    const bool lowest = bits < 2 * lead;  // subnormal or smallest binade: one grid
    const B sig = lowest ? bits : (bits & (lead - 1)) | lead;
    const Wide product = Wide{m} * sig;
    const B q = static_cast<B>(product >> s);
    const Wide rest = product & ((Wide{1} << s) - 1);
    const B whole = up ? sig + q : sig - q;  // the even one wins a tie
    const B d = q + (rest > half || (rest == half && whole % 2 == 1));
    if (d == 0) return {0, 0};
    // Steps from S ± j·d keep d while m·(S ± j·d) stays strictly short of (2d ± 1)·half; j = 0
    // rounded to d, so it is at that bound at most.
    const Wide bound = up ? (2 * Wide{d} + 1) * half : (2 * Wide{d} - 1) * half;
    const Wide gap = up ? bound - product : product - bound;
    const Wide per_step = Wide{m} * d;
    const Wide run = std::max<Wide>(1, (gap + per_step - 1) / per_step);
    // Results strictly inside the grid keep the exact products on it too.
    const B room = up           ? (top - 1 - sig) / d
                   : lowest     ? std::numeric_limits<B>::max()
                   : sig > lead ? (sig - lead - 1) / d
                                : 0;
    return {static_cast<std::uint64_t>(std::min<Wide>(run, room)), d};
}

// The value after `steps` further multiplications t <- a·t, from t >= 0, for a in (1/2, 2):
// runs are jumped and the step where d changes or the grid ends (where a tie or the next
// binade's spacing comes in) is one real multiplication. So each pass ends one run of equal d,
// and within one grid d takes at most about m + 2 values: the passes number at most about
// (binades + 1)·(m + 3), a few thousand for m of a few units, whatever `steps` is. The walk
// stops early at +inf or where a·t rounds back to t.
template <class T>
T power_by_runs(T a, T t, std::uint64_t steps)
{
    using B = Bits<T>;
    while (steps > 0 && std::isfinite(t)) {
        const Run<T> run = run_from(a, t);
        const std::uint64_t jump = std::min(run.steps, steps);
        const B move = static_cast<B>(jump * run.units);
        const B bits = std::bit_cast<B>(t);
        t = std::bit_cast<T>(a > 1 ? bits + move : bits - move);
        steps -= jump;
        if (steps == 0) break;
        const T next = a * t;
        if (next == t) break;
        t = next;
        --steps;
    }
    return t;
}

}  // namespace algo
