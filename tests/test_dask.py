"""Dask inputs give lazy results equal to the in-memory ones, under threads and worker
processes alike."""

import numpy as np
import pytest

import veltra

da = pytest.importorskip("dask.array")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")

SERIES, BARS = 30, 400


@pytest.fixture(scope="module")
def panel():
    rng = np.random.default_rng(0)
    x = 100 * np.exp(np.cumsum(rng.normal(0, 0.02, (SERIES, BARS)), axis=1))
    x[rng.random(x.shape) < 0.02] = np.nan
    periods = rng.integers(0, 30, x.shape)
    return x, periods


@pytest.fixture(scope="module")
def cluster():
    """Two worker processes, started once for the module (each imports the package afresh)."""
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as c,
        distributed.Client(c) as client,
    ):
        yield client


@pytest.fixture(params=["threads", "processes"])
def compute(request):
    if request.param == "threads":
        return lambda lazy: lazy.compute(scheduler="threads")
    client = request.getfixturevalue("cluster")
    return lambda lazy: client.compute(lazy).result()


# name, arguments after the panel (`P` stands for the per-bar periods), options
CASES = [
    ("ma", (20,), dict(strict=True)),  # time series
    ("ma_v", ("P",), dict(skipna=True, start=5)),  # a period per position
    ("ema", (12,), dict(start=-300)),  # recursive average
    ("cc_rank", (), {}),  # cross-sectional
    ("cross", ("MA",), {}),  # boolean signal
]


def arguments(args, x, periods, wrap):
    table = {"P": periods, "MA": veltra.ma(x, 10)}
    return [wrap(table[a]) if isinstance(a, str) else a for a in args]


@pytest.mark.parametrize("name, args, options", CASES, ids=[c[0] for c in CASES])
def test_chunked_array_equals_in_memory(panel, compute, name, args, options):
    x, periods = panel
    fn = getattr(veltra, name)
    expected = fn(x, *arguments(args, x, periods, lambda a: a), **options)
    chunked = lambda a: da.from_array(a, chunks=(8, 90))  # noqa: E731 - time axis chunked too
    lazy = fn(chunked(x), *arguments(args, x, periods, chunked), **options)
    assert isinstance(lazy, da.Array) and lazy.dtype == expected.dtype
    np.testing.assert_array_equal(compute(lazy), expected)


@pytest.mark.parametrize("name, args, options", CASES, ids=[c[0] for c in CASES])
def test_dates_by_tickers_frame_equals_in_memory(panel, compute, name, args, options):
    x, periods = panel
    dates = pd.bdate_range("2020-01-01", periods=BARS, name="date")
    frame = lambda a: pd.DataFrame(a.T, index=dates, columns=[f"T{i}" for i in range(SERIES)])  # noqa: E731
    fn = getattr(veltra, name)
    expected = fn(frame(x), *arguments(args, x, periods, frame), **options)
    lazy = fn(
        dd.from_pandas(frame(x), npartitions=5),
        *arguments(args, x, periods, lambda a: dd.from_pandas(frame(a), npartitions=5)),
        **options,
    )
    assert isinstance(lazy, dd.DataFrame)
    pd.testing.assert_frame_equal(compute(lazy), expected)


def test_blocks_hold_whole_series_or_cross_sections(panel):
    x, _ = panel
    lazy = da.from_array(x, chunks=(8, 90))
    assert veltra.ma(lazy, 5).chunks[1] == (BARS,)  # time axis whole
    assert veltra.cc_rank(lazy).chunks[0] == (SERIES,)  # series axis whole
    assert veltra.ma(lazy.T, 5, axis=0).chunks[0] == (BARS,)
    with pytest.raises(TypeError, match="out= cannot be used with Dask inputs"):
        veltra.ma(lazy, 5, out=np.empty(x.shape))
    with pytest.raises(
        TypeError,
        match=r"last\(\): argument 'condition' must be a bool array.*"
        r"float64 Array of shape \(30, 400\)",
    ):
        veltra.last(lazy)  # refused when the call is made, not when the graph runs
    assert "rechunk" in veltra.ma.__doc__
