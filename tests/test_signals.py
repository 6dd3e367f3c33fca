import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES
from reference import Ctx, assert_identical, contexts, end_index, first_index, per_series

NAN = math.nan
INF = math.inf
SKIP, STRICT = 1, 2
T, F = True, False
HUGE = 2**64 - 1


def run(name, inputs, args=(), ctx=Ctx(), dtype=None):
    """The result of name(r, *inputs, *args), r prefilled so that unwritten positions show."""
    ctx.apply(_algo)
    n = len(inputs[0])
    r = np.full(n, 7.0, dtype) if dtype else np.ones(n, np.bool_)
    getattr(_algo, name)(r, *inputs, *args)
    return r


def assert_bools(r, want):
    """Exactly the bytes 0 and 1 of `want`."""
    assert r.dtype == np.bool_
    np.testing.assert_array_equal(r.view(np.uint8), np.asarray(want, np.bool_).view(np.uint8))


def floats(*values):
    return np.array(values, np.float64)


def bools(*values):
    return np.array(values, np.bool_)


# ------------------------------------------------------------------------- crossings

B2 = floats(2, 2, 2, 2)

CROSS_CASES = [
    # (name, a, b, args, ctx, expected)
    ("cross", floats(1, 2, 3), B2[:3], (), Ctx(), [F, T, F]),
    ("rcross", floats(1, 2, 3), B2[:3], (), Ctx(), [F, F, F]),
    ("rcross", floats(3, 2, 1), B2[:3], (), Ctx(), [F, T, F]),
    # a NaN before the bar: no signal in plain mode; the last valid pair decides when skipping
    ("cross", floats(1, NAN, 3), B2[:3], (), Ctx(), [F, F, F]),
    ("cross", floats(1, NAN, 3), B2[:3], (), Ctx(flags=SKIP), [F, F, T]),
    ("cross", floats(1, 2, 3), floats(2, NAN, 2), (), Ctx(flags=SKIP | STRICT), [F, F, T]),
    ("rcross", floats(3, NAN, NAN, 1), B2, (), Ctx(flags=SKIP), [F, F, F, T]),
    # plain mode looks at the bar before the start; NaN-skipping mode never signals at it
    ("cross", floats(1, 3, 3), B2[:3], (), Ctx(start=1), [F, T, F]),
    ("cross", floats(1, 3, 3), B2[:3], (), Ctx(start=1, flags=SKIP), [F, F, F]),
    ("cross", floats(1, 3, 1, 3), B2, (), Ctx(end=3), [F, T, F, F]),
    ("longcross", floats(1, 1, 3, 3), B2, (2,), Ctx(), [F, F, T, F]),
    ("longcross", floats(1, 1, 3, 3), B2, (3,), Ctx(), [F, F, F, F]),
    ("longcross", floats(1, 1, 3, 3), B2, (0,), Ctx(), [F, F, T, T]),
    ("longcross", floats(1, 1, 1, 3), B2, (2,), Ctx(), [F, F, F, T]),  # longer runs qualify
    # bars before the start count in plain mode only
    ("longcross", floats(1, 1, 3, 3), B2, (2,), Ctx(start=2), [F, F, T, F]),
    ("longcross", floats(1, 1, 3, 3), B2, (2,), Ctx(start=2, flags=SKIP), [F, F, F, F]),
    # a NaN breaks the run in plain mode and is passed over when skipping
    ("longcross", floats(1, NAN, 1, 3), B2, (2,), Ctx(), [F, F, F, F]),
    ("longcross", floats(1, NAN, 1, 3), B2, (2,), Ctx(flags=SKIP), [F, F, F, T]),
    ("longcross", floats(1, 1, 3, 3), B2, (HUGE,), Ctx(start=3), [F, F, F, F]),
    ("rlongcross", floats(3, 3, 1, 1), B2, (2,), Ctx(), [F, F, T, F]),
    ("rlongcross", floats(3, 3, 1, 1), B2, (0,), Ctx(), [F, F, T, T]),
]


@pytest.mark.parametrize("name, a, b, args, ctx, want", CROSS_CASES)
def test_crossing_examples(name, a, b, args, ctx, want):
    assert_bools(run(name, (a, b), args, ctx), want)


def cross_model(ctx, out, a, b, before, after):
    n = len(a)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = False
    if not ctx.skip_nan:
        for j in range(max(s, 1), e):
            out[j] = after(a[j], b[j]) and before(a[j - 1], b[j - 1])
        return
    previous = None
    for j in range(s, e):
        if math.isnan(a[j]) or math.isnan(b[j]):
            continue
        out[j] = after(a[j], b[j]) and previous == "before"
        previous = "before" if before(a[j], b[j]) else "not before"


def long_cross_model(ctx, out, a, b, n, before, after):
    length = len(a)
    s, e = first_index(ctx, length), end_index(ctx, length)
    out[:] = False
    c = 0

    def valid(k):
        return not (math.isnan(a[k]) or math.isnan(b[k]))

    if n == 0:
        for j in range(s, e):
            out[j] = after(a[j], b[j])
        return
    if not ctx.skip_nan:
        for k in range(max(0, s - n), s):
            c = c + 1 if valid(k) and before(a[k], b[k]) else 0
    for j in range(s, e):
        if not valid(j):
            if not ctx.skip_nan:
                c = 0
        elif before(a[j], b[j]):
            c += 1
        else:
            out[j] = c >= n
            c = 0


UP = (lambda x, y: x < y, lambda x, y: x >= y)
DOWN = (lambda x, y: x > y, lambda x, y: x <= y)
CROSS_MODELS = {
    "cross": lambda ctx, o, a, b: cross_model(ctx, o, a, b, *UP),
    "rcross": lambda ctx, o, a, b: cross_model(ctx, o, a, b, *DOWN),
    "longcross": lambda ctx, o, a, b, n: long_cross_model(ctx, o, a, b, n, *UP),
    "rlongcross": lambda ctx, o, a, b, n: long_cross_model(ctx, o, a, b, n, *DOWN),
}
# Few distinct values, so that ties, crossings and runs are common.
PAIR_VALUES = (NAN, -INF, INF, 0.0, -0.0, 1.0, 2.0, 3.0)


def value_pairs(max_length):
    def build(seed):
        rng = np.random.default_rng(seed)
        n = int(rng.integers(0, max_length + 1))
        nans = rng.random()  # how often a value is NaN, from none to most
        a, b = (np.where(rng.random(n) < nans / 3, NAN, rng.choice(PAIR_VALUES[1:], n))
                for _ in range(2))
        return a, b

    return st.integers(0, 2**32 - 1).map(build)


@pytest.mark.parametrize("name", list(CROSS_MODELS))
@settings(max_examples=150, deadline=None)
@given(pair=value_pairs(40), ctx=contexts(40),
       n=st.one_of(st.integers(0, 6), st.sampled_from([2**63, HUGE])))
def test_crossings_match_model(name, pair, ctx, n):
    a, b = pair
    args = (n,) if "long" in name else ()
    want = np.empty(len(a), np.bool_)
    per_series(ctx, lambda c, o, x, y: CROSS_MODELS[name](c, o, x, y, *args), want, a, b)
    assert_bools(run(name, (a, b), args, ctx), want)


@pytest.mark.parametrize("name", ["cross", "rcross"])
def test_plain_crossings_over_long_series(name):
    """The vector loop of plain mode, its tail and its alignments, against the definition."""
    rng = np.random.default_rng(3)
    a, b = rng.integers(0, 3, (2, 1003)).astype(np.float64)
    a[rng.random(a.size) < 0.05] = NAN
    for groups in (1, 7, 64):
        for start in (0, 5):
            ctx = Ctx(start=start, groups=groups)
            want = np.empty(a.size, np.bool_)
            per_series(ctx, CROSS_MODELS[name], want, a, b)
            assert_bools(run(name, (a, b), (), ctx), want)


# ------------------------------------------------------------------- condition state

COND = bools(F, T, F, F, T, F)

COUNT_CASES = [
    # (name, condition, ctx, expected)
    ("barslast", COND, Ctx(), [NAN, 0, 1, 2, 0, 1]),
    ("barssince", COND, Ctx(), [NAN, 0, 1, 2, 3, 4]),
    ("last", COND, Ctx(), [0, 1, 0, 0, 1, 0]),
    ("barslast", COND, Ctx(start=2), [NAN, NAN, NAN, NAN, 0, 1]),
    ("barssince", COND, Ctx(start=2), [NAN, NAN, NAN, NAN, 0, 1]),
    ("last", COND, Ctx(start=2), [NAN, NAN, 0, 0, 1, 0]),
    # the run reaching the start is counted from before it
    ("last", bools(T, T, T, F, T), Ctx(start=2, end=-1), [NAN, NAN, 3, 0, NAN]),
    ("barssince", bools(F, T, T, F, T), Ctx(end=-1), [NAN, 0, 1, 2, NAN]),
    ("barslast", bools(F, F, F), Ctx(flags=STRICT | SKIP), [NAN, NAN, NAN]),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, condition, ctx, want", COUNT_CASES)
def test_count_examples(name, condition, ctx, want, dtype):
    assert_identical(run(name, (condition,), (), ctx, dtype), np.array(want, dtype))


TCFTT = bools(T, T, F, T, T)
BOOL_CASES = [
    # (name, condition, periods, ctx, expected)
    ("all", TCFTT, 2, Ctx(), [T, T, F, F, T]),
    ("all", TCFTT, 2, Ctx(flags=STRICT), [F, T, F, F, T]),
    ("all", TCFTT, 0, Ctx(), [T, T, F, F, F]),
    ("all", TCFTT, 0, Ctx(flags=STRICT), [T, T, F, F, F]),
    # periods 0 reaches back to the series start, whatever the start
    ("all", TCFTT, 0, Ctx(start=3), [F, F, F, F, F]),
    ("all", TCFTT, 2, Ctx(start=3), [F, F, F, F, T]),  # the look-back holds the false
    ("all", TCFTT, HUGE, Ctx(), [T, T, F, F, F]),
    ("all", TCFTT, HUGE, Ctx(flags=STRICT), [F, F, F, F, F]),
    ("any", bools(F, T, F, F), 2, Ctx(), [F, T, T, F]),
    ("any", bools(F, T, F, F), 0, Ctx(), [F, T, T, T]),
    ("any", bools(T, F, F, F), 2, Ctx(flags=STRICT), [F, T, F, F]),
    ("any", bools(F, T, F, F), 3, Ctx(start=3), [F, F, F, T]),
    ("filter", bools(T, T, T, T, T, T, T), 2, Ctx(), [T, F, F, T, F, F, T]),
    ("filter", bools(T, T, T, T, T), 0, Ctx(), [T, F, F, F, F]),
    ("filter", bools(T, T, T, T, T), HUGE, Ctx(), [T, F, F, F, F]),
    # a signal before the start still silences the bars after it
    ("filter", bools(T, T, T, T, T, T), 2, Ctx(start=2), [F, F, F, T, F, F]),
    ("filter", bools(F, T, T, T), 0, Ctx(start=2), [F, F, F, F]),
    ("backset", bools(F, F, F, T, F), 3, Ctx(), [F, T, T, T, F]),
    ("backset", bools(F, F, F, T, F), 0, Ctx(), [F, F, F, F, F]),
    ("backset", bools(F, F, F, T, F), HUGE, Ctx(), [T, T, T, T, F]),
    # nothing before the start is set; a condition from the end on is not looked at
    ("backset", bools(F, F, T, F, T), 2, Ctx(start=2, end=4), [F, F, T, F, F]),
]


@pytest.mark.parametrize("name, condition, periods, ctx, want", BOOL_CASES)
def test_boolean_examples(name, condition, periods, ctx, want):
    assert_bools(run(name, (condition,), (periods,), ctx), want)


def test_backset_periods_0_clears_the_whole_array():
    """Positions outside the computed range too, in every series."""
    r = run("backset", (np.ones(6, np.bool_),), (0,), Ctx(start=2, end=3, groups=2))
    assert_bools(r, [F] * 6)


# Literal models of the rules, over one series. c is a clean boolean array.

def bars_since_model(ctx, out, c, latest):
    n = len(c)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = np.nan
    at = None
    for i in range(s, e):
        if c[i] and (latest or at is None):
            at = i
        if at is not None:
            out[i] = i - at


def last_model(ctx, out, c):
    n = len(c)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = np.nan
    run_ = 0
    for i in range(e):
        run_ = run_ + 1 if c[i] else 0
        if i >= s:
            out[i] = run_


def window_test_model(ctx, out, c, p, test):
    n = len(c)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = False
    for i in range(s, e):
        if p > 0 and ctx.strict and i < p - 1:
            continue
        out[i] = test(c[k] for k in range(max(0, i - p + 1) if p > 0 else 0, i + 1))


def filter_model(ctx, out, c, p):
    n = len(c)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = False
    p = p or HUGE
    k = 0
    for i in range(e):
        if k > 0:
            k -= 1
        elif c[i]:
            if i >= s:
                out[i] = True
            k = p


def backset_model(ctx, out, c, p):
    n = len(c)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = False
    for i in range(s, e):
        out[i] = any(c[i:min(i + p, e)])


COUNT_MODELS = {
    "barslast": lambda ctx, o, c: bars_since_model(ctx, o, c, True),
    "barssince": lambda ctx, o, c: bars_since_model(ctx, o, c, False),
    "last": last_model,
}
BOOL_MODELS = {
    "all": lambda ctx, o, c, p: window_test_model(ctx, o, c, p, all),
    "any": lambda ctx, o, c, p: window_test_model(ctx, o, c, p, any),
    "filter": filter_model,
    "backset": backset_model,
}


def conditions(max_length):
    """A boolean array whose true bytes are 1, 2 or 255 (every nonzero byte reads as true),
    with a density anywhere from none to all."""

    def build(seed):
        rng = np.random.default_rng(seed)
        n = int(rng.integers(0, max_length + 1))
        true = rng.random(n) < rng.random()
        data = np.where(true, rng.choice(np.array([1, 2, 255], np.uint8), n), 0)
        return data.astype(np.uint8).view(np.bool_)

    return st.integers(0, 2**32 - 1).map(build)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name", list(COUNT_MODELS))
@settings(max_examples=100, deadline=None)
@given(condition=conditions(40), ctx=contexts(40))
def test_counts_match_model(name, dtype, condition, ctx):
    want = np.empty(len(condition), dtype)
    per_series(ctx, COUNT_MODELS[name], want, condition.view(np.uint8) != 0)
    assert_identical(run(name, (condition,), (), ctx, dtype), want)


@pytest.mark.parametrize("name", list(BOOL_MODELS))
@settings(max_examples=150, deadline=None)
@given(condition=conditions(40), ctx=contexts(40),
       periods=st.one_of(st.integers(0, 8), st.sampled_from([41, 2**63, HUGE])))
def test_boolean_functions_match_model(name, condition, ctx, periods):
    want = np.empty(len(condition), np.bool_)
    per_series(ctx, lambda c, o, x: BOOL_MODELS[name](c, o, x, periods), want,
               condition.view(np.uint8) != 0)
    assert_bools(run(name, (condition,), (periods,), ctx), want)
