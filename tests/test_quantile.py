"""Window quantile, rank and entropy against literal models of their definitions."""

import ctypes
import ctypes.util
import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES
from reference import (STRICT, Ctx, assert_identical, end_index, first_index, per_series,
                       result_of)

nan, inf = math.nan, math.inf
U64_MAX = 2**64 - 1

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.logf.restype = ctypes.c_float
_libm.logf.argtypes = [ctypes.c_float]


def ln(v):
    """The C library's natural logarithm in the width of v."""
    if isinstance(v, np.float32):
        return np.float32(_libm.logf(v))
    return np.float64(math.log(v))


def insertion_sort(values):
    values = list(values)
    for a in range(1, len(values)):
        v, b = values[a], a
        while b > 0 and values[b - 1] > v:  # past strictly greater values only: stable
            values[b] = values[b - 1]
            b -= 1
        values[b] = v
    return values


def quantile_ref(ctx, x, p, q, sort=insertion_sort):
    dtype = x.dtype.type
    q = dtype(q)
    out = np.full_like(x, nan)
    if p == 0 or not 0 <= q <= 1:
        return out

    def kernel(ctx, out, x):
        for i in range(first_index(ctx, len(x)), end_index(ctx, len(x))):
            if math.isnan(x[i]):
                continue
            window = x[max(0, i + 1 - p) : i + 1]
            buf = sort(window[~np.isnan(window)])
            j = len(buf)
            if ctx.strict and not (j == p and i >= p - 1):
                continue
            h = dtype(j - 1) * q
            lo = np.floor(h)
            lower, upper = min(int(lo), j - 1), min(int(lo) + 1, j - 1)
            f = h - lo
            out[i] = (dtype(1) - f) * buf[lower] + f * buf[upper]

    with np.errstate(all="ignore"):
        per_series(ctx, kernel, out, x)
    return out


def rank_ref(ctx, x, p):
    out = np.full_like(x, nan)
    if p == 1:
        out[:] = 1
        return out

    def kernel(ctx, out, x):
        dtype = x.dtype.type
        counts = {}  # an ordered multiset once its keys are sorted; -0.0 and 0.0 are one key
        nans = c = 0
        for i in range(first_index(ctx, len(x)), end_index(ctx, len(x))):
            if math.isnan(x[i]):
                nans += 1
            else:
                counts[float(x[i])] = counts.get(float(x[i]), 0) + 1
            if c + 1 > p:
                old = float(x[i - p])
                if math.isnan(old):
                    nans -= 1
                else:
                    counts[old] -= 1
                    if counts[old] == 0:
                        del counts[old]
            else:
                c += 1
            if ctx.strict and c < p:
                continue
            if math.isnan(x[i]):
                out[i] = dtype(c)
                continue
            below = 0
            for key in sorted(counts):
                if not key < x[i]:
                    break
                below += counts[key]
            out[i] = dtype(1 + nans + below)

    per_series(ctx, kernel, out, x)
    return out


def entropy_ref(ctx, x, p, bins):
    bins = bins or 10
    out = np.full_like(x, nan)

    def kernel(ctx, out, x):
        dtype = x.dtype.type
        for i in range(first_index(ctx, len(x)), end_index(ctx, len(x))):
            buf = [v for v in x[max(0, i + 1 - p) : i + 1] if not math.isnan(v)] if p else []
            n = len(buf)
            if math.isnan(x[i]) or (ctx.strict and i < (p - 1) % 2**64):
                continue
            if n < 2 or min(buf) == max(buf):
                out[i] = 0
                continue
            lo = min(buf)
            width = (max(buf) - lo) / dtype(bins)
            counts = {}
            for v in buf:
                k = (v - lo) / width
                k = bins - 1 if math.isnan(k) or k >= 2.0**64 or k <= -1 else min(int(k), bins - 1)
                counts[k] = counts.get(k, 0) + 1
            total = dtype(0)
            for k in sorted(counts):
                pk = dtype(counts[k]) / dtype(n)
                total = total + ln(pk) * pk
            out[i] = dtype(0) - total

    with np.errstate(all="ignore"):
        per_series(ctx, kernel, out, x)
    return out


def run(name, x, *args):
    return result_of(getattr(_algo, name), x, *args)


# ------------------------------------------------------------------ worked examples

EXAMPLES = [
    # name, input, arguments, context, expected
    ("quantile", [4, 1, 3, 2], (4, 0.5), Ctx(), [4, 2.5, 3, 2.5]),
    ("quantile", [4, 1, 3, 2], (4, 0.25), Ctx(), [4, 1.75, 2, 1.75]),
    ("quantile", [4, 1, 3, 2], (4, 1.0), Ctx(), [4, 4, 4, 4]),
    ("quantile", [4, 1, 3, 2], (4, -0.1), Ctx(), [nan] * 4),
    ("quantile", [4, 1, 3, 2], (4, 1.1), Ctx(), [nan] * 4),
    ("quantile", [4, 1, 3, 2], (4, nan), Ctx(), [nan] * 4),
    ("quantile", [4, 1, 3, 2], (0, 0.5), Ctx(start=2), [nan] * 4),
    ("quantile", [4, nan, 1, 3], (3, 0.5), Ctx(), [4, nan, 2.5, 2]),
    ("quantile", [4, 1, 3, 2], (3, 0.5), Ctx(flags=STRICT), [nan, nan, 3, 2]),
    ("quantile", [4, 1, nan, 2, 5, 6], (3, 0.5), Ctx(flags=STRICT), [nan] * 5 + [5]),
    # equal values stay in window order, which decides the sign of a zero result
    ("quantile", [0.0, -0.0], (2, 1.0), Ctx(), [0.0, -0.0]),
    ("quantile", [-0.0, 0.0], (2, 1.0), Ctx(), [-0.0, 0.0]),
    ("rank", [3, 1, 3], (3,), Ctx(), [1, 1, 2]),
    ("rank", [1, nan, 2], (3,), Ctx(), [1, 2, 3]),
    ("rank", [1, 2, nan], (3,), Ctx(), [1, 2, 3]),
    ("rank", [-0.0, 0.0, -0.0, inf, -inf], (3,), Ctx(), [1, 1, 1, 3, 1]),
    ("rank", [2, nan, 1], (1,), Ctx(start=1), [1, 1, 1]),
    ("rank", [2, nan, 1, 5], (0,), Ctx(start=1, end=3), [nan, 0, 1, nan]),
    ("rank", [2, nan, 1, 5], (0,), Ctx(flags=STRICT), [1, 0, 1, 1]),
    ("rank", [3, 1, 2, 0, 9], (3,), Ctx(start=1, flags=STRICT), [nan, nan, nan, 1, 3]),
    ("entropy", [1, 2, 3, 4], (4, 2), Ctx(flags=STRICT), [nan] * 3 + [0.6931471805599453]),
    ("entropy", [1, 2, 3, 4], (4, 0), Ctx(flags=STRICT), [nan] * 3 + [1.3862943611198906]),
    ("entropy", [1, 2, 3, 4], (4, 3), Ctx(flags=STRICT), [nan] * 3 + [1.0397207708399179]),
    ("entropy", [1, 2, 3, 4], (4, U64_MAX), Ctx(flags=STRICT), [nan] * 3 + [1.3862943611198906]),
    ("entropy", [2, 2, nan, 2], (3, 5), Ctx(), [0, 0, nan, 0]),
    ("entropy", [nan, 7, nan], (3, 5), Ctx(), [nan, 0, nan]),
    ("entropy", [1, nan, 3], (0, 5), Ctx(), [0, nan, 0]),
    ("entropy", [1, nan, 3], (0, 5), Ctx(flags=STRICT), [nan] * 3),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, x, args, ctx, expected", EXAMPLES)
def test_worked_examples(dtype, name, x, args, ctx, expected):
    ctx.apply(_algo)
    assert_identical(run(name, np.array(x, dtype), *args), np.array(expected, dtype))


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_quantile_rounds_q_to_the_element_width_before_testing_it(dtype):
    x = np.array([1, 2, 3], dtype)
    expected = [1, 2, 3] if dtype == np.float32 else [nan] * 3
    assert_identical(run("quantile", x, 3, 1 + 1e-12), np.array(expected, dtype))


# ------------------------------------------------------------------ against the models


def value_pool(dtype):
    info = np.finfo(dtype)
    return [nan, -inf, inf, -0.0, 0.0, 1.0, -1.0, 2.0, 2.5, 3.0,
            float(info.max), -float(info.max), float(info.smallest_subnormal)]


def panels():
    values = st.one_of(st.sampled_from(range(13)), st.floats(-50, 50, width=32))
    return st.tuples(st.sampled_from(FLOAT_TYPES), st.lists(values, max_size=40)).map(
        lambda t: np.array(
            [value_pool(t[0])[v] if isinstance(v, int) else v for v in t[1]], dtype=t[0]))


contexts = st.builds(Ctx, start=st.integers(-14, 14), end=st.integers(-14, 14),
                     groups=st.integers(0, 5), flags=st.sampled_from([0, 1, 2, 3, 6, 2**63 + 2]))
periods = st.one_of(st.integers(0, 12),
                    st.sampled_from([63, 64, 65, 1024, 1025, 4096, 4097, 2**40, U64_MAX]))


@settings(max_examples=300, deadline=None)
@given(x=panels(), ctx=contexts, p=periods,
       q=st.one_of(st.sampled_from([0.0, 1.0, 0.5, 1 / 3, -0.0, nan, 1.5]), st.floats(0, 1)))
def test_quantile_matches_model(x, ctx, p, q):
    ctx.apply(_algo)
    assert_identical(run("quantile", x, p, q), quantile_ref(ctx, x, p, q))


@settings(max_examples=300, deadline=None)
@given(x=panels(), ctx=contexts, p=periods)
def test_rank_matches_model(x, ctx, p):
    ctx.apply(_algo)
    assert_identical(run("rank", x, p), rank_ref(ctx, x, p))


@settings(max_examples=300, deadline=None)
@given(x=panels(), ctx=contexts, p=periods,
       bins=st.sampled_from([0, 1, 2, 3, 7, 10, 2**40, U64_MAX]))
def test_entropy_matches_model(x, ctx, p, bins):
    ctx.apply(_algo)
    assert_identical(run("entropy", x, p, bins), entropy_ref(ctx, x, p, bins))


# Windows longer than the short-window paths switch to other algorithms; they slide here over
# series long enough to show it.
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("flags", [0, STRICT])
@pytest.mark.parametrize("name, args, start", [
    ("quantile", (4096, 0.5), -500), ("quantile", (4097, 0.5), -500),
    ("quantile", (4301, 0.71), -500), ("quantile", (23, 0.5), -400), ("quantile", (24, 0.3), -400),
    ("quantile", (250, 0.3), -900), ("quantile", (250, 0.0), -400), ("quantile", (251, 1.0), -400),
    ("quantile", (1000, 0.97), 0), ("rank", (64,), 3), ("rank", (65,), 3),
    ("rank", (1024,), 0), ("rank", (1025,), 0), ("rank", (1400,), 100), ("entropy", (300, 6), -500),
    ("entropy", (1000, 10), -500), ("entropy", (300, 1000), -500),
])
def test_long_windows(dtype, flags, name, args, start):
    rng = np.random.default_rng(7)
    x = (rng.integers(-4, 5, 4700) / 4).astype(dtype)  # many ties, the median often a zero
    x[rng.random(x.size) < 0.02] = nan
    x[rng.random(x.size) < 0.1] = -0.0
    x[rng.integers(0, x.size, 4)] = [inf, -inf, inf, -inf]
    ctx = Ctx(start=start, groups=1, flags=flags)
    ctx.apply(_algo)
    models = {"quantile": lambda *a: quantile_ref(*a, sort=lambda v: sorted(v.tolist())),
              "rank": rank_ref, "entropy": entropy_ref}
    assert_identical(run(name, x, *args), models[name](ctx, x, *args))


# The ranked window keeps its place in the order as values come and go: values far apart in the
# order (a trend, mostly NaN windows, windows emptied and refilled) make it walk far.
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("flags", [0, STRICT])
@pytest.mark.parametrize("shape", ["trend", "sparse", "gaps"])
@pytest.mark.parametrize("p, q", [(40, 0.5), (300, 0.1), (300, 0.9)])
def test_quantile_walks_far_in_the_order(dtype, flags, shape, p, q):
    rng = np.random.default_rng(11)
    n = 5000  # over 64 * 64 values: the set of ranks has three levels
    x = np.arange(n, dtype=np.float64) + rng.normal(0, 30, n)
    if shape == "sparse":
        x[rng.random(n) < 0.97] = nan
    elif shape == "gaps":
        x[rng.random(n) < 0.3] = nan
        for at in (700, 2000, 3100):
            x[at : at + 2 * p] = nan
        x[3300:4300] = -x[3300:4300]
    x = x.astype(dtype)
    ctx = Ctx(start=-2500, groups=1, flags=flags)
    ctx.apply(_algo)
    assert_identical(run("quantile", x, p, q),
                     quantile_ref(ctx, x, p, q, sort=lambda v: sorted(v.tolist())))
