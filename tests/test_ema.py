"""Exponential averages: ema, dma, sma and their per-position forms ema_v, dma_v, sma_v.

The binding tests at the end cover the whole family, the linear-weighted averages included.
"""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES, set_context
from reference import SKIP_NAN, STRICT, contexts, first_index, per_series, series_values

NAN = math.nan
U64_MAX = 2**64 - 1
ALPHA_ERROR = "invalid parameter: alpha must be between 0 and 1"
WEIGHT_ERROR = "invalid parameter: weight must be between 0 and 1"


def mismatch(result, other):
    return f"result length ({result}) should be the same as as input length ({other})"


def periods(values):
    return np.array(values, dtype=np.uint64)


# ------------------------------------------------------------------ reference


def warming_up(i, warmup):
    """FLAG_STRICT's warm-up test in unsigned 64-bit arithmetic: a warm-up of 0 wraps."""
    return i < (warmup - 1) % 2**64


def recursion(step):
    """A per-series kernel: state = step(ctx, i, x_i, state, *params_i) -> (r_i, state) from the
    start to the series end, seeded with the first value; earlier positions are not written."""

    def kernel(ctx, r, x, *params):
        if len(x) == 0:
            return
        state = x[0]
        with np.errstate(all="ignore"):
            for i in range(first_index(ctx, len(x)), len(x)):
                if ctx.skip_nan and math.isnan(x[i]):
                    r[i] = NAN
                else:
                    r[i], state = step(ctx, i, x[i], state, *(p[i] for p in params))

    return kernel


def fixed_factor(alpha, warmup):
    with np.errstate(all="ignore"):
        keep = type(alpha)(1) - alpha

    def step(ctx, i, x, state):
        if ctx.strict and warming_up(i, warmup):
            return NAN, x
        previous = x if math.isnan(state) else state
        state = x * alpha + previous * keep
        return state, state

    return recursion(step)


def ema_v_step(ctx, i, x, state, p):
    T = type(x)
    if ctx.strict and warming_up(i, int(p)):
        return NAN, x
    alpha = T(2) / T(float(int(p) + 1)) if p else T(0)
    state = (T(1) - alpha) * state + alpha * x
    return state, state


def dma_v_step(ctx, i, x, state, w):
    state = (type(x)(1) - w) * state + w * x
    return state, state


def sma_v_step(m):
    def step(ctx, i, x, state, n):
        T = type(x)
        if ctx.strict and warming_up(i, int(n)):
            return NAN, x
        w = T(m) / T(n) if n else T(0)
        state = w * x + (T(1) - w) * state
        return state, state

    return step


# Each case draws the function's parameters: (arguments after r and input, reference kernel).
PERIOD = st.one_of(st.integers(1, 10), st.just(U64_MAX))


def period_array(data, n):
    return periods(data.draw(st.lists(st.one_of(st.integers(0, 8), st.just(U64_MAX)),
                                      min_size=n, max_size=n)))


def ema_case(data, T, n):
    p = data.draw(PERIOD)
    return (p,), fixed_factor(T(2) / T(float(p + 1)), p)


def dma_case(data, T, n):
    w = data.draw(st.one_of(st.floats(0, 1), st.just(NAN)))
    return (w,), fixed_factor(T(w), 0)


def sma_case(data, T, n):
    count = data.draw(st.integers(0, 10))
    m = data.draw(st.integers(0, count))
    with np.errstate(all="ignore"):
        return (count, m), fixed_factor(T(m) / T(count), 0)


def ema_v_case(data, T, n):
    return (period_array(data, n),), recursion(ema_v_step)


def dma_v_case(data, T, n):
    weight = st.one_of(st.floats(0, 1, width=32), st.just(NAN))
    weights = np.array(data.draw(st.lists(weight, min_size=n, max_size=n)), dtype=T)
    return (weights,), recursion(dma_v_step)


def sma_v_case(data, T, n):
    m = data.draw(st.integers(0, 12))
    return (period_array(data, n), m), recursion(sma_v_step(m))


@pytest.mark.parametrize(
    "name, case",
    [("ema", ema_case), ("dma", dma_case), ("sma", sma_case), ("ema_v", ema_v_case),
     ("dma_v", dma_v_case), ("sma_v", sma_v_case)],
)
@settings(max_examples=150, deadline=None)
@given(data=st.data(), dtype=st.sampled_from(FLOAT_TYPES))
def test_matches_reference(name, case, data, dtype):
    ctx = data.draw(contexts(24))
    x = data.draw(series_values(dtype, 24))
    args, kernel = case(data, dtype, len(x))
    r = np.full_like(x, 7.0)  # the positions before the start must keep this
    expected = r.copy()
    per_series(ctx, kernel, expected, x, *(a for a in args if isinstance(a, np.ndarray)))
    ctx.apply(_algo)
    getattr(_algo, name)(r, x, *args)
    np.testing.assert_array_equal(r, expected)


# ------------------------------------------------------------------ worked cases


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize(
    "name, args, flags, x, expected",
    [
        ("ema", (1,), 0, [1, -2, 3.5], [1, -2, 3.5]),
        # The warm-up restarts the state from x(1): r(2) = x(2)·α + x(1)·(1 − α).
        ("ema", (3,), STRICT, [1, 2, 3, 4], [NAN, NAN, 2.5, 3.25]),
        ("dma", (0.5,), STRICT, [1, 2, 3], [NAN, NAN, NAN]),
        ("sma", (2, 1), STRICT, [1, 2, 3], [NAN, NAN, NAN]),
        ("sma", (0, 0), 0, [1, 2, 3], [NAN, NAN, NAN]),
        ("dma", (NAN,), 0, [1, 2, 3], [NAN, NAN, NAN]),
        # Plain mode restarts after a NaN; NaN-skipping carries the state over it.
        ("ema", (3,), 0, [1, NAN, 3, 4], [1, NAN, 3, 3.5]),
        ("ema", (3,), SKIP_NAN, [1, NAN, 3, 4], [1, NAN, 2, 3]),
        # The largest period is a tiny factor, not a wrapped one.
        ("ema", (U64_MAX,), 0, [1, 2, 3], [1, 1, 1]),
        # The per-position forms never restart.
        ("ema_v", (periods([1, 1, 1]),), 0, [NAN, 1, 2], [NAN, NAN, NAN]),
        ("dma_v", ([0.5, 0.5, 0.5],), 0, [1, NAN, 3], [1, NAN, NAN]),
        ("dma_v", ([0.5, 0.5, 0.5],), SKIP_NAN, [1, NAN, 3], [1, NAN, 2]),
        ("dma_v", ([0.5, 0.5, 1],), STRICT, [1, 2, 3], [1, 1.5, 3]),
        # A per-position 0 repeats the state; under FLAG_STRICT it resets it to x(i).
        ("ema_v", (periods([1, 0, 2]),), 0, [1, 2, 4], [1, 1, 3]),
        ("ema_v", (periods([1, 0, 2]),), STRICT, [1, 2, 4], [1, NAN, 10 / 3]),
        ("sma_v", (periods([1, 0, 2]), 1), 0, [1, 2, 3], [1, 1, 2]),
        ("sma_v", (periods([1, 0, 2]), 1), STRICT, [1, 2, 3], [1, NAN, 2.5]),
        ("ema_v", (periods([U64_MAX] * 3),), 0, [1, 2, 3], [1, 1, 1]),
    ],
)
def test_worked_cases(name, args, flags, x, expected, dtype):
    set_context(flags=flags)
    x = np.array(x, dtype=dtype)
    args = tuple(np.array(a, dtype=dtype) if isinstance(a, list) else a for a in args)
    r = np.empty_like(x)
    getattr(_algo, name)(r, x, *args)
    np.testing.assert_allclose(r, expected, rtol=1e-6 if dtype == np.float32 else 1e-15)


# Every factor here is 0.5, so all six give the same results.
HALF = [
    ("ema", lambda n, T: (3,)),
    ("dma", lambda n, T: (0.5,)),
    ("sma", lambda n, T: (2, 1)),
    ("ema_v", lambda n, T: (periods([3] * n),)),
    ("dma_v", lambda n, T: (np.full(n, 0.5, T),)),
    ("sma_v", lambda n, T: (periods([2] * n), 1)),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, extra", HALF)
def test_start_keeps_earlier_positions_and_seeds_from_series_start(name, extra, dtype):
    # Two series of four; the values at 1 .. s-1 take no part, and the end is ignored.
    x = np.array([1, 100, 3, 5, 2, 100, 4, 6], dtype=dtype)
    r = np.full_like(x, -1)
    set_context(start=2, end=3, groups=2)
    getattr(_algo, name)(r, x, *extra(len(x), dtype))
    np.testing.assert_array_equal(r, [-1, -1, 2, 3.5, -1, -1, 3, 4.5])


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize(
    "name, length, args, message",
    [
        ("ema", 4, (0,), ALPHA_ERROR),
        ("sma", 4, (2, 3), ALPHA_ERROR),
        ("sma", 4, (0, 1), ALPHA_ERROR),
        ("dma", 4, (1.5,), ALPHA_ERROR),
        ("dma", 4, (-0.25,), ALPHA_ERROR),
        ("dma_v", 4, ([0, 1, 1.5, 0.5],), WEIGHT_ERROR),
        ("dma_v", 4, ([NAN, 1, -1, 0.5],), WEIGHT_ERROR),
        # Lengths are checked before any parameter.
        ("ema", 3, (0,), mismatch(3, 4)),
        ("dma_v", 3, ([2.0] * 4,), mismatch(3, 4)),
        ("ema_v", 4, (periods([1] * 3),), mismatch(4, 3)),
        ("dma_v", 4, ([0.5] * 5,), mismatch(4, 5)),
        ("sma_v", 4, (periods([1] * 5), 1), mismatch(4, 5)),
    ],
)
def test_errors_leave_result_untouched(name, length, args, message, dtype):
    x = np.arange(4, dtype=dtype)
    args = tuple(np.array(a, dtype=dtype) if isinstance(a, list) else a for a in args)
    r = np.full(length, 9, dtype=dtype)
    with pytest.raises(ValueError) as raised:
        getattr(_algo, name)(r, x, *args)
    assert str(raised.value) == message
    assert (r == 9).all()


def test_ema_doc():
    doc = _algo.ema.__doc__
    assert doc.endswith("\n")
    title, formula, link = doc.split("\n\n")
    assert title == "Exponential Moving Average (variant of EMA)"
    assert formula == "alpha = 2 / (n + 1)"
    assert link.startswith("https://")
