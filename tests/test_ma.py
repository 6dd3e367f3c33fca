import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES, set_context
from reference import Ctx, first_index, end_index, per_series, run_window

NAN = np.nan
SKIP, STRICT = 1, 2


def call(fn, x, param, dtype=np.float64):
    x = np.asarray(x, dtype=dtype)
    r = np.full_like(x, -7.0)
    fn(r, x, np.asarray(param, dtype=np.uint64) if isinstance(param, list) else param)
    return r


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize(
    "fn, x, p, flags, start, expected",
    [
        (_algo.ma, [1, 2, NAN, 4, 5, 6], 3, 0, 0, [1, 1.5, NAN, NAN, NAN, 5]),
        (_algo.ma, [1, 2, NAN, 4, 5, 6], 3, STRICT, 0, [NAN] * 5 + [5]),
        (_algo.ma, [1, 2, NAN, 4, 5, 6], 3, SKIP, 0, [1, 1.5, NAN, 7 / 3, 11 / 3, 5]),
        (_algo.ma, [1, 2, NAN, 4, 5, 6], 3, SKIP | STRICT, 0, [NAN] * 5 + [5]),
        # look-back reaches before the start in plain mode only
        (_algo.ma, [1, 2, 3, 4, 5, 6], 3, 0, 4, [NAN] * 4 + [4, 5]),
        (_algo.ma, [1, 2, 3, 4, 5, 6], 3, SKIP, 4, [NAN] * 4 + [5, 5.5]),
        # p = 1 copies everything, whatever the range and flags
        (_algo.ma, [1, NAN, 3, 4, 5, 6, 7], 1, STRICT, 5, [1, NAN, 3, 4, 5, 6, 7]),
        (_algo.ma, [1, 2, 3], 0, 0, 0, [NAN] * 3),
        # a window longer than the series: expanding mean; a NaN never leaves it
        (_algo.ma, [2, 4, NAN, 6], 10, 0, 0, [2, 3, NAN, NAN]),
        (_algo.ma, [2, 4, 6], 10, STRICT, 0, [NAN] * 3),
        (_algo.product, [2, 0, 3, 4], 2, 0, 0, [2, 0, 0, 12]),
        (_algo.product, [2, NAN, 3], 0, 0, 0, [2, 2, 6]),
        (_algo.product, [NAN, 2, 3], 0, 0, 0, [NAN, 2, 6]),
        (_algo.product, [2, np.inf, 3, 4, 0, 5], 2, 0, 0, [2, np.inf, np.inf, NAN, 0, 0]),
        (_algo.ma_v, [1, 2, 3, 4], [1, 2, 3, 0], 0, 0, [1, 1.5, 2, NAN]),
        (_algo.ma_v, [1, 2, 3, 4], [2, 2, 2, 2], STRICT, 0, [NAN, 1.5, 2.5, 3.5]),
        (_algo.ma_v, [1, NAN, 3, 5], [2, 2, 2, 2], SKIP, 0, [1, NAN, 2, 4]),
        (_algo.ma_v, [1, NAN, 3, 5], [2, 2, 2, 2], SKIP | STRICT, 0, [NAN, NAN, NAN, 4]),
    ],
)
def test_worked_examples(fn, x, p, flags, start, expected, dtype):
    set_context(start=start, flags=flags)
    r = call(fn, x, p, dtype)
    np.testing.assert_array_equal(r, np.asarray(expected, dtype=dtype))


def test_partition_computes_each_series_range():
    set_context(groups=3, start=2)
    r = call(_algo.ma, np.arange(12.0), 2)
    computed = np.flatnonzero(~np.isnan(r))
    assert computed.tolist() == [2, 3, 6, 7, 10, 11]
    # each series starts its own window: position 6 averages 5 and 6 across no boundary
    assert r[6] == 5.5 and r[2] == 1.5


def test_short_last_series_is_a_series_of_its_own():
    set_context(groups=3)
    r = call(_algo.ma, np.arange(10.0), 5)
    np.testing.assert_array_equal(r, [0, 0.5, 1, 3, 3.5, 4, 6, 6.5, 7, 9])


# ---------------------------------------------------------------- reference model


class Mean:
    def __init__(self, t):
        self.t, self.s = t, t(0)

    def add(self, v):
        self.s = self.t(self.s + v)

    def remove(self, v):
        self.s = self.t(self.s - v)

    def value(self, n):
        return self.s / self.t(n)


class Product:
    def __init__(self, t):
        self.t, self.p, self.zeros = t, t(1), 0

    def add(self, v):
        if v == 0:
            self.zeros += 1
        else:
            self.p = self.t(self.p * v)

    def remove(self, v):
        if v == 0:
            self.zeros -= 1
        else:
            self.p = self.t(self.p / v)

    def value(self, n):
        return self.t(0) if self.zeros else self.p


def ref_ma(ctx, p):
    def kernel(ctx, out, x):
        if p == 1:
            return
        run_window(ctx, out, x, p, Mean(out.dtype.type))

    def full(r, x):
        if p == 1:
            r[:] = x
        else:
            per_series(ctx, kernel, r, x)

    return full


def ref_product(ctx, p):
    def kernel(ctx, out, x):
        t = out.dtype.type
        if p == 0:
            out[:] = np.nan
            prod, seen = t(1), False
            with np.errstate(all="ignore"):
                for i in range(first_index(ctx, len(x)), end_index(ctx, len(x))):
                    if not np.isnan(x[i]):
                        prod, seen = t(prod * x[i]), True
                    if seen:
                        out[i] = prod
        else:
            run_window(ctx, out, x, p, Product(t))

    return lambda r, x: per_series(ctx, kernel, r, x)


def ref_ma_v(ctx, periods):
    def kernel(ctx, out, x, ps):
        t = out.dtype.type
        out[:] = np.nan
        n = len(x)
        s, e = first_index(ctx, n), end_index(ctx, n)
        with np.errstate(all="ignore"):
            if not ctx.skip_nan:
                a, z = [t(0)], [0]
                for v in x:
                    a.append(a[-1] if np.isnan(v) else t(a[-1] + v))
                    z.append(z[-1] + bool(np.isnan(v)))
                for i in range(s, e):
                    p = int(ps[i])
                    if np.isnan(x[i]) or p == 0:
                        continue
                    b = i - p + 1 if i >= p else 0
                    if z[i + 1] != z[b]:
                        continue
                    if not ctx.strict:
                        out[i] = t(a[i + 1] - a[b]) / t(i - b + 1)
                    elif i >= p - 1:
                        out[i] = t(a[i + 1] - a[b]) / t(p)
            else:
                pos, b = [], [t(0)]
                for j in range(s, e):
                    if np.isnan(x[j]):
                        continue
                    pos.append(j)
                    b.append(t(b[-1] + x[j]))
                    m, p = len(pos), int(ps[j])
                    if p == 0:
                        continue
                    if not ctx.strict:
                        w = min(p, m)
                        out[j] = t(b[m] - b[m - w]) / t(w)
                    elif m >= p and j - pos[m - p] + 1 == p:
                        out[j] = t(b[m] - b[m - p]) / t(p)

    return lambda r, x: per_series(ctx, kernel, r, x, periods)


values = st.sampled_from([NAN, np.inf, -np.inf, 0.0, -0.0, 1.0, -2.5, 3.25, 1e300, 7.0, 0.5])
contexts = st.builds(
    Ctx,
    start=st.integers(-12, 12),
    end=st.integers(-12, 12),
    groups=st.integers(0, 5),
    flags=st.sampled_from([0, SKIP, STRICT, SKIP | STRICT, 4 | SKIP]),
)


@settings(max_examples=300, deadline=None)
@given(
    data=st.lists(values, min_size=0, max_size=30),
    ctx=contexts,
    p=st.integers(0, 8) | st.just(2**64 - 1),
    dtype=st.sampled_from(FLOAT_TYPES),
    which=st.sampled_from(["ma", "product"]),
)
def test_matches_reference(data, ctx, p, dtype, which):
    x = np.asarray(data, dtype=dtype)
    ctx.apply(_algo)
    expected = np.full_like(x, -7.0)
    with np.errstate(all="ignore"):
        (ref_ma if which == "ma" else ref_product)(ctx, p)(expected, x)
    r = np.full_like(x, -7.0)
    getattr(_algo, which)(r, x, p)
    np.testing.assert_array_equal(r, expected)


@settings(max_examples=300, deadline=None)
@given(
    data=st.lists(values, min_size=0, max_size=30),
    ctx=contexts,
    seed=st.integers(0, 2**32 - 1),
    dtype=st.sampled_from(FLOAT_TYPES),
)
def test_ma_v_matches_reference(data, ctx, seed, dtype):
    x = np.asarray(data, dtype=dtype)
    periods = np.random.default_rng(seed).integers(0, 9, len(x)).astype(np.uint64)
    ctx.apply(_algo)
    expected = np.full_like(x, -7.0)
    ref_ma_v(ctx, periods)(expected, x)
    r = np.full_like(x, -7.0)
    _algo.ma_v(r, x, periods)
    np.testing.assert_array_equal(r, expected)


def test_large_panel_matches_series_by_series():
    """The parallel pass gives the same bits as computing each series alone."""
    rng = np.random.default_rng(5)
    x = rng.standard_normal(400 * 500)
    x[rng.random(x.size) < 0.01] = np.nan
    set_context(groups=400, flags=SKIP)
    r = np.empty_like(x)
    _algo.ma(r, x, 20)
    set_context(flags=SKIP)
    one = np.empty(500)
    for k in (0, 137, 399):
        _algo.ma(one, x[k * 500 : (k + 1) * 500], 20)
        np.testing.assert_array_equal(r[k * 500 : (k + 1) * 500], one)
