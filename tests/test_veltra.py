"""The package's functions: the same results as the module on its flat layout, in any layout,
dtype and container, with options that belong to the call alone."""

import ast
import pathlib
import subprocess
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

import _algo
import veltra
from catalog import FUNCTIONS
from veltra._table import CROSS_SECTION, ROWS
from veltra._wrap import PRECISE

pd = pytest.importorskip("pandas")

BUILT = [row for row in ROWS if hasattr(veltra, row.name)]
SERIES, BARS = 5, 24


def flat_arguments(row, dtype, seed=0):
    """Valid flat arguments of the module's function for SERIES x BARS, NaNs sprinkled in."""
    arrays, scalars = FUNCTIONS[row.name].arguments(SERIES * BARS, dtype, seed)
    rng = np.random.default_rng(seed + 1)
    for a in arrays[1:]:
        if a.dtype.kind == "f" and row.kind != CROSS_SECTION:
            a[rng.random(a.size) < 0.05] = np.nan
    return arrays, scalars


def module_result(row, arrays, scalars, start=0, end=0, flags=0):
    # NaN where the module leaves the caller's values (before `start` of the recursive averages)
    r = np.full_like(arrays[0], np.nan) if arrays[0].dtype.kind == "f" else np.zeros_like(arrays[0])
    _algo.set_ctx(start=start, end=end, groups=SERIES, flags=flags)
    try:
        getattr(_algo, row.name)(r, *arrays[1:], *scalars)
    finally:
        _algo.set_ctx(start=0, end=0, groups=0, flags=0)
    return r.reshape(SERIES, BARS)


def options(flags, start, end):
    return dict(skipna=bool(flags & 1), strict=bool(flags & 2), start=start, end=end)


LAYOUTS = {
    # name: (array from a C-ordered series x bars panel, axis, result back to series x bars)
    "C series x bars": (lambda a: a, -1, lambda r: r),
    "F bars x series": (lambda a: np.asfortranarray(a.T), 0, lambda r: r.T),
    "C bars x series": (lambda a: np.ascontiguousarray(a.T), 0, lambda r: r.T),
    "strided": (lambda a: np.repeat(a, 2, axis=1)[:, ::2], 1, lambda r: r),
    "3-D": (
        lambda a: a.reshape(1, SERIES, BARS).transpose(2, 0, 1),
        0,
        lambda r: r.transpose(1, 2, 0).reshape(SERIES, BARS),
    ),
}
CONTEXTS = [(0, 0, 0), (1, 0, 0), (2, 3, 0), (3, -7, -2)]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("row", BUILT, ids=lambda r: r.name)
def test_same_as_module_on_the_flat_panel(row, layout):
    to_layout, axis, back = LAYOUTS[layout]
    dtypes = (np.float64,) if row.float64_only else (np.float64, np.float32)
    contexts = CONTEXTS[:1] if row.kind == CROSS_SECTION else CONTEXTS
    for dtype in dtypes:
        arrays, scalars = flat_arguments(row, dtype)
        for flags, start, end in contexts:
            expected = module_result(row, arrays, scalars, start, end, flags)
            inputs = [to_layout(a.reshape(SERIES, BARS)) for a in arrays[1:]]
            opts = {} if row.kind == CROSS_SECTION else options(flags, start, end)
            if row.name in PRECISE:
                opts["precise"] = False  # the module's own bits
            if expected.dtype == np.float32 and "F" not in [k for _, k in row.arrays]:
                # conditions only: the width of `out` chooses the float32 result
                opts["out"] = np.empty(inputs[0].shape, np.float32)
            got = getattr(veltra, row.name)(*inputs, *scalars, axis=axis, **opts)
            assert got.dtype == expected.dtype
            np.testing.assert_array_equal(back(got), expected, err_msg=f"{flags=} {start=} {end=}")
            if row.keeps_before_start and start > 0:
                assert np.isnan(back(got)[:, :start]).all()


@pytest.mark.parametrize("row", BUILT, ids=lambda r: r.name)
def test_out_gives_the_new_array_result(row):
    arrays, scalars = flat_arguments(row, np.float64, seed=3)
    inputs = [np.asfortranarray(a.reshape(SERIES, BARS).T) for a in arrays[1:]]
    opts = {} if row.kind == CROSS_SECTION else {"start": 2}
    fn = getattr(veltra, row.name)
    expected = fn(*inputs, *scalars, axis=0, **opts)
    for out in (np.ones_like(expected, order="F"), np.ones_like(expected, order="C")):
        assert fn(*inputs, *scalars, axis=0, out=out, **opts) is out
        np.testing.assert_array_equal(out, expected)


def reference_per_series(name, x2d, *scalars):
    """The module's function on each row of a 2-D array, one series at a time."""
    result = []
    for series in x2d:
        r = np.zeros_like(series)
        getattr(_algo, name)(r, np.ascontiguousarray(series), *scalars)
        result.append(r)
    return np.array(result)


@pytest.mark.parametrize(
    "dtype, result_dtype",
    [
        (np.float64, np.float64),
        (np.float32, np.float32),
        (np.float16, np.float32),
        (np.int64, np.float64),
        (np.uint8, np.float64),
        (np.int32, np.float64),
        (np.dtype(">f8"), np.float64),
        (np.bool_, np.float64),
    ],
)
def test_any_real_dtype_is_converted_once(dtype, result_dtype):
    x = np.random.default_rng(1).integers(0, 50, (4, 30)).astype(dtype)
    got = veltra.ma(x, 5, precise=False)
    assert got.dtype == result_dtype
    np.testing.assert_array_equal(got, reference_per_series("ma", x.astype(result_dtype), 5))


def test_misaligned_and_renamed_dtypes():
    """Memory at an odd address (as unpickled buffers can be) and ulonglong window lengths,
    which the module's own forms refuse, are taken as they are meant."""
    x = np.random.default_rng(3).normal(size=40)
    odd = np.frombuffer(bytearray(x.nbytes + 1), dtype=np.float64, offset=1, count=x.size)
    odd[...] = x
    assert not odd.flags.aligned
    np.testing.assert_array_equal(veltra.ma(odd, 5), veltra.ma(x, 5))
    np.testing.assert_array_equal(veltra.ma(odd.reshape(4, 10), 5), veltra.ma(x.reshape(4, 10), 5))
    periods = np.arange(40) % 7
    np.testing.assert_array_equal(
        veltra.ma_v(x, periods.astype(np.ulonglong)), veltra.ma_v(x, periods.astype(np.uint64))
    )


def test_shapes_and_axes_round_trip():
    rng = np.random.default_rng(2)
    x = rng.normal(size=(3, 4, 20))
    for axis in range(3):
        got = veltra.ma(x, 4, axis=axis, precise=False)
        assert got.shape == x.shape
        moved = np.moveaxis(x, axis, -1)
        expected = reference_per_series("ma", moved.reshape(-1, moved.shape[-1]), 4)
        np.testing.assert_array_equal(np.moveaxis(got, axis, -1), expected.reshape(moved.shape))
    assert veltra.ma(x, 4, axis=-2, precise=False).shape == x.shape
    # 1-D views the engine cannot read in place: reversed and strided
    series = x[0, 0]
    for view in (series[::-1], series[::2]):
        np.testing.assert_array_equal(
            veltra.ma(view, 4, precise=False), reference_per_series("ma", view[None], 4)[0]
        )
    # a single series, a list, and an empty panel
    np.testing.assert_array_equal(
        veltra.ma(list(x[0, 0]), 4, precise=False), reference_per_series("ma", x[0, :1], 4)[0]
    )
    assert veltra.ma(np.empty((3, 0)), 4).shape == (3, 0)
    assert veltra.cc_rank(np.empty((0, 7))).shape == (0, 7)


def test_large_transposed_panel_in_tiles():
    """A bars x series panel in C order large enough to be transposed tile by tile, with edges
    that are no multiple of a tile, in and (through `out=`) back out."""
    x = np.random.default_rng(12).normal(size=(1_030, 97))  # bars x series
    expected = reference_per_series("ma", np.ascontiguousarray(x.T), 6).T
    np.testing.assert_array_equal(veltra.ma(x, 6, axis=0, precise=False), expected)
    out = np.empty_like(x)
    assert veltra.ma(x, 6, axis=0, out=out, precise=False) is out
    np.testing.assert_array_equal(out, expected)


def test_broadcast_inputs():
    rng = np.random.default_rng(4)
    returns = rng.normal(size=(30, 6))  # dates x tickers
    weight = rng.random((30, 1))  # one smoothing factor per date, for every ticker
    got = veltra.dma_v(returns, weight, axis=0)
    expected = veltra.dma_v(returns, np.repeat(weight, 6, axis=1), axis=0)
    np.testing.assert_array_equal(got, expected)
    periods = np.arange(30)[:, None] % 5  # one window length per date, for every ticker
    np.testing.assert_array_equal(
        veltra.ma_v(returns, periods, axis=0),
        veltra.ma_v(returns, np.repeat(periods, 6, axis=1).astype(np.int32), axis=0),
    )


def test_one_dimensional_cross_section_and_one_series_panel():
    x = np.array([3.0, np.nan, 1.0, 3.0])
    np.testing.assert_array_equal(
        veltra.cc_rank(x), [0.8333333333333334, np.nan, 0.3333333333333333, 0.8333333333333334]
    )
    # a panel with one series ranks a number 1 and leaves a NaN NaN, as wider panels do
    np.testing.assert_array_equal(veltra.cc_rank(x[None, :]), [[1.0, np.nan, 1.0, 1.0]])


# --------------------------------------------------------------------------- pandas


@pytest.fixture(scope="module")
def prices():
    rng = np.random.default_rng(7)
    dates = pd.bdate_range("2020-01-01", periods=300, name="date")
    tickers = pd.Index([f"T{i:03d}" for i in range(12)], name="ticker")
    walk = 100 * np.exp(np.cumsum(rng.normal(0, 0.02, (len(dates), len(tickers))), axis=0))
    return pd.DataFrame(walk, index=dates, columns=tickers)


def test_frame_keeps_index_columns_and_bool(prices):
    for got in (
        veltra.ma(prices, 20),
        veltra.cross(prices, veltra.ma(prices, 20)),
        veltra.cc_rank(prices),
    ):
        assert isinstance(got, pd.DataFrame)
        assert got.index.equals(prices.index) and got.columns.equals(prices.columns)
    assert (veltra.cross(prices, veltra.ma(prices, 20)).dtypes == bool).all()
    s = prices["T003"]
    got = veltra.zscore(s, 10)
    assert isinstance(got, pd.Series) and got.name == "T003" and got.index.equals(s.index)
    with pytest.raises(ValueError, match="'b'.*index or columns differ"):
        veltra.cross(prices, prices.iloc[::-1])


def readme_example():
    """Runs the first Python example of the README's "Using veltra" section; its variables."""
    readme = pathlib.Path(__file__).parents[1] / "README.md"
    section = readme.read_text().split("## Using veltra", 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    names = {}
    exec(compile(code, "README.md", "exec"), names)  # noqa: S102
    return names


def test_readme_example_agrees_with_pandas():
    """Where the definitions agree, every line of the example agrees with pandas."""
    v = readme_example()
    close, high, macd = v["close"], v["high"], v["macd"]
    check = dict(rtol=1e-9, atol=1e-12)
    roll = close.rolling(20)
    pd.testing.assert_frame_equal(v["ma20"], roll.mean(), **check)
    # the running sums of squares over 2,500 days of prices lose a few more bits than pandas'
    pd.testing.assert_frame_equal(
        v["z20"], (close - roll.mean()) / roll.std(), rtol=1e-6, atol=1e-8
    )
    pd.testing.assert_frame_equal(v["rank20"], close.rolling(20, min_periods=1).rank(method="min"))
    pd.testing.assert_frame_equal(v["momentum_rank"], v["momentum"].rank(axis=1, pct=True), **check)
    ema = lambda frame, span: frame.ewm(span=span, adjust=False).mean()  # noqa: E731
    pd.testing.assert_frame_equal(macd, ema(close, 12) - ema(close, 26), **check)
    pd.testing.assert_frame_equal(v["signal"], ema(macd, 9), **check)
    pd.testing.assert_frame_equal(v["high20"], high.rolling(20, min_periods=1).max())
    pd.testing.assert_frame_equal(v["days_since_high"], _bars_since_high(high, 20))
    signal = v["signal"]
    crossed = (macd >= signal) & (macd.shift(1) < signal.shift(1))
    pd.testing.assert_frame_equal(v["crossed"], crossed)
    pd.testing.assert_frame_equal(v["days_since_cross"], _bars_since_true(crossed))


def _bars_since_high(frame, periods):
    """Bars since the latest highest value of each trailing window (partial at the start)."""
    values = frame.to_numpy()
    padded = np.vstack([np.full((periods - 1, values.shape[1]), -np.inf), values])
    windows = np.lib.stride_tricks.sliding_window_view(padded, periods, axis=0)
    newest_first = windows[..., ::-1]
    bars = np.argmax(newest_first == newest_first.max(axis=-1, keepdims=True), axis=-1)
    return pd.DataFrame(bars.astype(float), index=frame.index, columns=frame.columns)


def _bars_since_true(cond):
    positions = np.arange(len(cond))[:, None]
    last_true = np.where(cond.to_numpy(), positions, -1)
    last_true = np.maximum.accumulate(last_true, axis=0)
    return pd.DataFrame(
        np.where(last_true >= 0, positions - last_true, np.nan),
        index=cond.index,
        columns=cond.columns,
    )


# --------------------------------------------------------------------------- options and threads


def test_global_context_does_not_reach_the_package():
    """A stale `groups` (or flags, start) from the module's context changes nothing here."""
    x = np.random.default_rng(5).normal(size=(6, 40))
    expected = veltra.ma(x, 5)
    _algo.set_ctx(groups=7, start=5, end=-3, flags=3)
    try:
        np.testing.assert_array_equal(veltra.ma(x, 5), expected)
        np.testing.assert_array_equal(veltra.ma(x[0], 5), expected[0])
    finally:
        _algo.set_ctx(start=0, end=0, groups=0, flags=0)


def test_date_order_flattening_is_not_needed():
    """A dates x tickers array in C order runs its windows along the dates with axis=0; it is
    never read as one series across tickers."""
    x = np.random.default_rng(6).normal(size=(50, 4))  # dates x tickers, C order
    got = veltra.ma(x, 5, axis=0)
    for j in range(4):
        np.testing.assert_array_equal(got[:, j], veltra.ma(x[:, j].copy(), 5))


def test_threads_with_different_options_never_mix():
    x = np.random.default_rng(8).normal(size=(8, 400))
    x[x > 1.8] = np.nan
    settings = [dict(), dict(skipna=True), dict(strict=True, start=3), dict(skipna=True, end=-50)]
    references = [veltra.ma(x, 12, **s) for s in settings]
    failures = []

    def worker(k):
        for _ in range(300):
            got = veltra.ma(x, 12, **settings[k])
            if not np.array_equal(got, references[k], equal_nan=True):
                failures.append(k)
                return

    def meddler():  # the module's global context changes all the while
        for i in range(300):
            _algo.set_ctx(groups=i % 5, flags=i % 4, start=i % 3)
        _algo.set_ctx(start=0, end=0, groups=0, flags=0)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(len(settings))]
    threads.append(threading.Thread(target=meddler))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


LONG_CALLS = {
    "engine": lambda: veltra.quantile(
        np.random.default_rng(9).normal(size=(128, 40_000)), 2000, 0.3
    ),
    # mostly layout: int32 to float64 and a transpose of a bars x series array in C order
    "layout": lambda: veltra.ma(np.ones((6_000, 2_000), np.int32), 2, axis=0),
}


@pytest.mark.parametrize("call", LONG_CALLS)
def test_other_threads_run_during_a_long_call(call):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=ticker)
    t.start()
    time.sleep(0.01)
    begin = time.perf_counter()
    LONG_CALLS[call]()
    finish = time.perf_counter()
    stop.set()
    t.join()
    during = [s for s in ticks if begin < s < finish]
    assert finish - begin > 0.03, "the call was too short to tell"
    assert len(during) >= 3  # holding the interpreter for the whole call would allow one


def test_no_copy_where_the_layout_fits():
    x = np.random.default_rng(10).normal(size=(50, 2_000))
    frame = pd.DataFrame(x.T)  # dates x tickers: pandas keeps it as one block, tickers first
    for data, axis in ((x, -1), (np.asfortranarray(x.T), 0), (frame, None)):
        veltra.ma(data, 20, axis=axis)  # warm
        tracemalloc.start()
        result = veltra.ma(data, 20, axis=axis)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        assert peak < 1.2 * x.nbytes  # the result alone
        assert result.shape == data.shape


# --------------------------------------------------------------------------- errors

ERRORS = [
    (
        lambda: veltra.ma("abc", 3),
        TypeError,
        r"ma\(\): argument 'input' must hold real numbers; got <U3",
    ),
    (
        lambda: veltra.ma(np.ones(4, complex), 3),
        TypeError,
        "'input'.*complex128 array of shape \\(4,\\)",
    ),
    (
        lambda: veltra.ma(np.ones(4), -1),
        ValueError,
        "argument 'periods' must be a non-negative integer",
    ),
    (lambda: veltra.ma(np.ones(4), 2.5), TypeError, "argument 'periods'.*float"),
    (
        lambda: veltra.ma(np.ones(4), 3, axis=1),
        ValueError,
        "axis 1 is out of range for an input of shape \\(4,\\)",
    ),
    (lambda: veltra.ma(np.float64(1.0), 3), ValueError, "'input' must have at least one dimension"),
    (lambda: veltra.ma(np.ones(4), 3, start=2**40), ValueError, "start=1099511627776 is outside"),
    (lambda: veltra.ma(np.ones(4), 3, end="x"), TypeError, "end must be an integer, got str"),
    (
        lambda: veltra.dma_v(np.ones((3, 4)), np.ones((2, 4))),
        ValueError,
        r"shapes do not match: 'input' \(3, 4\), 'weight' \(2, 4\)",
    ),
    (
        lambda: veltra.last(np.ones(4)),
        TypeError,
        "'condition' must be a bool array.*float64 array of shape \\(4,\\), C order",
    ),
    (
        lambda: veltra.ma_v(np.ones(4), np.full(4, 2.0)),
        TypeError,
        "'periods' must hold non-negative integers.*float64",
    ),
    (
        lambda: veltra.ma_v(np.ones(4), np.array([1, -2, 3, 4])),
        ValueError,
        "'periods'.*smallest value is -2",
    ),
    (
        lambda: veltra.ema(np.ones(4), 0),
        ValueError,
        r"ema\(\): invalid parameter: alpha must be between 0 and 1",
    ),
    (
        lambda: veltra.ma(np.ones((2, 4)), 3, out=np.ones((4, 2))),
        ValueError,
        r"out has shape \(4, 2\); the result has shape \(2, 4\)",
    ),
    (
        lambda: veltra.ma(np.ones(4, np.float32), 3, out=np.ones(4)),
        TypeError,
        "out is a float64 array.*the result is float32",
    ),
    (
        lambda: veltra.ma(np.ones(4), 3, out=[0.0] * 4),
        TypeError,
        "out must be a NumPy array, got list",
    ),
]


@pytest.mark.parametrize("call, error, message", ERRORS)
def test_errors_name_what_was_wrong(call, error, message):
    with pytest.raises(error, match=message) as info:
        call()
    assert "invalid input" not in str(info.value)


def test_in_place_out_is_safe():
    """The input itself as `out`: computed aside, then written; never a claim conflict."""
    x = np.random.default_rng(11).normal(size=(3, 30))
    expected = veltra.ma(x, 4)
    assert veltra.ma(x, 4, out=x) is x
    np.testing.assert_array_equal(x, expected)
    odd = np.frombuffer(bytearray(x.nbytes + 1), np.float64, x.size, offset=1).reshape(x.shape)
    assert veltra.ma(expected, 4, out=odd) is odd  # `out` at an odd address: written after
    np.testing.assert_array_equal(odd, veltra.ma(expected, 4))


# --------------------------------------------------------------------------- the package


def test_import_loads_neither_pandas_nor_dask():
    code = "import sys, veltra; print(sorted(m for m in ('pandas', 'dask') if m in sys.modules))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


def test_every_row_has_a_function_stub_and_docstring():
    stub = pathlib.Path(veltra.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text())
    stubbed = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            stubbed[node.name] = [a.arg for a in node.args.args]
    assert (pathlib.Path(veltra.__file__).with_name("py.typed")).exists()
    for row in ROWS:
        assert stubbed[row.name] == [n for n, _ in row.parameters]
    for row in BUILT:
        fn = getattr(veltra, row.name)
        assert row.summary in fn.__doc__ and "Parameters" in fn.__doc__
    assert veltra.__version__.count(".") >= 1


def test_star_import_keeps_the_builtins():
    names = {}
    exec("from veltra import *", names)  # noqa: S102
    assert "ma" in names
    assert not {"abs", "min", "max", "sum", "all", "any", "filter"} & set(names)
    assert veltra.all is not all  # still there as attributes
