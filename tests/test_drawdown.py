import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES
from reference import Ctx, end_index, first_index, per_series
from test_extremes import assert_same, latest_extreme

NAN = math.nan
INF = math.inf
SKIP, STRICT = 1, 2


def range_model(ctx, out, x, p):
    """Highest minus lowest of the plain window, whatever FLAG_SKIP_NAN says."""
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = np.nan
    with np.errstate(all="ignore"):
        for i in range(s, e):
            window = range(max(i - p + 1, 0), i + 1)
            if p == 0 or any(math.isnan(x[k]) for k in window) or (ctx.strict and i + 1 < p):
                continue
            out[i] = x[latest_extreme(x, window, True)] - x[latest_extreme(x, window, False)]


def drawdown_model(ctx, out, x, p):
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = np.nan
    with np.errstate(all="ignore"):
        for i in range(s, e):
            if (ctx.strict and i - s + 1 < p) or math.isnan(x[i]):
                continue
            window = [x[k] for k in range(max(i - p + 1, 0), i + 1)]
            if ctx.skip_nan:
                window = [v for v in window if not math.isnan(v)]
            elif any(math.isnan(v) for v in window):
                continue
            peak, result = window[0], x.dtype.type(0)
            for v in window[1:]:
                if peak < v:
                    peak = v
                d = (v - peak) / peak
                if d < result:
                    result = d
            out[i] = result


MODELS = {"min_max_diff": range_model, "max_drawdown": drawdown_model}


def call(name, x, periods, ctx=Ctx(), dtype=np.float64):
    ctx.apply(_algo)
    x = np.asarray(x, dtype=dtype)
    r = np.full_like(x, 7.0)
    getattr(_algo, name)(r, x, periods)
    return r


CASES = [
    # (name, input, periods, ctx, expected)
    ("min_max_diff", [1, 4, 2, 8, 3], 3, Ctx(), [0, 3, 3, 6, 6]),
    ("min_max_diff", [1, 4, 2, 8, 3], 3, Ctx(flags=STRICT), [NAN, NAN, 3, 6, 6]),
    ("min_max_diff", [1, 4, NAN, 8, 3, 5], 2, Ctx(), [0, 3, NAN, NAN, 5, 2]),
    ("min_max_diff", [1, 4, NAN, 8, 3, 5], 2, Ctx(flags=SKIP), [0, 3, NAN, NAN, 5, 2]),
    ("min_max_diff", [NAN, 9, 1, 2, 3], 3, Ctx(start=3), [NAN, NAN, NAN, 8, 2]),
    ("min_max_diff", [1, 4, 2], 0, Ctx(), [NAN, NAN, NAN]),
    ("max_drawdown", [10, 12, 9, 11], 4, Ctx(), [0, 0, -0.25, -0.25]),
    ("max_drawdown", [1, 2, 3, 4], 3, Ctx(), [0, 0, 0, 0]),
    # strict counts from the start, though the window at the start is already complete
    ("max_drawdown", [10, 12, 9, 11, 6, 8, 7, 5], 3, Ctx(start=5, flags=STRICT),
     [NAN] * 7 + [-0.375]),
    ("max_drawdown", [10, 12, NAN, 9, 11], 3, Ctx(flags=SKIP), [0, 0, NAN, -0.25, 0]),
    ("max_drawdown", [10, 12, NAN, 9, 11], 3, Ctx(), [0, 0, NAN, NAN, NAN]),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, x, periods, ctx, want", CASES)
def test_examples(name, x, periods, ctx, want, dtype):
    assert_same(call(name, x, periods, ctx, dtype), np.asarray(want, dtype=dtype))


VALUES = [NAN, -INF, INF, 0.0, -0.0, 1.0, 2.0, 2.0, -1.5, 3.25, 100.0]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name", list(MODELS))
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_matches_model(name, dtype, data):
    n = data.draw(st.integers(0, 30))
    x = np.array(data.draw(st.lists(st.sampled_from(VALUES), min_size=n, max_size=n)),
                 dtype=dtype)
    periods = data.draw(st.one_of(st.integers(name == "max_drawdown", n + 3), st.just(2**64 - 1)))
    ctx = Ctx(start=data.draw(st.integers(-n - 2, n + 2)), end=data.draw(st.integers(-n - 2, n + 2)),
              groups=data.draw(st.integers(0, 4)), flags=data.draw(st.integers(0, 3)))
    want = np.empty_like(x)
    per_series(ctx, lambda c, o, xs: MODELS[name](c, o, xs, periods), want, x)
    assert_same(call(name, x, periods, ctx, dtype), want)


def test_max_drawdown_rejects_zero_periods():
    r = np.full(3, 7.0)
    with pytest.raises(ValueError,
                       match=r"^invalid period: max_drawdown requires periods >= 1, got 0$"):
        _algo.max_drawdown(r, np.ones(3), 0)
    assert (r == 7.0).all()

