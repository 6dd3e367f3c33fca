"""The precise option: running statistics whose digits do not wear away along a price series,
with every NaN, window and warm-up rule of the exact results."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from veltra import _engine

PRECISE = 1


def call(name, x, *args, flags=0, precise=True, groups=1, start=0):
    r = np.empty_like(x)
    getattr(_engine, name)((start, 0, groups, flags, PRECISE if precise else 0), r, x, *args)
    return r


def two_pass(name, x, p, k=None):
    """Each full window's statistic from its mean and its deviations, taken afresh."""
    w = sliding_window_view(x, p)
    n = float(p)
    m = w.mean(axis=1, keepdims=True)
    d = w - m
    m2, m3, m4 = ((d**j).sum(axis=1) for j in (2, 3, 4))
    v = m2 / (n - 1)
    stat = {
        "ma": m[:, 0],
        "var": v,
        "stddev": np.sqrt(v),
        "zscore": d[:, -1] / np.sqrt(v),
        "skewness": n / ((n - 1) * (n - 2)) * m3 / v**1.5,
        "kurtosis": n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * m4 / v**2
        - 3 * (n - 1) ** 2 / ((n - 2) * (n - 3)),
        "moment": (d**k).sum(axis=1) / n if k else None,
    }[name]
    return np.concatenate([np.full(p - 1, np.nan), stat])


def price_walk(level, n=20_000, seed=3):
    steps = np.random.default_rng(seed).normal(scale=0.01 * level, size=n)
    return level + np.cumsum(steps)


# Worst absolute error allowed on a random walk at each level (a rolling pandas statistic on
# the same data: kurtosis about 4e-9 to 7e-9, skewness about 1e-10).
BOUNDS = {
    "ma": 1e-14,
    "var": 1e-16,
    "stddev": 1e-14,
    "zscore": 1e-11,
    "skewness": 1e-10,
    "kurtosis": 4e-9,
    "moment": 1e-15,
}


@pytest.mark.parametrize("level", [1e2, 1e4])
@pytest.mark.parametrize("name", list(BOUNDS))
def test_digits_hold_along_a_long_price_series(name, level):
    x = price_walk(level)
    args = (20, 3) if name == "moment" else (20,)
    want = two_pass(name, x, *args)
    # relative to the scale of each statistic at this level
    scale = {"ma": level, "var": level**2, "stddev": level, "moment": level**3}.get(name, 1.0)
    got = call(name, x, *args, flags=2)  # strict: full windows only, as the reference
    assert np.array_equal(np.isnan(got), np.isnan(want))
    assert np.nanmax(np.abs(got - want)) <= BOUNDS[name] * scale
    exact = call(name, x, *args, flags=2, precise=False)
    assert np.nanmax(np.abs(got - want)) <= np.nanmax(np.abs(exact - want))


def test_no_worse_than_pandas():
    pd = pytest.importorskip("pandas")
    for level in (1e2, 1e4):
        x = price_walk(level, seed=11)
        rolling = pd.Series(x).rolling(20)
        for name, theirs in [("skewness", rolling.skew()), ("kurtosis", rolling.kurt()),
                             ("var", rolling.var()), ("stddev", rolling.std())]:
            want = two_pass(name, x, 20)
            ours = np.nanmax(np.abs(call(name, x, 20) - want))
            assert ours <= np.nanmax(np.abs(theirs.to_numpy() - want)), (name, level)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_a_constant_window_gives_the_degenerate_result(dtype):
    # 1000.1 is not exact in binary: a running sum of it does not give back a zero spread
    x = price_walk(1e3, n=300).astype(dtype)
    x[100:200] = dtype(1000.1)
    for name in ["var", "stddev", "zscore", "skewness", "kurtosis"]:
        got = call(name, x, 20)
        assert (got[119:200] == 0).all(), name
    assert (call("moment", x, 20, 4)[119:200] == 0).all()
    assert (call("ma", x, 20)[119:200] == dtype(1000.1)).all()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("flags", [0, 1, 2, 3])
def test_nan_window_and_warm_up_rules_are_those_of_the_exact_results(flags, dtype):
    rng = np.random.default_rng(flags)
    x = price_walk(1e2, n=4_000, seed=flags).astype(dtype)
    x[rng.random(x.size) < 0.05] = np.nan
    x[1_000:1_100] = np.nan  # a window that empties and starts afresh
    for name, args in [("ma", (7,)), ("ma", (0,)), ("var", (7,)), ("stddev", (7,)),
                       ("zscore", (7,)), ("skewness", (7,)), ("kurtosis", (7,)),
                       ("moment", (7, 3))]:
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
            wide = call(name, x.astype(np.float64), *args, flags=flags, groups=4, start=3)
            assert np.array_equal(np.isnan(got), np.isnan(wide)), (name, args)
            if name in ("ma", "var", "stddev", "zscore"):
                np.testing.assert_allclose(got, wide, rtol=1e-3, atol=1e-3, err_msg=name)


def test_without_the_option_results_are_the_modules():
    import _algo

    x = price_walk(1e4, n=2_000)
    for name in ["ma", "var", "stddev", "zscore", "skewness", "kurtosis"]:
        want = np.empty_like(x)
        getattr(_algo, name)(want, x, 20)
        assert np.array_equal(call(name, x, 20, precise=False), want, equal_nan=True)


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
    assert np.nanmax(np.abs(default - want)) <= BOUNDS["kurtosis"]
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
