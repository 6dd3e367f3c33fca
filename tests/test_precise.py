"""The precise option: running statistics whose digits do not wear away along a price series,
with every NaN, window and warm-up rule of the exact results."""

import math

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from veltra import _engine

PRECISE = 1


def call(name, x, *args, flags=0, precise=True, groups=1, start=0):
    r = np.empty_like(x)
    getattr(_engine, name)((start, 0, groups, flags, PRECISE if precise else 0), r, x, *args)
    return r


# Statistics of two series; the regressions among them are of the first input on the second.
PAIRS = {"cov", "corr2", "regbeta", "regresi", "alpha", "beta"}


def two_pass(name, x, p, k=None, other=None):
    """Each full window's statistic from its means and its deviations, taken afresh."""
    w = sliding_window_view(x, p)
    n = float(p)
    m = w.mean(axis=1, keepdims=True)
    d = w - m
    m2 = (d**2).sum(axis=1)
    v = m2 / (n - 1)
    t = np.arange(p) - (p - 1) / 2  # the bar index, centred
    slope = (d * t).sum(axis=1) / (t * t).sum()
    if other is not None:
        wo = sliding_window_view(other, p)
        mo = wo.mean(axis=1, keepdims=True)
        do = wo - mo
        cross = (d * do).sum(axis=1)
        beta = cross / (do**2).sum(axis=1)
    stat = {
        "ma": lambda: m[:, 0],
        "sum": lambda: np.array([math.fsum(row) for row in w]),
        "var": lambda: v,
        "stddev": lambda: np.sqrt(v),
        "zscore": lambda: d[:, -1] / np.sqrt(v),
        "skewness": lambda: n / ((n - 1) * (n - 2)) * (d**3).sum(axis=1) / v**1.5,
        "kurtosis": lambda: n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * (d**4).sum(axis=1) / v**2
        - 3 * (n - 1) ** 2 / ((n - 2) * (n - 3)),
        "moment": lambda: (d**k).sum(axis=1) / n,
        "slope": lambda: slope,
        "intercept": lambda: m[:, 0] - slope * (p - 1) / 2,  # at the oldest bar
        "corr": lambda: (d * t).sum(axis=1) / np.sqrt((t * t).sum() * m2),
        "sharpe": lambda: m[:, 0] / np.sqrt(m2 / n),
        "cov": lambda: cross / (n - 1),
        "corr2": lambda: cross / np.sqrt(m2 * (do**2).sum(axis=1)),
        "regbeta": lambda: beta,
        "beta": lambda: beta,
        "regresi": lambda: d[:, -1] - beta * do[:, -1],
        "alpha": lambda: m[:, 0] - beta * mo[:, 0],
    }[name]()
    return np.concatenate([np.full(p - 1, np.nan), stat])


def price_walk(level, n=20_000, seed=3):
    steps = np.random.default_rng(seed).normal(scale=0.01 * level, size=n)
    return level + np.cumsum(steps)


# Worst absolute error allowed on a random walk at each level, and the power of the level that
# scales it (a rolling pandas statistic on the same data: kurtosis about 4e-9 to 7e-9, skewness
# about 1e-10, cov about 1e-10 at level 100 and 2e-6 at 1e4).
BOUNDS = {
    "ma": (1e-14, 1),
    "var": (1e-16, 2),
    "stddev": (1e-14, 1),
    "zscore": (1e-11, 0),
    "skewness": (1e-10, 0),
    "kurtosis": (4e-9, 0),
    "moment": (1e-15, 3),
    "sum": (2e-14, 1),
    "slope": (2e-15, 1),
    "intercept": (2e-14, 1),
    "corr": (2e-12, 0),
    "cov": (2e-16, 2),
    "corr2": (2e-12, 0),
    "regbeta": (4e-12, 0),
    "regresi": (5e-14, 1),
    # the line's height at the benchmark's level: beta's error times that level
    "alpha": (8e-12, 1),
    "beta": (4e-12, 0),
    # the mean over a deviation that can be a hundredth of it
    "sharpe": (2e-9, 0),
}


def inputs(name, level, n=20_000):
    x = price_walk(level, n)
    return (x, price_walk(level, n, seed=4)) if name in PAIRS else (x,)


@pytest.mark.parametrize("flags", [2, 3])  # full windows only, as the reference; plain, skipping
@pytest.mark.parametrize("level", [1e2, 1e4])
@pytest.mark.parametrize("name", list(BOUNDS))
def test_digits_hold_along_a_long_price_series(name, level, flags):
    series = inputs(name, level)
    args = (20, 3) if name == "moment" else (20,)
    want = two_pass(name, series[0], *args, other=series[1] if len(series) > 1 else None)
    bound, power = BOUNDS[name]
    got = call(name, *series, *args, flags=flags)
    assert np.array_equal(np.isnan(got), np.isnan(want))
    assert np.nanmax(np.abs(got - want)) <= bound * level**power
    exact = call(name, *series, *args, flags=flags, precise=False)
    assert np.nanmax(np.abs(got - want)) <= np.nanmax(np.abs(exact - want))


def test_no_worse_than_pandas():
    pd = pytest.importorskip("pandas")
    for level in (1e2, 1e4):
        x = price_walk(level, seed=11)
        rolling = pd.Series(x).rolling(20)
        other = price_walk(level, seed=12)
        for name, theirs in [("skewness", rolling.skew()), ("kurtosis", rolling.kurt()),
                             ("var", rolling.var()), ("stddev", rolling.std()),
                             ("ma", rolling.mean()), ("sum", rolling.sum()),
                             ("cov", rolling.cov(pd.Series(other))),
                             ("corr2", rolling.corr(pd.Series(other)))]:
            series = (x, other) if name in PAIRS else (x,)
            want = two_pass(name, x, 20, other=other)
            ours = np.nanmax(np.abs(call(name, *series, 20) - want))
            assert ours <= np.nanmax(np.abs(theirs.to_numpy() - want)), (name, level)


NAN = np.nan
LEVEL = 1000.1  # not exact in binary: a running sum of it does not give back a zero spread

# What a window of equal values gives: of one series, or of a pair whose first or second input
# is the constant one (the regressions are of the first on the second).
CONSTANT = {
    "var": 0, "stddev": 0, "zscore": 0, "skewness": 0, "kurtosis": 0,
    "ma": LEVEL, "sum": "20 * level", "slope": 0, "intercept": LEVEL, "corr": NAN,
    "sharpe": NAN,
}
CONSTANT_PAIR = {  # name: (the first constant, the second constant)
    "cov": (0, 0), "corr2": (NAN, NAN), "regbeta": (0, NAN), "regresi": (0, NAN),
    "beta": (0, NAN), "alpha": (LEVEL, NAN),
}


def degenerate(want, dtype):
    if want == "20 * level":
        return dtype(20) * dtype(LEVEL)
    return dtype(want)


def with_constant_run(dtype, flags, seed=3):
    """A walk equal to LEVEL at 100 .. 199, and the positions whose windows of 20 lie in that
    run. With FLAG_SKIP_NAN a NaN inside the run is passed over (the return measures' walks
    then go one by one)."""
    x = price_walk(1e3, n=300, seed=seed).astype(dtype)
    x[100:200] = dtype(LEVEL)
    inside = np.arange(119, 200)
    if flags & 1:
        x[150] = np.nan
        inside = inside[inside != 150]
    return x, inside


@pytest.mark.parametrize("flags", [0, 1])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_a_constant_window_gives_the_degenerate_result(dtype, flags):
    x, inside = with_constant_run(dtype, flags)
    for name, want in CONSTANT.items():
        got = call(name, x, 20, flags=flags)[inside]
        np.testing.assert_array_equal(got, degenerate(want, dtype), err_msg=name)
    assert (call("moment", x, 20, 4, flags=flags)[inside] == 0).all()


@pytest.mark.parametrize("flags", [0, 1])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", list(CONSTANT_PAIR))
def test_a_pair_with_one_constant_series_gives_the_degenerate_result(name, dtype, flags):
    constant, inside = with_constant_run(dtype, flags)
    varying = price_walk(1e3, n=300, seed=9).astype(dtype)
    first, second = CONSTANT_PAIR[name]
    got = call(name, constant, varying, 20, flags=flags)[inside]
    np.testing.assert_array_equal(got, degenerate(first, dtype), err_msg="first")
    got = call(name, varying, constant, 20, flags=flags)[inside]
    np.testing.assert_array_equal(got, degenerate(second, dtype), err_msg="second")


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("flags", [0, 1, 2, 3])
def test_nan_window_and_warm_up_rules_are_those_of_the_exact_results(flags, dtype):
    rng = np.random.default_rng(flags)
    x = price_walk(1e2, n=4_000, seed=flags).astype(dtype)
    x[rng.random(x.size) < 0.05] = np.nan
    x[1_000:1_100] = np.nan  # a window that empties and starts afresh
    other = price_walk(1e2, n=4_000, seed=flags + 7).astype(dtype)
    other[rng.random(x.size) < 0.05] = np.nan
    for name, args in [("ma", (7,)), ("ma", (0,)), ("var", (7,)), ("stddev", (7,)),
                       ("zscore", (7,)), ("skewness", (7,)), ("kurtosis", (7,)),
                       ("moment", (7, 3)), ("sum", (7,)), ("sum", (0,)), ("slope", (7,)),
                       ("intercept", (7,)), ("corr", (7,)), ("sharpe", (7,)),
                       ("cov", (7,)), ("corr2", (7,)), ("regbeta", (7,)), ("regresi", (7,)),
                       ("alpha", (7,)), ("beta", (7,))]:
        if name in PAIRS:
            args = (other, *args)
        got = call(name, x, *args, flags=flags, groups=4, start=3)
        if dtype == np.float64:
            exact = call(name, x, *args, flags=flags, precise=False, groups=4, start=3)
            assert np.array_equal(np.isnan(got), np.isnan(exact)), (name, args)
            # the exact higher moments are off in their fifth digit here: their accuracy is
            # checked against a two-pass reference above
            if name not in ("skewness", "kurtosis"):
                np.testing.assert_allclose(got, exact, rtol=1e-6, atol=1e-6, err_msg=name)
        else:
            # float32's own running sums are too coarse at this level to compare with (their
            # variances even go negative): the precise float64 results are the reference
            widened = [a.astype(np.float64) if isinstance(a, np.ndarray) else a for a in args]
            wide = call(name, x.astype(np.float64), *widened, flags=flags, groups=4, start=3)
            assert np.array_equal(np.isnan(got), np.isnan(wide)), (name, args)
            if name in ("ma", "var", "stddev", "zscore", "sum", "slope", "intercept", "cov",
                        "beta", "regbeta"):
                np.testing.assert_allclose(got, wide, rtol=1e-3, atol=1e-3, err_msg=name)


def test_without_the_option_results_are_the_modules():
    import _algo

    x = price_walk(1e4, n=2_000)
    other = price_walk(1e4, n=2_000, seed=4)
    for name in ["ma", "var", "stddev", "zscore", "skewness", "kurtosis", "sum", "slope",
                 "intercept", "corr", "sharpe", *PAIRS]:
        series = (x, other) if name in PAIRS else (x,)
        want = np.empty_like(x)
        getattr(_algo, name)(want, *series, 20)
        assert np.array_equal(call(name, *series, 20, precise=False), want, equal_nan=True)


def test_cross_sectional_zscore_keeps_its_digits_far_from_zero():
    rng = np.random.default_rng(5)
    panel = 1e4 + rng.normal(size=(300, 50))  # 300 series of 50 bars, narrow spread at 1e4
    panel[rng.random(panel.shape) < 0.05] = np.nan
    mean = np.nanmean(panel, axis=0)
    mean += np.nanmean(panel - mean, axis=0)  # refined by a second pass
    want = (panel - mean) / np.nanstd(panel - mean, axis=0, ddof=1)
    flat = panel.ravel()
    got = call("cc_zscore", flat, groups=300).reshape(panel.shape)
    exact = call("cc_zscore", flat, groups=300, precise=False).reshape(panel.shape)
    assert np.array_equal(np.isnan(got), np.isnan(want))
    assert np.nanmax(np.abs(got - want)) < 1e-12 < np.nanmax(np.abs(exact - want))
    constant = np.full(300 * 4, 1000.1)
    assert (call("cc_zscore", constant, groups=300) == 0).all()


def test_the_package_is_precise_by_default():
    import veltra

    x = price_walk(1e4, n=5_000).reshape(5, 1_000)
    want = np.stack([two_pass("kurtosis", row, 20) for row in x])
    default = veltra.kurtosis(x, 20, strict=True)
    assert np.nanmax(np.abs(default - want)) <= BOUNDS["kurtosis"][0]
    exact = veltra.kurtosis(x, 20, strict=True, precise=False)
    module = np.empty(x.size)
    _engine.kurtosis((0, 0, 5, 2, 0), module, x.ravel(), 20)
    assert np.array_equal(exact.ravel(), module, equal_nan=True)
    # a cross-sectional z-score takes the option too
    panel = 1e4 + np.random.default_rng(2).normal(size=(40, 300))
    got = veltra.cc_zscore(panel, axis=0)
    assert not np.array_equal(got, veltra.cc_zscore(panel, axis=0, precise=False))


def test_group_zscore_keeps_its_digits_far_from_zero():
    rng = np.random.default_rng(8)
    series, bars = 200, 30
    categories = np.repeat(rng.integers(0, 4, series)[:, None], bars, axis=1).astype(float)
    panel = 1e4 + rng.normal(size=(series, bars))
    want = np.full(panel.shape, np.nan)
    for c in range(4):
        rows = categories[:, 0] == c
        if rows.sum() < 2:
            continue
        block = panel[rows]
        mean = block.mean(axis=0)
        mean += (block - mean).mean(axis=0)
        want[rows] = (block - mean) / (block - mean).std(axis=0, ddof=1)
    got, exact = (np.empty(panel.size) for _ in range(2))
    for out, option in ((got, PRECISE), (exact, 0)):
        _engine.group_zscore((0, 0, series, 0, option), out, categories.ravel(), panel.ravel())
    error = np.nanmax(np.abs(got.reshape(panel.shape) - want))
    assert error < 1e-12 < np.nanmax(np.abs(exact.reshape(panel.shape) - want))
