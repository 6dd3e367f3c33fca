"""Regression on time (slope, intercept, corr), two-series statistics (cov, corr2, regbeta,
regresi) and return measures (alpha, beta, sharpe).

Their binding messages and list forms are checked over the catalog in test_patterns.py.
"""

import math
import os
import signal
import threading
import time

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES, set_context
from reference import (
    SKIP_NAN,
    STRICT,
    Ctx,
    assert_identical,
    end_index,
    first_index,
    per_series,
)

NAN = math.nan
U64_MAX = 2**64 - 1
HUGE = (U64_MAX, 2**63, 2**32 + 1)

TIME = ("slope", "intercept", "corr")
PAIR = ("cov", "corr2", "regbeta", "regresi")
RETURNS = ("alpha", "beta", "sharpe")
TWO_INPUTS = set(PAIR) | {"alpha", "beta"}


def call(name, *inputs, periods, dtype=np.float64):
    """name(r, *inputs, periods) on a fresh r prefilled with 7, so unwritten positions show."""
    inputs = [np.asarray(x, dtype=dtype) for x in inputs]
    r = np.full_like(inputs[0], 7.0)
    getattr(_algo, name)(r, *inputs, periods)
    return r


def valid(v):
    return not math.isnan(v)


# ------------------------------------------------------------------ reference
# Literal transcriptions of the rules, in numpy scalars of the tested width.


def time_axis(T, count):
    n = T(count)
    d = (n - T(1)) * n
    half = T(0.5) * d
    m = (d * (T(2) * n - T(1))) / T(6)
    return n, half, m, m * n - half * half


def ref_slope(T, s, w, q, count):
    n, half, m, k = time_axis(T, count)
    return NAN if k == 0 else ((w - s) * n - s * half) / k


def ref_intercept(T, s, w, q, count):
    n, half, m, k = time_axis(T, count)
    return NAN if k == 0 else (s * m - half * (w - s)) / k


def ref_corr(T, s, w, q, count):
    n, half, m, k = time_axis(T, count)
    g = k * (q * n - s * s)
    return ((w - s) * n - half * s) / np.sqrt(g) if g > 0 else NAN


def regression_kernel(formula, p):
    def kernel(ctx, out, y):
        T = out.dtype.type
        s, e = first_index(ctx, len(y)), end_index(ctx, len(y))
        out[:] = NAN
        S = W = Q = T(0)
        if not ctx.skip_nan:
            nans = 0
            w = min(s, p)
            for k in range(1, w + 1):
                v = y[s - w + k - 1]
                if valid(v):
                    S, Q, W = S + v, Q + v * v, W + v * T(k)
                else:
                    nans += 1
            bars = w
            for i in range(s, e):
                k = bars + 1
                if valid(y[i]):
                    S, Q, W = S + y[i], Q + y[i] * y[i], W + y[i] * T(k)
                else:
                    nans += 1
                if k > p:
                    W = W - S
                    old = y[i - p]
                    if valid(old):
                        S, Q = S - old, Q - old * old
                    else:
                        nans -= 1
                else:
                    bars = k
                if bars == p and nans == 0:
                    out[i] = formula(T, S, W, Q, p)
        else:
            c, m, f = 0, 0, s
            for j in range(s, e):
                c += valid(y[j])
                moved = []
                while c > p:
                    if valid(y[f]):
                        c -= 1
                        moved.append(y[f])
                    f += 1
                while f <= j and not valid(y[f]):
                    f += 1
                for v in moved:
                    W, S, Q, m = W - S, S - v, Q - v * v, m - 1
                if valid(y[j]):
                    n = m + 1
                    S, Q, W, m = S + y[j], Q + y[j] * y[j], W + y[j] * T(n), n
                    if n >= 2 and (not ctx.strict or (n == p and j + 1 - f == n)):
                        out[j] = formula(T, S, W, Q, n)

    return kernel


class PairSums:
    def __init__(self, T):
        self.T = T
        self.sx = self.sy = self.sxy = self.sxx = self.syy = T(0)

    def add(self, a, b):
        self.sx, self.sy, self.sxy = self.sx + a, self.sy + b, self.sxy + a * b
        self.sxx, self.syy = self.sxx + a * a, self.syy + b * b

    def remove(self, a, b):
        self.sx, self.sy, self.sxy = self.sx - a, self.sy - b, self.sxy - a * b
        self.sxx, self.syy = self.sxx - a * a, self.syy - b * b


def ref_cov(z, n, a, b):
    return (z.sxy - z.sy * z.sx / n) / (n - z.T(1))


def ref_corr2(z, n, a, b):
    vx = z.sxx - z.sx * z.sx / n
    vy = z.syy - z.sy * z.sy / n
    d = np.sqrt((z.T(0) if vx < 0 else vx) * (z.T(0) if vy < 0 else vy))
    return (z.sxy - z.sx * z.sy / n) / d if d > np.finfo(z.T).eps else NAN


def ref_regbeta(z, n, a, b):
    dx = z.sxx - z.sx * z.sx / n
    return (z.sxy - z.sy * z.sx / n) / dx if abs(dx) > np.finfo(z.T).eps else NAN


def ref_regresi(z, n, x, y):
    dx = z.sxx - z.sx * z.sx / n
    if not abs(dx) > np.finfo(z.T).eps:
        return NAN
    return (y - z.sy / n) - ((z.sxy - z.sx * z.sy / n) / dx) * (x - z.sx / n)


def plain_pair_window(z, x, y, ok, s, e, p):
    """The plain window of pairs: warms z up on the p positions before s, then for each i in
    s .. e-1 adds pair i and takes out pair i - p, yielding i and the invalid pairs in the
    window."""
    bad = 0
    for k in range(max(0, s - p), s):
        if ok[k]:
            z.add(x[k], y[k])
        else:
            bad += 1
    for i in range(s, e):
        if ok[i]:
            z.add(x[i], y[i])
        else:
            bad += 1
        if i >= p:
            if ok[i - p]:
                z.remove(x[i - p], y[i - p])
            else:
                bad -= 1
        yield i, bad


def pair_kernel(formula, p):
    """kernel(ctx, out, x, y): x the regressor, y the dependent series."""

    def kernel(ctx, out, x, y):
        T = out.dtype.type
        s, e = first_index(ctx, len(x)), end_index(ctx, len(x))
        out[:] = NAN
        ok = [valid(a) and valid(b) for a, b in zip(x, y)]
        z = PairSums(T)
        if not ctx.skip_nan:
            for i, bad in plain_pair_window(z, x, y, ok, s, e, p):
                if ok[i] and bad == 0 and i >= p - 1 and p >= 2:
                    out[i] = formula(z, T(p), x[i], y[i])
        else:
            c, f = 0, s
            for j in range(s, e):
                if ok[j]:
                    z.add(x[j], y[j])
                    c += 1
                while c > p:
                    if ok[f]:
                        z.remove(x[f], y[f])
                        c -= 1
                    f += 1
                while f < j and not ok[f]:
                    f += 1
                if ok[j] and c >= 2 and (not ctx.strict or (c == p and j + 1 - f == p)):
                    out[j] = formula(z, T(c), x[j], y[j])

    return kernel


def ref_beta(z, m):
    d = z.sxx * m - z.sx * z.sx
    return NAN if d == 0 else (z.sxy * m - z.sx * z.sy) / d


def ref_alpha(z, m):
    d = z.sxx * m - z.sx * z.sx
    if d == 0:
        return NAN
    b = (z.sxy * m - z.sx * z.sy) / d
    return (z.sy - b * z.sx) / m


def ref_sharpe(z, m):
    mean = z.sx / m
    v = z.sxx / m - mean * mean
    return NAN if v <= 0 else mean / np.sqrt(v)


def returns_kernel(formula, p):
    """kernel(ctx, out, x, y): x the benchmark (or the returns, for sharpe, with y = x)."""

    def kernel(ctx, out, x, y):
        T = out.dtype.type
        s, e = first_index(ctx, len(x)), end_index(ctx, len(x))
        out[:] = NAN
        ok = [valid(a) and valid(b) for a, b in zip(x, y)]
        if not ctx.skip_nan:
            z = PairSums(T)
            for i, bad in plain_pair_window(z, x, y, ok, s, e, p):
                m = min(i + 1, p)
                if ok[i] and bad == 0 and (not ctx.strict or i >= p - 1) and m >= 2:
                    out[i] = formula(z, T(m))
        else:
            for i in range(s, e):
                z, m, gap, k = PairSums(T), 0, False, i
                while True:  # walk back
                    if ok[k]:
                        z.add(x[k], y[k])
                        m += 1
                    else:
                        gap = True
                    if m == p or k == 0:
                        break
                    k -= 1
                if ok[i] and m >= 2 and (not ctx.strict or (m == p and not gap)):
                    out[i] = formula(z, T(m))

    return kernel


def reference(name, ctx, inputs, periods):
    with np.errstate(all="ignore"):
        return _reference(name, ctx, inputs, periods)


def _reference(name, ctx, inputs, periods):
    out = np.empty_like(inputs[0])
    if name in TIME:
        formula = {"slope": ref_slope, "intercept": ref_intercept, "corr": ref_corr}[name]
        per_series(ctx, regression_kernel(formula, periods), out, inputs[0])
    elif name in PAIR:
        formula = globals()["ref_" + name]
        x, y = inputs if name in ("cov", "corr2") else inputs[::-1]
        per_series(ctx, pair_kernel(formula, periods), out, x, y)
    else:
        formula = globals()["ref_" + name]
        x, y = (inputs[0], inputs[0]) if name == "sharpe" else inputs[::-1]
        per_series(ctx, returns_kernel(formula, periods), out, x, y)
    return out


# ------------------------------------------------------------ worked examples

EXAMPLES = [  # name, inputs, periods, flags, expected
    ("slope", ([1, 2, 4],), 3, 0, [NAN, NAN, 1.5]),
    ("intercept", ([1, 2, 4],), 3, 0, [NAN, NAN, 0.8333333333333334]),
    ("corr", ([1, 2, 4],), 3, 0, [NAN, NAN, 0.9819805060619657]),
    ("cov", ([1, 2, 3], [2, 4, 7]), 3, 0, [NAN, NAN, 2.5]),
    ("corr2", ([1, 2, 3], [2, 4, 7]), 3, 0, [NAN, NAN, 0.993399267799]),
    ("regbeta", ([2, 4, 7], [1, 2, 3]), 3, 0, [NAN, NAN, 2.5]),
    ("regresi", ([2, 4, 7], [1, 2, 3]), 3, 0, [NAN, NAN, 0.166666666667]),
    ("beta", ([1, 2, 4], [1, 2, 3]), 3, 0, [NAN, 1, 1.5]),
    ("alpha", ([1, 2, 4], [1, 2, 3]), 3, 0, [NAN, 0, -0.6666666666666666]),
    ("sharpe", ([1, 2, 4],), 3, 0, [NAN, 3, 1.8708286933869716]),
    ("beta", ([1, 2, 4], [1, 2, 3]), 3, STRICT, [NAN, NAN, 1.5]),
    ("alpha", ([1, 2, 4], [1, 2, 3]), 3, STRICT, [NAN, NAN, -0.6666666666666666]),
    ("sharpe", ([1, 2, 4],), 3, STRICT, [NAN, NAN, 1.8708286933869716]),
]


@pytest.mark.parametrize("name, inputs, periods, flags, expected", EXAMPLES)
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_worked_examples(name, inputs, periods, flags, expected, dtype):
    set_context(flags=flags)
    r = call(name, *inputs, periods=periods, dtype=dtype)
    assert r.dtype == dtype
    # 12 digits where the example gives 12; float32 to its own precision
    tol = 1e-12 if dtype == np.float64 else 2e-6
    np.testing.assert_allclose(r, expected, rtol=tol, atol=tol)


@pytest.mark.parametrize("name", TIME + PAIR)
@pytest.mark.parametrize("periods", [0, 1])
@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, SKIP_NAN | STRICT])
def test_periods_below_two_give_nothing(name, periods, flags):
    set_context(start=2, end=-1, groups=2, flags=flags)
    x = np.arange(12.0) ** 1.5
    inputs = (x, x[::-1].copy()) if name in TWO_INPUTS else (x,)
    assert np.isnan(call(name, *inputs, periods=periods)).all()


@pytest.mark.parametrize("name, periods, message", [
    ("alpha", 1, "alpha requires periods >= 2, got 1"),
    ("beta", 0, "beta requires periods >= 2, got 0"),
    ("sharpe", 0, "sharpe requires periods >= 2, got 0"),
    ("sharpe", 1, "sharpe requires periods >= 2, got 1"),
])
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_return_measures_refuse_periods_below_two_before_writing(name, periods, message, dtype):
    x = np.arange(1.0, 6.0, dtype=dtype)
    inputs = (x, x[::-1].copy()) if name in TWO_INPUTS else (x,)
    r = np.full_like(x, 7.0)
    with pytest.raises(ValueError) as caught:
        getattr(_algo, name)(r, *inputs, periods)
    assert str(caught.value) == "invalid period: " + message
    assert (r == 7).all()
    # the lengths are checked first
    with pytest.raises(ValueError, match=r"^result length \(4\) should be the same as as input "):
        getattr(_algo, name)(r[:4], *inputs, periods)
    # the list form refuses each position the same way
    with pytest.raises(ValueError, match="^invalid period: "):
        getattr(_algo, name)([r], *([v] for v in inputs), periods)
    assert (r == 7).all()


# ----------------------------------------------------- lines and flat windows


@pytest.mark.parametrize("a, b", [(3.0, 2.0), (-1.0, -0.5), (10.0, 0.25)])
@pytest.mark.parametrize("flags", [0, SKIP_NAN])
def test_a_straight_line_in_time(a, b, flags):
    set_context(flags=flags)
    t = np.arange(40.0)
    y = a + b * t
    p = 7
    oldest = a + b * (t - (p - 1))
    np.testing.assert_allclose(call("slope", y, periods=p)[p - 1:], b, rtol=1e-12)
    np.testing.assert_allclose(call("intercept", y, periods=p)[p - 1:], oldest[p - 1:],
                               rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(call("corr", y, periods=p)[p - 1:], math.copysign(1, b),
                               rtol=1e-12)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_a_flat_window_in_time(dtype):
    y = np.full(6, 4.0, dtype)
    assert (call("slope", y, periods=3, dtype=dtype)[2:] == 0).all()
    assert (call("intercept", y, periods=3, dtype=dtype)[2:] == 4).all()
    assert np.isnan(call("corr", y, periods=3, dtype=dtype)).all()


@pytest.mark.parametrize("a, b", [(1.0, 2.5), (-4.0, -0.75)])
@pytest.mark.parametrize("flags", [0, SKIP_NAN])
def test_an_exact_line_of_y_on_x(a, b, flags):
    set_context(flags=flags)
    x = np.random.default_rng(3).normal(size=50)
    y = a + b * x
    p = 9
    np.testing.assert_allclose(call("regbeta", y, x, periods=p)[p - 1:], b, rtol=1e-12)
    np.testing.assert_allclose(call("regresi", y, x, periods=p)[p - 1:], 0, atol=1e-12)
    np.testing.assert_allclose(call("corr2", x, y, periods=p)[p - 1:], math.copysign(1, b),
                               rtol=1e-12)
    np.testing.assert_allclose(call("beta", y, x, periods=p)[1:], b, rtol=1e-12)
    np.testing.assert_allclose(call("alpha", y, x, periods=p)[1:], a, rtol=1e-12)


def test_degenerate_pair_windows_give_nothing():
    x = np.full(5, 2.0)
    y = np.array([1.0, 3.0, 2.0, 5.0, 4.0])
    for name, inputs in [("regbeta", (y, x)), ("regresi", (y, x)), ("corr2", (x, y)),
                         ("corr2", (y, x)), ("beta", (y, x)), ("alpha", (y, x)),
                         ("sharpe", (x,))]:
        assert np.isnan(call(name, *inputs, periods=3)).all(), name
    assert (call("cov", x, y, periods=3)[2:] == 0).all()


def test_a_nan_in_either_series_leaves_the_pair_out_as_a_whole():
    x = np.array([1.0, 2.0, NAN, 4.0, 3.0, 5.0])
    y = np.array([2.0, NAN, 5.0, 7.0, 1.0, 8.0])
    plain = call("cov", x, y, periods=3)
    assert np.isnan(plain[:5]).all() and not np.isnan(plain[5])
    set_context(flags=SKIP_NAN)
    skipping = call("cov", x, y, periods=3)
    # the windows hold the pairs at 0, 3, 4, then 0, 3, 4, 5 minus the oldest
    keep = [0, 3, 4, 5]
    expected = call("cov", x[keep], y[keep], periods=3)
    assert np.isnan(skipping[[1, 2]]).all()
    np.testing.assert_array_equal(skipping[[3, 4, 5]], expected[1:])


# ------------------------------------------------------ huge periods, walk-back


@pytest.mark.parametrize("name", TIME + PAIR + RETURNS)
@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, SKIP_NAN | STRICT])
@pytest.mark.parametrize("start", [0, 5, -3])
def test_periods_past_the_series_length_act_alike(name, flags, start):
    # a window can never hold more than the series: any period past its length gives the same
    # result, with no wrap in the look-back (s - p), the comparisons (i >= p) or p - 1
    set_context(start=start, groups=2, flags=flags)
    rng = np.random.default_rng(11)
    inputs = [rng.normal(size=24) for _ in range(2 if name in TWO_INPUTS else 1)]
    inputs[0][[3, 15]] = NAN
    longer = call(name, *inputs, periods=13)  # series of 12
    for periods in HUGE:
        assert_identical(call(name, *inputs, periods=periods), longer)


@pytest.mark.parametrize("name", RETURNS)
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_walk_back_reaches_before_the_start_and_over_gaps(name, dtype):
    rng = np.random.default_rng(5)
    inputs = [rng.normal(size=10).astype(dtype) for _ in range(2 if name in TWO_INPUTS else 1)]
    inputs[-1][[2, 5]] = NAN
    set_context(start=7, flags=SKIP_NAN)
    r = call(name, *inputs, periods=4, dtype=dtype)
    assert np.isnan(r[:7]).all()
    # position 7 gathers 7, 6, 4, 3: the gap at 5 is passed over, the start is no wall
    set_context(flags=SKIP_NAN)
    dense = call(name, *(v[[3, 4, 6, 7]] for v in inputs), periods=4, dtype=dtype)
    assert r[7] == dense[3]
    # strict: only position 9, whose last four positions are all valid
    set_context(start=7, flags=SKIP_NAN | STRICT)
    r = call(name, *inputs, periods=4, dtype=dtype)
    assert np.isnan(r[:9]).all() and not np.isnan(r[9])


@pytest.mark.parametrize("name", RETURNS)
def test_walk_back_of_a_huge_period_over_a_long_series(name):
    n = 6000
    rng = np.random.default_rng(8)
    inputs = [rng.normal(size=n) for _ in range(2 if name in TWO_INPUTS else 1)]
    set_context(start=-50, flags=SKIP_NAN)
    r = call(name, *inputs, periods=U64_MAX)
    assert np.isnan(r[:-50]).all() and not np.isnan(r[-50:]).any()
    assert_identical(r, call(name, *inputs, periods=n))


# ---------------------------------------------------------- property tests

POOL = [NAN, NAN, math.inf, -math.inf, 0.0, -0.0, 1.0, 2.0, 5.0, 5.0, -1.5, 0.1, 3.25, 1e3]
values = st.one_of(st.sampled_from(POOL), st.floats(-100, 100, width=32))
periods_of = st.one_of(st.integers(0, 7), st.sampled_from(HUGE))


@pytest.mark.parametrize("name", TIME + PAIR + RETURNS)
@settings(max_examples=200, deadline=None)
@given(
    data=st.lists(st.tuples(values, values), max_size=26),
    periods=periods_of,
    start=st.integers(-9, 9),
    end=st.integers(-9, 9),
    groups=st.integers(0, 4),
    flags=st.integers(0, 3),
    dtype=st.sampled_from(FLOAT_TYPES),
)
def test_matches_reference(name, data, periods, start, end, groups, flags, dtype):
    if name in RETURNS and periods < 2:
        periods += 2
    ctx = Ctx(start, end, groups, flags)
    ctx.apply(_algo)
    columns = np.array(data, dtype=dtype).reshape(-1, 2).T
    inputs = [np.ascontiguousarray(c) for c in columns]
    inputs = inputs if name in TWO_INPUTS else inputs[:1]
    expected = reference(name, ctx, inputs, periods)
    assert_identical(call(name, *inputs, periods=periods, dtype=dtype), expected)


GAPPY = [1.0, NAN, 2.0, 3.5, NAN, NAN, 5.0, 0.5, NAN, 4.0, -2.0, 7.25, NAN, 1.0, 3.0, -0.5,
         2.0, 2.5, 6.0, -1.0]


@pytest.mark.parametrize("name", TIME + PAIR + RETURNS)
@pytest.mark.parametrize("flags", [0, SKIP_NAN, STRICT, SKIP_NAN | STRICT])
@pytest.mark.parametrize("start", [0, 6])
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_long_windows_with_gaps(name, flags, start, dtype):
    ctx = Ctx(start=start, flags=flags)
    ctx.apply(_algo)
    x = np.array(GAPPY, dtype=dtype)
    rng = np.random.default_rng(len(name))
    inputs = [x, np.where(rng.random(x.size) < 0.15, NAN, rng.normal(size=x.size)).astype(dtype)]
    inputs = inputs if name in TWO_INPUTS else inputs[:1]
    for periods in (3, 5, 8):
        expected = reference(name, ctx, inputs, periods)
        assert_identical(call(name, *inputs, periods=periods, dtype=dtype), expected)


@pytest.mark.parametrize("name", TIME + ("sharpe",))
def test_list_elements_are_whole_series(name):
    set_context(groups=3)
    x = np.random.default_rng(2).normal(size=30)
    r = np.empty_like(x)
    getattr(_algo, name)([r], [x], 4)
    set_context()
    assert_identical(r, call(name, x, periods=4))


def test_ctrl_c_stops_a_long_walk_back():
    # every position walks back to the series start: minutes of work for 300,000 bars
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    x = np.random.default_rng(4).normal(size=300_000)
    r = np.empty_like(x)
    set_context(flags=SKIP_NAN)
    threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        _algo.sharpe(r, x, U64_MAX)
    assert time.perf_counter() - start < 3
