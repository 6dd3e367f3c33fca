"""The NaN-skipping window over series longer than the blocks it is computed in: every family on
it against its literal model, NaN runs crossing block edges, starts inside a block."""

import numpy as np
import pytest

import _algo
import test_extremes
import test_lwma
import test_ma
import test_stats
from conftest import FLOAT_TYPES
from reference import SKIP_NAN, STRICT, Ctx, assert_identical


def gappy_walk(dtype, n=2_600, seed=23):
    """A rounded random walk (ties for the extremes) with single NaNs and NaN runs of up to 600,
    so windows span block edges both full and empty."""
    rng = np.random.default_rng(seed)
    x = np.round(np.cumsum(rng.normal(size=n)), 1)
    x[rng.random(n) < 0.03] = np.nan
    for begin, length in ((300, 40), (1_000, 600), (2_040, 9)):
        x[begin : begin + length] = np.nan
    return x.astype(dtype)


def ma_model(ctx, x, p):
    out = np.empty_like(x)
    test_ma.ref_ma(ctx, p)(out, x)
    return out


MODELS = {
    "ma": ma_model,
    "var": lambda ctx, x, p: test_stats.reference("var", ctx, x, p),
    "stddev": lambda ctx, x, p: test_stats.reference("stddev", ctx, x, p),
    "zscore": lambda ctx, x, p: test_stats.reference("zscore", ctx, x, p),
    "kurtosis": lambda ctx, x, p: test_stats.reference("kurtosis", ctx, x, p),
    "lwma": test_lwma.expected_lwma,
    "hhv": lambda ctx, x, p: test_extremes.expected("hhv", ctx, x, p),
    "llvbars": lambda ctx, x, p: test_extremes.expected("llvbars", ctx, x, p),
}
# Windows of 1 and 2, shorter and longer than a block, and (but for the extremes, whose model
# rescans every window) longer than the series.
CASES = [(name, p) for name in MODELS for p in (1, 2, 20, 513, 5_000)
         if p < 5_000 or name not in ("hhv", "llvbars")]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("flags", [SKIP_NAN, SKIP_NAN | STRICT])
@pytest.mark.parametrize("start", [0, 700])
@pytest.mark.parametrize("name, p", CASES)
def test_long_gappy_series(name, p, start, flags, dtype):
    x = gappy_walk(dtype)
    ctx = Ctx(start=start, groups=1, flags=flags)
    ctx.apply(_algo)
    r = np.full_like(x, 7.0)
    getattr(_algo, name)(r, x, p)
    assert_identical(r, MODELS[name](ctx, x, p))
