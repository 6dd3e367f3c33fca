"""Window variance, deviation, z-score, skewness, kurtosis and central moment."""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES, set_context
from reference import SKIP_NAN, STRICT, Ctx, per_series, run_window

NAN = np.nan
U64_MAX = 2**64 - 1


def call(name, x, periods, *extra, dtype=np.float64):
    x = np.asarray(x, dtype=dtype)
    r = np.full_like(x, 7.0)
    getattr(_algo, name)(r, x, periods, *extra)
    return r


# ------------------------------------------------------------------ reference


def literal_power(d, k):
    """d^k as k-1 successive multiplications t <- d*t. The magnitude is monotone, so once it
    stops changing only the sign still alternates."""
    if k < 2:
        return d
    t = d
    for _ in range(k - 1):
        nxt = d * t
        if abs(nxt) == abs(t) or nxt != nxt:
            return -abs(nxt) if d < 0 and k % 2 else abs(nxt)
        t = nxt
    return t


class Sums:
    """Running sums of x^1 .. x^4 in the tested width, plus the window's values in order."""

    def __init__(self, dtype, k=None):
        self.t = dtype
        self.k = k
        self.s = [dtype(0)] * 5
        self.values = []

    def add(self, v):
        sq = v * v
        for j, term in enumerate((v, sq, v * sq, sq * sq), 1):
            self.s[j] = term + self.s[j]
        self.values.append(v)

    def remove(self, v):
        sq = v * v
        for j, term in enumerate((v, sq, v * sq, sq * sq), 1):
            self.s[j] = self.s[j] - term
        self.values.pop(0)

    def variance(self, n):
        s1, s2 = self.s[1], self.s[2]
        return (s2 - s1 * s1 / n) / (n - self.t(1))


def ref_var(acc, n):
    v = acc.variance(n)
    return acc.t(0) if v < 0 else v


def ref_stddev(acc, n):
    v = acc.variance(n)
    return acc.t(0) if v < 0 else np.sqrt(v)


def ref_zscore(acc, n):
    v = acc.variance(n)
    if v < 0 or abs(v) < np.finfo(acc.t).eps:
        return acc.t(0)
    return (acc.values[-1] - acc.s[1] / n) / np.sqrt(v)


def ref_skewness(acc, n):
    t, (_, s1, s2, s3, _) = acc.t, acc.s
    m = s1 / n
    v = (s2 - m * (m * n)) / (n - t(1))
    if abs(v) < np.finfo(t).eps:
        return t(0)
    sd = np.sqrt(v)
    m3 = m * (m * (m * (t(2) * n))) + (s3 - (m * t(3)) * s2)
    return (n / ((n - t(1)) * (n - t(2)))) * (m3 / (sd * (sd * sd)))


def ref_kurtosis(acc, n):
    t, (_, s1, s2, s3, s4) = acc.t, acc.s
    m = s1 / n
    m2 = m * m
    v = (s2 - m2 * n) / (n - t(1))
    if abs(v) < np.finfo(t).eps:
        return t(0)
    m4 = ((s4 - (m * t(4)) * s3) + s2 * (m2 * t(6))) - (m2 * m2) * (t(3) * n)
    a = ((n + t(1)) * n) / (((n - t(1)) * (n - t(2))) * (n - t(3)))
    b = ((n - t(1)) * t(3) * (n - t(1))) / ((n - t(2)) * (n - t(3)))
    return a * (m4 / (v * v)) - b


def ref_moment(acc, n):
    mean = acc.s[1] / n
    total = acc.t(0)
    for v in acc.values:
        total = total + literal_power(v - mean, acc.k)
    return total / n


REFERENCE = {  # name: (value, least window count)
    "var": (ref_var, 2),
    "stddev": (ref_stddev, 2),
    "zscore": (ref_zscore, 2),
    "skewness": (ref_skewness, 3),
    "kurtosis": (ref_kurtosis, 4),
    "moment": (ref_moment, 2),
}
NAMES = list(REFERENCE)


def reference(name, ctx, x, periods, k=None):
    value, min_count = REFERENCE[name]
    out = np.empty_like(x)

    def kernel(ctx, rs, xs):
        class Acc(Sums):
            def value(self, count):
                return value(self, self.t(count))

        run_window(ctx, rs, xs, periods, Acc(x.dtype.type, k), min_count, full_in_plain=True)

    per_series(ctx, kernel, out, x)
    return out


# ------------------------------------------------------------ worked examples

EXAMPLES = [  # name, input, periods, extra args, expected, digits (None: exact; 0: exact in 64)
    ("var", [1, 2, 3, 4], 3, (), [NAN, NAN, 1, 1], None),
    ("stddev", [1, 2, 3, 4], 3, (), [NAN, NAN, 1, 1], None),
    ("zscore", [1, 2, 3, 4], 3, (), [NAN, NAN, 1, 1], None),
    ("skewness", [1, 2, 4], 3, (), [NAN, NAN, 0.935219529583], 12),
    ("moment", [1, 2, 4], 3, (2,), [NAN, NAN, 1.5555555555555554], 0),
    ("moment", [1, 2, 4], 3, (3,), [NAN, NAN, 0.74074074074], 11),
    ("moment", [1, 2, 4], 3, (0,), [NAN, NAN, 0.0], 15),
    ("kurtosis", [1, 2, 3, 4], 4, (), [NAN, NAN, NAN, -1.2], 12),
    ("var", [5] * 4, 3, (), [NAN, NAN, 0, 0], None),
    ("stddev", [5] * 4, 3, (), [NAN, NAN, 0, 0], None),
    ("zscore", [5] * 4, 3, (), [NAN, NAN, 0, 0], None),
    ("skewness", [5] * 4, 3, (), [NAN, NAN, 0, 0], None),
    ("kurtosis", [5] * 5, 4, (), [NAN, NAN, NAN, 0, 0], None),
]


@pytest.mark.parametrize("name, x, periods, extra, expected, digits", EXAMPLES)
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_worked_examples(name, x, periods, extra, expected, digits, dtype):
    r = call(name, x, periods, *extra, dtype=dtype)
    assert r.dtype == dtype
    if digits is None:
        np.testing.assert_array_equal(r, expected)
    else:
        tol = (10.0**-digits if digits else 0.0) if dtype == np.float64 else 1e-5
        np.testing.assert_allclose(r, expected, rtol=tol, atol=tol)


@pytest.mark.parametrize("value, var", [(0.1, 0.0), (0.7, 1.1102230246251565e-16)])
def test_rounding_noise_in_the_variance(value, var):
    # Three equal values leave Q - S*S/n at -1.7e-18 (0.1) and at +1.1e-16, below epsilon (0.7).
    x = [value] * 3
    assert call("var", x, 3)[2] == var
    assert call("stddev", x, 3)[2] == math.sqrt(var)
    assert call("zscore", x, 3)[2] == 0


@pytest.mark.parametrize("name, short", [("var", 1), ("stddev", 1), ("zscore", 1),
                                         ("skewness", 2), ("kurtosis", 3), ("moment", 1)])
@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, SKIP_NAN | STRICT])
def test_windows_too_short_for_the_statistic_give_nothing(name, short, flags):
    set_context(flags=flags)
    extra = (2,) if name == "moment" else ()
    for periods in range(short + 1):
        assert np.isnan(call(name, np.arange(12.0) ** 1.5, periods, *extra)).all()


def test_zscore_scores_the_current_value_of_a_growing_window():
    set_context(flags=SKIP_NAN)
    r = call("zscore", [2, NAN, 4, 9], 5)
    assert np.isnan(r[:2]).all()
    assert r[2:] == pytest.approx([1 / math.sqrt(2), 4 / math.sqrt(13)])


def test_an_infinity_poisons_the_series_after_it_leaves():
    r = call("var", [1, 2, math.inf, 3, 4, 5, 6], 2)
    assert r[1] == 0.5
    assert np.isnan(r[2:]).all()


# ---------------------------------------------------------- property tests

POOL = [NAN, math.inf, -math.inf, 0.0, 1.0, 2.0, 5.0, 5.0, -1.5, 0.1, 3.25, 1e3]
values = st.one_of(st.just(NAN), st.sampled_from(POOL), st.floats(-100, 100))


@pytest.mark.parametrize("name", NAMES)
@settings(max_examples=250, deadline=None)
@given(
    data=st.lists(values, max_size=28),
    periods=st.one_of(st.integers(0, 7), st.just(U64_MAX)),
    k=st.sampled_from([0, 1, 2, 3, 4, 7]),
    start=st.integers(-9, 9),
    end=st.integers(-9, 9),
    groups=st.integers(0, 4),
    flags=st.integers(0, 3),
    dtype=st.sampled_from(FLOAT_TYPES),
)
def test_matches_reference(name, data, periods, k, start, end, groups, flags, dtype):
    ctx = Ctx(start, end, groups, flags)
    ctx.apply(_algo)
    x = np.array(data, dtype=dtype)
    extra = (k,) if name == "moment" else ()
    expected = reference(name, ctx, x, periods, *extra)
    np.testing.assert_array_equal(call(name, x, periods, *extra, dtype=dtype), expected)


GAPPY = [1.0, NAN, 2.0, 3.5, NAN, NAN, 5.0, 0.5, NAN, 4.0, -2.0, 7.25, NAN, 1.0, 3.0, -0.5]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("flags", [0, SKIP_NAN, SKIP_NAN | STRICT])
@pytest.mark.parametrize("start", [0, 5])
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_windows_with_gaps(name, flags, start, dtype):
    ctx = Ctx(start=start, flags=flags)
    ctx.apply(_algo)
    x = np.array(GAPPY, dtype=dtype)
    extra = (3,) if name == "moment" else ()
    for periods in (4, 5):
        expected = reference(name, ctx, x, periods, *extra)
        np.testing.assert_array_equal(call(name, x, periods, *extra, dtype=dtype), expected)


# ------------------------------------------------------------- moment, huge k

PAIRS = [(0.3, 0.6), (0.2, 0.99), (0.7, 0.95), (0.4, 1.01), (0.9, 3.0), (0.5, 2.0), (0.25, 1.0)]


@pytest.mark.parametrize("k", [U64_MAX, U64_MAX - 1, 2**33 + 1, 12_345, 1500, 1001, 1000, 40])
@pytest.mark.parametrize("a, b", PAIRS)
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_moment_of_huge_order_equals_repeated_multiplication(a, b, k, dtype):
    # Powers of deviations of both signs that settle to 0, infinity or a fixed subnormal, or are
    # still on their way at the smaller orders.
    x = np.array([-b, a, 0.0, -a, b], dtype=dtype)
    ctx = Ctx(start=-2)
    ctx.apply(_algo)
    expected = reference("moment", ctx, x, 3, k)
    np.testing.assert_array_equal(call("moment", x, 3, k, dtype=dtype), expected)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_moment_just_below_one_walks_down_one_value_per_step(dtype):
    a = np.nextafter(dtype(1), dtype(0))
    x = np.array([a, -a], dtype=dtype)
    mean_zero = call("moment", x, 2, U64_MAX - 1, dtype=dtype)
    assert mean_zero[1] == np.finfo(dtype).tiny  # the smallest normal value is fixed
    r = call("moment", x, 2, 1001, dtype=dtype)
    assert r[1] == 0
    even = call("moment", x, 2, 1002, dtype=dtype)
    bits = np.array([a]).view(np.uint64 if dtype == np.float64 else np.uint32)
    assert even[1] == (bits - 1001).view(dtype)[0]


# ------------------------------------------------ moment, deviations a few units from 1

# digits, exponent of the smallest subnormal, exponent of the overflow threshold
FORMATS = {np.float64: (53, -1074, 1024), np.float32: (24, -149, 128)}


def rounded(n, e, dtype):
    """n * 2**e (integer n >= 0) rounded to nearest, ties to even, as (significand, exponent) on
    the dtype's grid, or None past its largest value."""
    digits, lowest, top = FORMATS[dtype]
    q = max(n.bit_length() + e - digits, lowest)
    if q <= e:
        sig = n << (e - q)
    else:
        sig, rest, half = n >> (q - e), n & ((1 << (q - e)) - 1), 1 << (q - e - 1)
        sig += rest > half or (rest == half and sig & 1)
    if sig >> digits:
        sig, q = sig >> 1, q + 1
    return None if sig.bit_length() + q > top else (sig, q)


def power_run_by_run(a, k):
    """a**k (a > 0 near 1) by k-1 exactly rounded multiplications, in integers. Rounding is
    monotone, so the steps that add the same units on one grid form a prefix, found by bisection."""
    dtype = type(a)
    digits, lowest, _ = FORMATS[dtype]
    frac, exp = math.frexp(float(a))
    mult = (int(frac * 2**digits), exp - digits)

    def times_a(s, q):
        return rounded(mult[0] * s, mult[1] + q, dtype)

    t, left = mult, k - 1
    while left:
        nxt = times_a(*t)
        if nxt is None or nxt == t:
            return dtype(math.inf if nxt is None else math.ldexp(*t))
        if nxt[1] != t[1]:
            t, left = nxt, left - 1
            continue
        (s, q), d = t, nxt[0] - t[0]
        floor = 0 if q == lowest else 1 << (digits - 1)
        lo, hi = 1, min(left, ((1 << digits) - 1 - s) // d if d > 0 else (s - floor) // -d)
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if times_a(s + (mid - 1) * d, q) == (s + mid * d, q):
                lo = mid
            else:
                hi = mid - 1
        t, left = (s + lo * d, q), left - lo
    return dtype(math.ldexp(*t))


def near_one(dtype, units):
    """1 + units ulps above 1 (units > 0) or |units| ulps below."""
    bits = np.array([1], dtype).view(np.uint64 if dtype == np.float64 else np.uint32)
    return (bits + units if units > 0 else bits - -units).view(dtype)[0]


def moment_power(a, k):
    """a**k as moment computes it, read back exactly: above 1 the other deviations' powers are
    0 (k > 1100) and the sum divides by 4; below 1 the deviations are -a and a (k even)."""
    dtype = type(a)
    if a > 1:
        return call("moment", [a, -0.5, -0.5, 1 - a], 4, k, dtype=dtype)[-1] * 4
    return call("moment", [-a, a], 2, k, dtype=dtype)[-1]


# Multipliers a few ulps from 1 on both sides, and ones far enough out for many increment changes
# in a short walk (2**17 ulps meets a tie at its first change; 2**9 in float32 walks to the end).
WALKS = [(np.float64, 1, 10**6), (np.float64, -3, 10**6), (np.float64, 2**17, 2 * 10**6),
         (np.float64, -(2**17), 2 * 10**6), (np.float32, 1, 3 * 2**21 + 9),
         (np.float32, -2, 3 * 2**21 + 9), (np.float32, 2**9, 16 * 10**5),
         (np.float32, -(2**9), 35 * 10**5)]


@pytest.mark.parametrize("dtype, units, steps", WALKS)
def test_moment_near_one_equals_the_walk_around_every_change_of_step(dtype, units, steps):
    a = near_one(dtype, units)
    with np.errstate(over="ignore"):
        powers = np.multiply.accumulate(np.full(steps, a, dtype))  # powers[k - 1] = a**k
    assert powers[4999] == literal_power(a, 5000)
    step = np.diff(powers.view(np.uint64 if dtype == np.float64 else np.uint32).astype(np.int64))
    changes = np.flatnonzero(np.diff(step))  # the step from order c + 2 on differs
    picked = changes[np.linspace(0, len(changes) - 1, min(len(changes), 40)).astype(int)]
    orders = {k for c in picked for k in range(c + 1, c + 5)} | {steps // 3, steps}
    for k in sorted(orders):
        if k > steps or (k <= 1100 if units > 0 else k % 2):  # not read back exactly
            continue
        assert moment_power(a, k) == powers[k - 1], k
        if abs(units) <= 3:
            assert power_run_by_run(a, k) == powers[k - 1], k


def test_moment_near_one_jumps_to_huge_orders():
    x = [0, 2 + 2**-51]  # deviations -a and a, a = 1 + 2**-52
    assert call("moment", x, 2, 2**40)[1] == 1 + 2**-12  # one ulp per step up to 1.5
    assert np.isnan(call("moment", x, 2, U64_MAX)[1])  # -inf + inf
    # Each binade takes 2**51 steps of one ulp and 2**50 of two (the tie at 1.5 rounds up).
    up = near_one(np.float64, 1)
    overflow = 1024 * 3 * 2**50
    expected = {2**40: 1 + 2**-12, overflow - 1: np.nextafter(np.finfo(float).max, 0),
                overflow: math.inf}
    # Below 1 (a = 1 - 2**-52) the tie at 1.5 rounds to two ulps and each binade takes one step
    # less; the smallest binade walks on one ulp at a time to 2**51 subnormals, which stay put.
    down = near_one(np.float64, -2)
    settled = 1022 * (3 * 2**50 - 1) + 2**51
    tiny = 2**-1074
    expected_down = {2**40: 1 - 2**-12, settled - 2: 2**-1023 + 2 * tiny, settled: 2**-1023,
                     2**62: 2**-1023}
    for a, table in ((up, expected), (down, expected_down)):
        for k, value in table.items():
            assert power_run_by_run(a, k) == value, k
            assert moment_power(a, k) == value, k


# ------------------------------------------------------------ errors, forms


def test_moment_order_is_an_unsigned_integer():
    r, x = np.empty(4), np.ones(4)
    with pytest.raises(OverflowError):
        _algo.moment(r, x, 2, -1)
    with pytest.raises(TypeError, match="^argument 'k':"):
        _algo.moment(r, x, 2, 2.0)
    _algo.moment(r=r, input=x, periods=2, k=U64_MAX)


def test_signatures_and_docstrings():
    assert _algo.moment.__text_signature__ == "(r, input, periods, k)"
    assert _algo.var.__doc__ == "Calculate Variance over a moving window"
