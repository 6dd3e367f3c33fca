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
from conftest import FLOAT_TYPES
from reference import Ctx, assert_identical, contexts, end_index, first_index, per_series

NAN = math.nan
INF = math.inf
SKIP, STRICT = 1, 2
T, F = True, False
HUGE = 2**64 - 1


def run(name, inputs, args=(), ctx=Ctx(), dtype=np.float64):
    """The result of name(r, *inputs, *args), r prefilled with 7 so that unwritten positions
    show. Float inputs are cast to the result's width."""
    ctx.apply(_algo)
    inputs = [a.astype(dtype) if a.dtype.kind == "f" else a for a in inputs]
    r = np.full(len(inputs[0]), 7.0, dtype)
    getattr(_algo, name)(r, *inputs, *args)
    return r


def floats(*values):
    return np.array(values, np.float64)


def bools(*values):
    return np.array(values, np.bool_)


def periods(*values):
    return np.array(values, np.uint64)


# ------------------------------------------------------------------- worked examples

X5 = floats(1, 2, NAN, 4, 5)
TFTT = bools(T, F, T, T)
EXAMPLES = [
    # (name, inputs, args, ctx, expected)
    ("sum", (X5,), (2,), Ctx(), [1, 3, NAN, NAN, 9]),
    ("sum", (X5,), (2,), Ctx(flags=STRICT), [NAN, 3, NAN, NAN, 9]),
    ("sum", (X5,), (2,), Ctx(flags=SKIP), [1, 3, NAN, 6, 9]),
    ("sum", (X5,), (2,), Ctx(flags=SKIP | STRICT), [NAN, 3, NAN, NAN, 9]),
    ("sum", (floats(NAN, 1, NAN, 2),), (0,), Ctx(), [NAN, 1, 1, 3]),
    ("sum", (floats(NAN, 1, NAN, 2),), (0,), Ctx(flags=SKIP | STRICT), [NAN, 1, 1, 3]),
    ("sum", (floats(1, 2, 3, 4),), (2,), Ctx(start=2), [NAN, NAN, 5, 7]),  # looks back
    ("sum", (floats(1, 2, 3, 4),), (2,), Ctx(start=2, flags=SKIP), [NAN, NAN, 3, 7]),
    ("sum", (floats(1, 2, 3),), (HUGE,), Ctx(), [1, 3, 6]),
    ("sum", (floats(1, 2, 3),), (HUGE,), Ctx(flags=STRICT), [NAN, NAN, NAN]),
    ("sumif", (floats(1, NAN, 3), bools(T, F, T)), (2,), Ctx(), [1, 1, 3]),
    ("sumif", (floats(1, NAN, 3), bools(T, T, T)), (2,), Ctx(), [1, NAN, NAN]),
    # the window is formed over the valid inputs, whatever the conditions
    ("sumif", (floats(1, NAN, 3, 4), bools(T, F, F, T)), (2,), Ctx(flags=SKIP), [1, NAN, 1, 4]),
    ("sumif", (floats(1, 2, NAN, 4), bools(F, T, T, T)), (0,), Ctx(), [NAN, 2, 2, 6]),
    ("sumbars", (floats(1, 2, 3, 4),), (5.0,), Ctx(), [NAN, NAN, 2, 2]),
    ("sumbars", (floats(1, 2, 3, 4),), (0.0,), Ctx(), [1, 1, 1, 1]),
    # the walk reaches back before the start; a NaN stops a plain walk, not a skipping one
    ("sumbars", (floats(1, 2, 3, 4),), (6.0,), Ctx(start=3), [NAN, NAN, NAN, 2]),
    ("sumbars", (floats(4, NAN, 3),), (6.0,), Ctx(), [NAN, NAN, NAN]),
    ("sumbars", (floats(4, NAN, 3),), (6.0,), Ctx(flags=SKIP), [NAN, NAN, 2]),
    ("sumbars", (floats(4, NAN, 3),), (-1.0,), Ctx(flags=SKIP), [1, 0, 1]),
    ("sumbars", (floats(1, 2),), (NAN,), Ctx(), [NAN, NAN]),
    ("count", (TFTT,), (2,), Ctx(), [1, 1, 1, 2]),
    ("count", (TFTT,), (2,), Ctx(flags=STRICT), [NAN, 1, 1, 2]),
    ("count", (TFTT,), (0,), Ctx(start=1), [NAN, 0, 1, 2]),
    ("count", (TFTT,), (0,), Ctx(start=1, flags=STRICT | SKIP), [NAN, 0, 1, 2]),
    ("count", (TFTT,), (HUGE,), Ctx(), [1, 1, 2, 3]),
    ("count_v", (bools(T, T, F, T), periods(0, 1, 2, 0)), (), Ctx(), [1, 1, 1, 3]),
    ("count_v", (bools(T, T, F, T), periods(0, 3, 2, HUGE)), (), Ctx(flags=STRICT),
     [1, NAN, 1, NAN]),
    ("count_v", (bools(T, T, F, T), periods(0, 1, 2, 0)), (), Ctx(start=3), [NAN, NAN, NAN, 3]),
    ("count_nans", (floats(NAN, 1, NAN, NAN),), (2,), Ctx(), [1, 1, 1, 2]),
    ("count_nans", (floats(NAN, 1, NAN, NAN),), (2,), Ctx(flags=STRICT), [NAN, 1, 1, 2]),
    ("count_nans", (floats(NAN, 1, NAN, NAN),), (0,), Ctx(), [0, 0, 0, 0]),
    ("count_nans", (floats(NAN, 1, NAN, NAN),), (0,), Ctx(flags=STRICT), [NAN, NAN, NAN, NAN]),
    ("count_nans", (floats(NAN, 1, NAN, NAN),), (2,), Ctx(start=2, flags=SKIP), [NAN, NAN, 1, 2]),
    ("ref", (floats(1, 2, 3, 4),), (1,), Ctx(), [1, 1, 2, 3]),
    ("ref", (floats(1, 2, 3, 4),), (1,), Ctx(flags=STRICT), [NAN, 1, 2, 3]),
    ("ref", (floats(1, 2, 3, 4),), (10,), Ctx(), [1, 1, 1, 1]),
    ("ref", (floats(1, 2, 3, 4),), (10,), Ctx(flags=STRICT), [NAN, NAN, NAN, NAN]),
    ("ref", (floats(1, NAN, 3, 4),), (1,), Ctx(), [1, 1, NAN, 3]),
    ("ref", (floats(1, NAN, 3, 4),), (1,), Ctx(flags=SKIP), [NAN, NAN, 1, 3]),
    ("ref", (floats(1, 2, 3, 4),), (1,), Ctx(start=2), [NAN, NAN, 2, 3]),
    ("ref", (floats(1, NAN, 3, 4),), (HUGE,), Ctx(flags=SKIP), [NAN, NAN, NAN, NAN]),
    ("ref", (floats(1, NAN, 3, 4),), (0,), Ctx(flags=SKIP), [1, NAN, 3, 4]),
    ("ref_v", (floats(1, 2, 3, 4), periods(0, 1, 5, 2)), (), Ctx(), [1, 1, 1, 2]),
    ("ref_v", (floats(1, 2, 3, 4), periods(0, 1, 5, 2)), (), Ctx(flags=STRICT), [1, 1, NAN, 2]),
    ("ref_v", (floats(1, NAN, 3, 4), periods(0, 0, 1, 2)), (), Ctx(flags=SKIP), [1, NAN, 1, 1]),
    ("backfill", (floats(NAN, 1, NAN, NAN, 5, NAN),), (), Ctx(), [NAN, 1, 1, 1, 5, 5]),
    ("backfill", (floats(NAN, 1, NAN, NAN, 5, NAN),), (), Ctx(start=2), [NAN, NAN, NAN, NAN, 5, 5]),
    ("backfill", (floats(1, NAN, NAN, 4),), (), Ctx(end=3, flags=STRICT | SKIP), [1, 1, 1, NAN]),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, inputs, args, ctx, want", EXAMPLES)
def test_examples(name, inputs, args, ctx, want, dtype):
    assert_identical(run(name, inputs, args, ctx, dtype), np.array(want, dtype))


ONE_INPUT_ENTRIES = [
    # (name, the input's kind: F float, B bool, args)
    ("sum", "F", (2,)),
    ("sumbars", "F", (1.0,)),
    ("count", "B", (2,)),
    ("count_nans", "F", (2,)),
    ("ref", "F", (1,)),
    ("backfill", "F", ()),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, kind, args", ONE_INPUT_ENTRIES)
def test_length_mismatch(name, kind, args, dtype):
    r = np.full(3, 7.0, dtype)
    x = np.ones(4, dtype if kind == "F" else np.bool_)
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input "
                                         r"length \(4\)$"):
        getattr(_algo, name)(r, x, *args)
    assert (r == 7).all()


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, arrays", [
    # the first differing length in parameter order is the one reported
    ("sumif", lambda f, b, u: ((f(4), b(3)), 4)),
    ("sumif", lambda f, b, u: ((f(3), b(5)), 5)),
    ("count_v", lambda f, b, u: ((b(4), u(3)), 4)),
    ("count_v", lambda f, b, u: ((b(3), u(5)), 5)),
    ("ref_v", lambda f, b, u: ((f(4), u(3)), 4)),
    ("ref_v", lambda f, b, u: ((f(3), u(5)), 5)),
])
def test_length_mismatch_of_two_inputs(name, arrays, dtype):
    inputs, reported = arrays(lambda n: np.ones(n, dtype), lambda n: np.ones(n, np.bool_),
                              lambda n: np.ones(n, np.uint64))
    r = np.full(3, 7.0, dtype)
    args = (2,) if name == "sumif" else ()
    with pytest.raises(ValueError, match=rf"input length \({reported}\)$"):
        getattr(_algo, name)(r, *inputs, *args)
    assert (r == 7).all()


# ------------------------------------------------------------------- literal models
#
# Each model follows the rules word for word over one series, in the width of `out`.

def window_sum_model(ctx, out, x, p, condition=None):
    """sum (condition None) and sumif."""
    dtype = out.dtype.type
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = NAN
    counted = (lambda k: True) if condition is None else (lambda k: bool(condition[k]))
    total = dtype(0)
    if p == 0:
        started = False
        for i in range(s, e):
            if not math.isnan(x[i]) and counted(i):
                total = dtype(total + x[i])
                started = True
            if started:
                out[i] = total
        return
    if not ctx.skip_nan:
        nans = 0

        def move(k, sign):
            nonlocal nans, total
            if not counted(k):
                return
            if math.isnan(x[k]):
                nans += sign
            else:
                total = dtype(total + x[k]) if sign > 0 else dtype(total - x[k])

        for k in range(max(0, s - p), s):
            move(k, +1)
        for i in range(s, e):
            move(i, +1)
            if i >= p:
                move(i - p, -1)
            if nans == 0 and (not ctx.strict or i >= p - 1):
                out[i] = total
        return
    c, f = 0, s
    for j in range(s, e):
        valid = not math.isnan(x[j])
        c += valid
        passed = []
        while c > p:
            if not math.isnan(x[f]):
                c -= 1
                passed.append(f)
            f += 1
        while f <= j and math.isnan(x[f]):
            f += 1
        if valid and counted(j):
            total = dtype(total + x[j])
        for k in passed:
            if counted(k):
                total = dtype(total - x[k])
        if valid and (not ctx.strict or (c == p and j + 1 - f == c)):
            out[j] = total


def sumbars_model(ctx, out, x, amount):
    dtype = out.dtype.type
    amount = dtype(amount)
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = NAN
    for i in range(s, e):
        total, added = dtype(0), 0
        for j in range(i, -1, -1):
            if ctx.skip_nan and math.isnan(x[j]):
                pass
            else:
                total = dtype(total + x[j])
                added += 1
            if not math.isnan(total) and total >= amount:
                out[i] = added
                break


def window_count_model(ctx, out, flags_of, p):
    """count (flags_of the conditions) and count_nans (flags_of the NaN-ness)."""
    n = len(flags_of)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = NAN
    for i in range(s, e):
        if p == 0:
            out[i] = sum(flags_of[s : i + 1])
        elif not ctx.strict or i >= p - 1:
            out[i] = sum(flags_of[max(0, i - p + 1) : i + 1])


def count_model(ctx, out, c, p):
    window_count_model(ctx, out, np.asarray(c, bool), p)


def count_nans_model(ctx, out, x, p):
    n = len(x)
    if p == 0:  # the empty window
        out[:] = NAN
        if not ctx.strict:
            out[first_index(ctx, n) : end_index(ctx, n)] = 0
        return
    window_count_model(ctx, out, np.isnan(x), p)


def count_v_model(ctx, out, c, ps):
    n = len(c)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = NAN
    for i in range(s, e):
        h = int(ps[i])
        if h == 0:
            out[i] = sum(c[: i + 1])
        elif not (ctx.strict and i < h - 1):
            out[i] = sum(c[max(0, i - h + 1) : i + 1])


def ref_model(ctx, out, x, p):
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = NAN
    if ctx.skip_nan:
        queue = []
        for i in range(s, e):
            if not math.isnan(x[i]):
                queue.append(x[i])
                if len(queue) > p:
                    out[i] = queue.pop(0)
        return
    for i in range(s, e):
        if i >= p:
            out[i] = x[i - p]
        elif not ctx.strict:
            out[i] = x[0]


def ref_v_model(ctx, out, x, ps):
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = NAN
    seen = []
    for i in range(s, e):
        h = int(ps[i])
        if ctx.skip_nan:
            if not math.isnan(x[i]):
                k = len(seen)
                seen.append(x[i])
                if k >= h:
                    out[i] = seen[k - h]
        elif i >= h:
            out[i] = x[i - h]
        elif not ctx.strict:
            out[i] = x[0]


def backfill_model(ctx, out, x):
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = NAN
    last = NAN
    for i in range(s, e):
        if not math.isnan(x[i]):
            last = x[i]
        out[i] = last


# ----------------------------------------------------------------- differential tests

SPECIAL = (NAN, INF, -INF, 0.0, -0.0)


def series_values(max_length):
    """Arrays of up to max_length values exact in both widths; NaNs anywhere from none to most
    of them, and now and then an infinity or a signed zero."""

    def build(seed):
        rng = np.random.default_rng(seed)
        n = int(rng.integers(0, max_length + 1))
        x = rng.normal(1.0, 10.0, n).astype(np.float32).astype(np.float64)
        special = rng.random(n) < 1 / 10
        x[special] = rng.choice(SPECIAL, int(special.sum()))
        x[rng.random(n) < rng.random() * 0.6] = NAN
        conditions = rng.random(n) < rng.random()
        # per-position periods: the empty or cumulative 0, short windows, and huge ones
        ps = np.where(rng.random(n) < 0.15, rng.choice(np.array([2**63, HUGE], np.uint64), n),
                      rng.integers(0, 6, n).astype(np.uint64))
        return x, conditions, ps

    return st.integers(0, 2**32 - 1).map(build)


PERIODS = st.one_of(st.integers(0, 7), st.sampled_from([41, 2**63, HUGE]))


def differential(name, model, inputs, args, ctx, dtype):
    inputs = [a.astype(dtype) if a.dtype.kind == "f" else a for a in inputs]
    want = np.empty(len(inputs[0]), dtype)
    with np.errstate(all="ignore"):  # inf - inf is NaN here as it is in the module
        per_series(ctx, lambda c, o, *series: model(c, o, *series, *args), want, *inputs)
    assert_identical(run(name, inputs, args, ctx, dtype), want)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=120, deadline=None)
@given(case=series_values(40), ctx=contexts(40), p=PERIODS)
def test_sum_matches_model(case, ctx, p, dtype):
    x, _, _ = case
    differential("sum", window_sum_model, (x,), (p,), ctx, dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=120, deadline=None)
@given(case=series_values(40), ctx=contexts(40), p=PERIODS)
def test_sumif_matches_model(case, ctx, p, dtype):
    x, conditions, _ = case
    differential("sumif", lambda c, o, xs, cs, p: window_sum_model(c, o, xs, p, cs),
                 (x, conditions), (p,), ctx, dtype)


AMOUNTS = st.sampled_from([0.0, -0.0, -5.0, 1.0, 12.5, 30.0, 100.0, 1e300, INF, -INF, NAN])


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=120, deadline=None)
@given(case=series_values(40), ctx=contexts(40), amount=AMOUNTS)
def test_sumbars_matches_model(case, ctx, amount, dtype):
    x, _, _ = case
    differential("sumbars", sumbars_model, (x,), (amount,), ctx, dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=100, deadline=None)
@given(case=series_values(40), ctx=contexts(40), p=PERIODS)
def test_count_matches_model(case, ctx, p, dtype):
    _, conditions, _ = case
    differential("count", count_model, (conditions,), (p,), ctx, dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=100, deadline=None)
@given(case=series_values(40), ctx=contexts(40))
def test_count_v_matches_model(case, ctx, dtype):
    _, conditions, ps = case
    differential("count_v", count_v_model, (conditions, ps), (), ctx, dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=100, deadline=None)
@given(case=series_values(40), ctx=contexts(40), p=PERIODS)
def test_count_nans_matches_model(case, ctx, p, dtype):
    x, _, _ = case
    differential("count_nans", count_nans_model, (x,), (p,), ctx, dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=100, deadline=None)
@given(case=series_values(40), ctx=contexts(40), p=PERIODS)
def test_ref_matches_model(case, ctx, p, dtype):
    x, _, _ = case
    differential("ref", ref_model, (x,), (p,), ctx, dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=100, deadline=None)
@given(case=series_values(40), ctx=contexts(40))
def test_ref_v_matches_model(case, ctx, dtype):
    x, _, ps = case
    differential("ref_v", ref_v_model, (x, ps), (), ctx, dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=100, deadline=None)
@given(case=series_values(40), ctx=contexts(40))
def test_backfill_matches_model(case, ctx, dtype):
    x, _, _ = case
    differential("backfill", backfill_model, (x,), (), ctx, dtype)


# ----------------------------------------------------------- sumbars' early stop
#
# A walk is cut short once a bound proves the amount out of reach. These cases put the amount
# right at the edge of what the walks reach, where a bound that ignored rounding, or was off by
# one position, would stop a walk that succeeds.

def walks(x, skip_nan):
    """Every walk of sumbars taken to the series start: row i holds, step by step, the sum of the
    walk from position i (in x's width) and the number of values it has added."""
    dtype = x.dtype.type
    n = len(x)
    totals = np.full((n, n), NAN, x.dtype)
    added = np.zeros((n, n), np.int64)
    for i in range(n):
        total, count = dtype(0), 0
        for step, j in enumerate(range(i, -1, -1)):
            if not (skip_nan and math.isnan(x[j])):
                total = dtype(total + x[j])
                count += 1
            totals[i, step], added[i, step] = total, count
    return totals, added


def sumbars_of_walks(walked, amount):
    """The result of every position from its whole walk: the count at its first sum at or
    above the amount."""
    totals, added = walked
    with np.errstate(invalid="ignore"):
        reached = totals >= totals.dtype.type(amount)
    first = reached.argmax(axis=1)
    rows = np.arange(len(totals))
    return np.where(reached[rows, first], added[rows, first], NAN).astype(totals.dtype)


def rounding_up_walk(dtype, n):
    """n - 1 values of 3/4 of a unit in the last place of 1, then 1: walking back from the end
    each addition rounds up a whole unit, so the walk gets a third further than the exact sums."""
    ulp = float(np.spacing(dtype(1)))
    return np.array([0.75 * ulp] * (n - 1) + [1.0], dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("flags", [0, SKIP])
@pytest.mark.parametrize("make", [
    # mostly positive: the highest sums lie far back
    lambda rng, n: rng.normal(0.3, 1.0, n),
    # mean zero: the highest sums come from short stretches
    lambda rng, n: rng.normal(0.0, 1.0, n),
    # large and tiny values mixed, so that rounding moves the sums
    lambda rng, n: rng.normal(0.0, 1.0, n) * 10.0 ** rng.integers(-8, 9, n),
])
def test_sumbars_early_stop_keeps_results_at_the_edge(make, flags, dtype):
    rng = np.random.default_rng(11)
    x = make(rng, 300).astype(dtype)
    x[rng.random(x.size) < 0.05] = NAN
    walked = walks(x, flags & SKIP)
    with np.errstate(invalid="ignore"):
        highest = np.nanmax(np.where(np.isnan(walked[0]), -INF, walked[0]), axis=1)
    _algo.set_ctx(flags=flags)
    for top in rng.choice(highest[np.isfinite(highest)], 25, replace=False):
        for amount in (top, np.nextafter(top, dtype(INF))):
            assert_identical(run("sumbars", (x,), (float(amount),), Ctx(flags=flags), dtype),
                             sumbars_of_walks(walked, amount))


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_sumbars_amount_reached_only_through_rounding(dtype):
    n = 200
    x = rounding_up_walk(dtype, n)
    reached = dtype(1) + dtype((n - 1) * np.spacing(dtype(1)))  # what the last walk adds up to
    exact = 1.0 + (n - 1) * 0.75 * float(np.spacing(dtype(1)))
    assert float(reached) > exact  # the exact sum stays below the amount
    want = np.full(n, NAN, dtype)
    want[-1] = n
    assert_identical(sumbars_of_walks(walks(x, False), reached), want)
    assert_identical(run("sumbars", (x,), (float(reached),), Ctx(), dtype), want)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_sumbars_amount_never_reached_over_a_long_series(dtype):
    """Most walks stop early here; the results are those of the full walks."""
    rng = np.random.default_rng(5)
    x = rng.random(600).astype(dtype) + dtype(0.5)
    x[::97] = -x[::97] * 50
    walked = walks(x, False)
    total_positive = float(x[x > 0].sum(dtype=np.float64))
    for amount in (1e300, total_positive * 0.999, total_positive * 0.5, 100.0):
        assert_identical(run("sumbars", (x,), (amount,), Ctx(), dtype),
                         sumbars_of_walks(walked, amount))


def test_ctrl_c_stops_sumbars_walking_far_back():
    """Every walk reaches the amount only at the series start: a trillion steps, no early stop."""
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    x = np.tile([1.0, -1.0], 500_000)
    x[0] = 1e9
    r = np.empty_like(x)
    threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        _algo.sumbars(r, x, 1e9)
    assert time.perf_counter() - start < 3
