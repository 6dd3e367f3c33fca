"""Benchmarks: veltra's _algo against peer libraries, all timed in one run.

    make bench                       # or: .venv/bin/python bench/bench.py
    VELTRA_NUM_THREADS=1 make bench  # single-threaded
    .venv/bin/python bench/bench.py --only ma
    .venv/bin/python bench/bench.py --only sum --pairing  # plain windows paired vs one by one

Each row times our call (best of several runs, time.perf_counter) and each
peer's call on the same data, and prints peer/ours (above 1: we are faster).
To add a row, append a Row to ROWS; peers whose package is not installed are
skipped with a note.
"""

from __future__ import annotations

import argparse
import importlib
import json
import os
import platform
import subprocess
import sys
import time
import timeit
from dataclasses import dataclass, field
from typing import Callable

import numpy as np

import _algo


def optional(module: str):
    try:
        return importlib.import_module(module)
    except ImportError:
        return None


bn = optional("bottleneck")
pd = optional("pandas")
talib = optional("talib")
pl = optional("polars")


# ----------------------------------------------------------------- fixtures


@dataclass
class Panel:
    """`groups` series of `bars` bars: x2d is (groups, bars), x its flat view."""

    groups: int
    bars: int
    x2d: np.ndarray
    x: np.ndarray
    r: np.ndarray
    _frame: object = None
    _polars: object = None

    @property
    def frame(self):
        """pandas DataFrame with one column per series (built once)."""
        if self._frame is None:
            self._frame = pd.DataFrame(self.x2d.T)
        return self._frame

    @property
    def polars(self):
        """polars DataFrame with one column per series, NaN as null (built once)."""
        if self._polars is None:
            self._polars = pl.DataFrame(self.x2d.T, nan_to_null=True)
        return self._polars

    def ours(self) -> np.ndarray:
        return self.r.reshape(self.groups, self.bars)


def make_panel(groups: int, bars: int, dtype=np.float64, seed: int = 1) -> Panel:
    rng = np.random.default_rng(seed)
    steps = rng.normal(0.0, 0.01, size=(groups, bars))
    x2d = (100.0 * np.exp(np.cumsum(steps, axis=1))).astype(dtype)
    x = x2d.ravel()
    return Panel(groups, bars, x2d, x, np.empty_like(x))


_panels: dict[tuple, Panel] = {}


def panel(groups: int, bars: int, dtype=np.float64) -> Panel:
    key = (groups, bars, np.dtype(dtype).str)
    if key not in _panels:
        _panels[key] = make_panel(groups, bars, dtype)
    return _panels[key]


# --------------------------------------------------------------------- rows


@dataclass
class Row:
    name: str  # starts with the _algo function's name
    panel: Callable[[], Panel]
    ours: Callable[[Panel], None]  # fills p.r
    peers: list[tuple[str, object, Callable[[Panel], np.ndarray]]] = field(default_factory=list)
    # each peer: (label, its module or None if missing, call returning a (groups, bars) array)


BIG = lambda: panel(1_000, 10_000)  # noqa: E731


@dataclass
class PairPanel(Panel):
    """Two random walks, a (x) and b, with a boolean r; ours() drops bar 0, which the NumPy
    crossing expressions have no value for."""

    b: np.ndarray = None
    b2d: np.ndarray = None

    def ours(self) -> np.ndarray:
        return self.r.reshape(self.groups, self.bars)[:, 1:]


def pair_panel(groups: int, bars: int) -> PairPanel:
    key = ("pair", groups, bars)
    if key not in _panels:
        a, b = panel(groups, bars), make_panel(groups, bars, seed=2)
        _panels[key] = PairPanel(groups, bars, a.x2d, a.x, np.empty(a.x.size, np.bool_),
                                 b=b.x, b2d=b.x2d)
    return _panels[key]

@dataclass
class TwoSeriesPanel(Panel):
    """Two random walks of one width, x and b, with a float r; frame_b holds b as columns."""

    b: np.ndarray = None
    b2d: np.ndarray = None
    _frame_b: object = None

    @property
    def frame_b(self):
        if self._frame_b is None:
            self._frame_b = pd.DataFrame(self.b2d.T)
        return self._frame_b


def returns_panel(groups: int, bars: int, seed: int = 1) -> Panel:
    """The bar-to-bar returns of a price panel (0 at each series' first bar)."""
    key = ("returns", groups, bars, seed)
    if key not in _panels:
        prices = make_panel(groups, bars, seed=seed).x2d
        x2d = np.zeros_like(prices)
        x2d[:, 1:] = prices[:, 1:] / prices[:, :-1] - 1.0
        _panels[key] = Panel(groups, bars, x2d, x2d.ravel(), np.empty(x2d.size))
    return _panels[key]


def two_series_panel(groups: int, bars: int, returns: bool = False) -> TwoSeriesPanel:
    key = ("two series", groups, bars, returns)
    if key not in _panels:
        make = returns_panel if returns else make_panel
        a, b = make(groups, bars, seed=1), make(groups, bars, seed=2)
        _panels[key] = TwoSeriesPanel(groups, bars, a.x2d, a.x, np.empty_like(a.x),
                                      b=b.x, b2d=b.x2d)
    return _panels[key]


BIG_PAIR = lambda: two_series_panel(1_000, 10_000)  # noqa: E731
BIG_RETURNS = lambda: returns_panel(1_000, 10_000)  # noqa: E731
BIG_RETURN_PAIR = lambda: two_series_panel(1_000, 10_000, returns=True)  # noqa: E731

def nan_panel(groups: int, bars: int) -> Panel:
    """The random-walk panel with 1 % of its values NaN, at seeded positions."""
    key = ("nan", groups, bars)
    if key not in _panels:
        base = panel(groups, bars)
        x2d = base.x2d.copy()
        x2d[np.random.default_rng(3).random(x2d.shape) < 0.01] = np.nan
        _panels[key] = Panel(groups, bars, x2d, x2d.ravel(), np.empty_like(base.r))
    return _panels[key]


NANS = lambda: nan_panel(1_000, 10_000)  # noqa: E731


def skipping(fn, p: Panel, *args) -> None:
    """fn(p.r, p.x, *args) with NaN-skipping windows."""
    _algo.set_ctx(flags=1)
    fn(p.r, p.x, *args)


def plain(fn, p: Panel, *args) -> np.ndarray:
    """fn(p.r, p.x, *args) with plain windows, as a peer's (groups, bars) result."""
    _algo.set_ctx(flags=0)
    fn(p.r, p.x, *args)
    return p.ours()


ROWS = [
    Row("ma p=20", BIG, lambda p: _algo.ma(p.r, p.x, 20), [
        ("bottleneck.move_mean", bn,
         lambda p: bn.move_mean(p.x2d, 20, min_count=1, axis=1)),
        ("pandas rolling.mean", pd,
         lambda p: p.frame.rolling(20, min_periods=1).mean().to_numpy().T),
    ]),

    # window statistics
    Row("stddev p=20", BIG, lambda p: _algo.stddev(p.r, p.x, 20), [
        ("bottleneck.move_std", bn, lambda p: bn.move_std(p.x2d, 20, axis=1, ddof=1)),
    ]),
    Row("var p=20", BIG, lambda p: _algo.var(p.r, p.x, 20), [
        ("bottleneck.move_var", bn, lambda p: bn.move_var(p.x2d, 20, axis=1, ddof=1)),
    ]),
    Row("skewness p=20", BIG, lambda p: _algo.skewness(p.r, p.x, 20), [
        ("pandas rolling.skew", pd, lambda p: p.frame.rolling(20).skew().to_numpy().T),
    ]),
    Row("kurtosis p=20", BIG, lambda p: _algo.kurtosis(p.r, p.x, 20), [
        ("pandas rolling.kurt", pd, lambda p: p.frame.rolling(20).kurt().to_numpy().T),
    ]),
    # the largest order on one series of 10,000: powers that settle are not multiplied out
    Row("moment p=20 k=2^64-1", lambda: panel(1, 10_000),
        lambda p: _algo.moment(p.r, p.x, 20, 2**64 - 1)),

    # exponential and linear-weighted averages
    Row("ema periods=20", BIG, lambda p: _algo.ema(p.r, p.x, 20), [
        ("pandas ewm(span=20).mean", pd,
         lambda p: p.frame.ewm(span=20, adjust=False).mean().to_numpy().T),
    ]),
    Row("lwma p=20", BIG, lambda p: _algo.lwma(p.r, p.x, 20), [
        ("talib.WMA per series", talib,
         lambda p: np.stack([talib.WMA(row, 20) for row in p.x2d])),
    ]),

    # quantile, rank, entropy, cross-sectional
    # pandas interpolates linearly between closest ranks too, so the values agree
    Row("quantile p=250", BIG, lambda p: _algo.quantile(p.r, p.x, 250, 0.3), [
        ("pandas rolling.quantile", pd,
         lambda p: p.frame.rolling(250, min_periods=1).quantile(0.3).to_numpy().T),
    ]),
    # bottleneck scales its rank to [-1, 1], so max|diff| only shows the scales differ
    Row("rank p=20", BIG, lambda p: _algo.rank(p.r, p.x, 20), [
        ("bottleneck.move_rank", bn, lambda p: bn.move_rank(p.x2d, 20, min_count=1, axis=1)),
    ]),
    Row("cc_rank", lambda: panel(2_000, 2_500), lambda p: _algo.cc_rank(p.r, p.x), [
        ("pandas rank(axis=1)", pd,
         lambda p: p.frame.rank(axis=1, pct=True).to_numpy().T),
    ]),

    # extremes, range, drawdown
    Row("hhv p=20", BIG, lambda p: _algo.hhv(p.r, p.x, 20), [
        ("bottleneck.move_max", bn,
         lambda p: bn.move_max(p.x2d, 20, min_count=1, axis=1)),
    ]),
    # move_argmax counts from the window's end, 0 being the newest bar: bars since the high
    Row("hhvbars p=20", BIG, lambda p: _algo.hhvbars(p.r, p.x, 20), [
        ("bottleneck.move_argmax", bn,
         lambda p: bn.move_argmax(p.x2d, 20, min_count=1, axis=1)),
    ]),
    # ours against ours: random windows 1 .. 250 against the fixed window of 250 (the diff
    # column only shows that the windows differ); the periods are drawn once per panel
    Row("hhv_v p=1..250", BIG,
        lambda p, drawn={}: _algo.hhv_v(p.r, p.x, drawn[id(p)] if id(p) in drawn else
                                        drawn.setdefault(id(p), np.random.default_rng(7).integers(
                                            1, 251, p.x.size, dtype=np.uint64))), [
        ("_algo.hhv p=250", _algo,
         lambda p: (_algo.hhv(p.r, p.x, 250), p.ours())[1]),
    ]),

    # signals: crossings and condition state
    Row("cross", lambda: pair_panel(1_000, 10_000), lambda p: _algo.cross(p.r, p.x, p.b), [
        ("numpy (a>=b)&(a<b) 2-D", np,
         lambda p: (p.x2d[:, 1:] >= p.b2d[:, 1:]) & (p.x2d[:, :-1] < p.b2d[:, :-1])),
    ]),

    # regression on time, two-series statistics, return measures
    Row("slope p=20", BIG, lambda p: _algo.slope(p.r, p.x, 20), [
        ("talib.LINEARREG_SLOPE per series", talib,
         lambda p: np.stack([talib.LINEARREG_SLOPE(row, 20) for row in p.x2d])),
    ]),
    Row("intercept p=20", BIG, lambda p: _algo.intercept(p.r, p.x, 20), [
        ("talib.LINEARREG_INTERCEPT per series", talib,
         lambda p: np.stack([talib.LINEARREG_INTERCEPT(row, 20) for row in p.x2d])),
    ]),
    Row("corr p=20", BIG, lambda p: _algo.corr(p.r, p.x, 20)),
    Row("cov p=20", BIG_PAIR, lambda p: _algo.cov(p.r, p.x, p.b, 20), [
        ("pandas rolling.cov", pd,
         lambda p: p.frame.rolling(20).cov(p.frame_b).to_numpy().T),
    ]),
    Row("corr2 p=20", BIG_PAIR, lambda p: _algo.corr2(p.r, p.x, p.b, 20), [
        ("pandas rolling.corr", pd,
         lambda p: p.frame.rolling(20).corr(p.frame_b).to_numpy().T),
        ("talib.CORREL per series", talib,
         lambda p: np.stack([talib.CORREL(a, b, 20) for a, b in zip(p.x2d, p.b2d)])),
    ]),
    Row("regbeta p=20", BIG_PAIR, lambda p: _algo.regbeta(p.r, p.x, p.b, 20)),
    Row("regresi p=20", BIG_PAIR, lambda p: _algo.regresi(p.r, p.x, p.b, 20)),
    # return measures of asset returns (x) against benchmark returns (b); partial windows from
    # bar 1 on, as the peers' min_periods=2 gives
    Row("beta p=20", BIG_RETURN_PAIR, lambda p: _algo.beta(p.r, p.x, p.b, 20), [
        ("pandas cov/var", pd,
         lambda p: (p.frame.rolling(20, min_periods=2).cov(p.frame_b)
                    / p.frame_b.rolling(20, min_periods=2).var()).to_numpy().T),
    ]),
    Row("alpha p=20", BIG_RETURN_PAIR, lambda p: _algo.alpha(p.r, p.x, p.b, 20)),
    Row("sharpe p=20", BIG_RETURNS, lambda p: _algo.sharpe(p.r, p.x, 20), [
        ("pandas mean/std(ddof=0)", pd,
         lambda p: (p.frame.rolling(20, min_periods=2).mean()
                    / p.frame.rolling(20, min_periods=2).std(ddof=0)).to_numpy().T),
    ]),
    # the walk-back window gathers every window afresh
    Row("sharpe p=20 skip-NaN", BIG_RETURNS,
        lambda p: (_algo.set_ctx(flags=1), _algo.sharpe(p.r, p.x, 20), _algo.set_ctx(flags=0))),
]

# ------------------------------------ element-wise, scans, corporate actions, future return


@dataclass
class TwoPanel(Panel):
    """Two random walks, a (x) and b, a condition c, and out2d: a (groups, bars) array the
    NumPy peers write into, so that they allocate nothing either."""

    b: np.ndarray = None
    b2d: np.ndarray = None
    c: np.ndarray = None
    c2d: np.ndarray = None
    out2d: np.ndarray = None


def two_panel(groups: int, bars: int) -> TwoPanel:
    key = ("two", groups, bars)
    if key not in _panels:
        a, b = panel(groups, bars), make_panel(groups, bars, seed=2)
        c2d = a.x2d > b.x2d
        _panels[key] = TwoPanel(groups, bars, a.x2d, a.x, np.empty_like(a.x), b=b.x, b2d=b.x2d,
                                c=c2d.ravel(), c2d=c2d, out2d=np.empty_like(a.x2d))
    return _panels[key]


TWO = lambda: two_panel(1_000, 10_000)  # noqa: E731


def corporate_actions(p: Panel) -> list[np.ndarray]:
    """A cash dividend about every 250 bars and no share actions: the dividend, transfer,
    rights and rights-price columns (the last three one shared array of zeros)."""
    key = ("actions", p.groups, p.bars)
    if key not in _panels:
        rng = np.random.default_rng(3)
        dividend = np.where(rng.random(p.x.size) < 1 / 250, 0.5, 0.0)
        _panels[key] = [dividend, *[np.zeros_like(p.x)] * 3]
    return _panels[key]


def all_wanted(p: Panel) -> np.ndarray:
    """An is_calc column of ones."""
    key = ("ones", p.groups, p.bars)
    if key not in _panels:
        _panels[key] = np.ones_like(p.x)
    return _panels[key]


def max_skipping_nan(p: TwoPanel) -> None:
    _algo.set_ctx(flags=1)
    _algo.max(p.r, p.x, p.b)


def fret_numpy(p: TwoPanel, delay: int = 1, periods: int = 5) -> np.ndarray:
    """The future return with is_calc all 1 and no zero open, as 2-D slices."""
    h = delay + periods - 1
    entry = p.x2d[:, delay:p.bars - h + delay]
    p.out2d[:, p.bars - h:] = np.nan
    np.divide(p.b2d[:, h:] - entry, entry, out=p.out2d[:, :p.bars - h])
    return p.out2d


ROWS += [
    Row("abs", TWO, lambda p: _algo.abs(p.r, p.x), [
        ("numpy abs(out=)", np, lambda p: np.abs(p.x2d, out=p.out2d)),
    ]),
    Row("max", TWO, lambda p: _algo.max(p.r, p.x, p.b), [
        ("numpy maximum(out=)", np, lambda p: np.maximum(p.x2d, p.b2d, out=p.out2d)),
        ("numpy maximum", np, lambda p: np.maximum(p.x2d, p.b2d)),
    ]),
    Row("max skip-NaN", TWO, max_skipping_nan, [
        ("numpy fmax(out=)", np, lambda p: np.fmax(p.x2d, p.b2d, out=p.out2d)),
    ]),
    Row("min", TWO, lambda p: _algo.min(p.r, p.x, p.b), [
        ("numpy minimum(out=)", np, lambda p: np.minimum(p.x2d, p.b2d, out=p.out2d)),
    ]),
    Row("where", TWO, lambda p: _algo.where(p.r, p.c, p.x, p.b), [
        ("numpy where", np, lambda p: np.where(p.c2d, p.x2d, p.b2d)),
    ]),
    Row("scan_add", TWO, lambda p: _algo.scan_add(p.r, p.x, p.c), [
        ("numpy cumsum(where)", np, lambda p: np.cumsum(np.where(p.c2d, p.x2d, 0.0), axis=1)),
    ]),
    # ours against ours: the rewrite per event against the one pass of the factors
    Row("fw_split", TWO, lambda p: _algo.fw_split(p.r, p.x, *corporate_actions(p)), [
        ("_algo.fw_split_factor", _algo,
         lambda p: (_algo.fw_split_factor(p.r, p.x, *corporate_actions(p)), p.ours())[1]),
    ]),
    Row("fret d=1 p=5", TWO, lambda p: _algo.fret(p.r, p.x, p.b, all_wanted(p), 1, 5), [
        ("numpy 2-D slices", np, fret_numpy),
    ]),
]


# ------------------------------------------------- window sums and counts; shifts and fills


@dataclass
class ConditionPanel(Panel):
    """A price panel with a condition per bar (the bar closed higher), also as 0/1 floats for
    the peers that only sum numbers."""

    c: np.ndarray = None
    c2d_float: np.ndarray = None

    @property
    def condition_frame(self):
        return pd.DataFrame(self.c2d_float.T)


def condition_panel(groups: int, bars: int) -> ConditionPanel:
    key = ("condition", groups, bars)
    if key not in _panels:
        base = panel(groups, bars)
        up = np.zeros_like(base.x2d, dtype=np.bool_)
        up[:, 1:] = base.x2d[:, 1:] > base.x2d[:, :-1]
        _panels[key] = ConditionPanel(groups, bars, base.x2d, base.x, np.empty_like(base.x),
                                      c=up.ravel(), c2d_float=up.astype(np.float64))
    return _panels[key]


def gappy_panel(groups: int, bars: int, share: float = 0.1) -> Panel:
    """The price panel with a share of its values, at random, replaced by NaN."""
    key = ("gappy", groups, bars, share)
    if key not in _panels:
        x2d = panel(groups, bars).x2d.copy()
        x2d[np.random.default_rng(3).random(x2d.shape) < share] = np.nan
        _panels[key] = Panel(groups, bars, x2d, x2d.ravel(), np.empty(x2d.size))
    return _panels[key]


CONDITIONS = lambda: condition_panel(1_000, 10_000)  # noqa: E731
GAPPY = lambda: gappy_panel(1_000, 10_000)  # noqa: E731

ROWS += [
    Row("sum p=20", BIG, lambda p: _algo.sum(p.r, p.x, 20), [
        ("bottleneck.move_sum", bn, lambda p: bn.move_sum(p.x2d, 20, min_count=1, axis=1)),
        ("pandas rolling.sum", pd,
         lambda p: p.frame.rolling(20, min_periods=1).sum().to_numpy().T),
    ]),
    Row("sumif p=20", CONDITIONS, lambda p: _algo.sumif(p.r, p.x, p.c, 20), [
        ("bottleneck.move_sum x*c", bn,
         lambda p: bn.move_sum(p.x2d * p.c2d_float, 20, min_count=1, axis=1)),
    ]),
    Row("count p=20", CONDITIONS, lambda p: _algo.count(p.r, p.c, 20), [
        ("bottleneck.move_sum 0/1", bn,
         lambda p: bn.move_sum(p.c2d_float, 20, min_count=1, axis=1)),
        ("pandas rolling.sum 0/1", pd,
         lambda p: p.condition_frame.rolling(20, min_periods=1).sum().to_numpy().T),
    ]),
    # NaN counts of the panel with 10 % NaN
    Row("count_nans p=20", GAPPY, lambda p: _algo.count_nans(p.r, p.x, 20), [
        ("pandas isna.rolling.sum", pd,
         lambda p: p.frame.isna().rolling(20, min_periods=1).sum().to_numpy().T),
    ]),
    # the peers leave the first 20 bars empty where ours repeats the first value
    Row("ref p=20", BIG, lambda p: _algo.ref(p.r, p.x, 20), [
        ("pandas shift(20)", pd, lambda p: p.frame.shift(20).to_numpy().T),
        ("numpy copy of x[:, :-20]", np,
         lambda p: np.concatenate([np.full((p.groups, 20), np.nan), p.x2d[:, :-20]], axis=1)),
    ]),
    Row("backfill 10% NaN", GAPPY, lambda p: _algo.backfill(p.r, p.x), [
        ("bottleneck.push", bn, lambda p: bn.push(p.x2d, axis=1)),
        ("pandas ffill", pd, lambda p: p.frame.ffill().to_numpy().T),
    ]),
    # ours against ours: an amount that no walk reaches (positive prices) costs each position a
    # look at the bound, not a walk to the series start
    Row("sumbars amount=1e300", BIG, lambda p: _algo.sumbars(p.r, p.x, 1e300), [
        ("_algo.ma p=20", _algo, lambda p: (_algo.ma(p.r, p.x, 20), p.ours())[1]),
    ]),
    Row("sumbars amount=2000", BIG, lambda p: _algo.sumbars(p.r, p.x, 2000.0), [
        ("_algo.ma p=20", _algo, lambda p: (_algo.ma(p.r, p.x, 20), p.ours())[1]),
    ]),
    # ---- speed work: entropy, NaN-skipping windows, small arrays, quantile. Rows against our
    # own calls compare two modes of one build in the same run (peer/ours below 1: ours is the
    # slower one, by 1/ratio). NaN-skipping rows run on the panel with 1 % NaN.
    Row("entropy p=1000 bins=10", BIG, lambda p: _algo.entropy(p.r, p.x, 1000, 10), [
        ("_algo.ma p=20", _algo, lambda p: (_algo.ma(p.r, p.x, 20), p.ours())[1]),
    ]),
    Row("ma p=20 flags=1", NANS, lambda p: skipping(_algo.ma, p, 20), [
        ("_algo.ma p=20 flags=0", _algo, lambda p: plain(_algo.ma, p, 20)),
    ]),
    Row("stddev p=20 flags=1", NANS, lambda p: skipping(_algo.stddev, p, 20), [
        ("_algo.stddev flags=0", _algo, lambda p: plain(_algo.stddev, p, 20)),
    ]),
    Row("hhv p=20 flags=1", NANS, lambda p: skipping(_algo.hhv, p, 20), [
        ("_algo.hhv p=20 flags=0", _algo, lambda p: plain(_algo.hhv, p, 20)),
        # NaN as null: polars skips nulls inside a window of 20 positions
        ("polars rolling_max", pl, lambda p: p.polars.select(
            pl.all().rolling_max(20, min_samples=1)).to_numpy().T),
    ]),
    Row("ma p=20 (1 x 1,000)", lambda: panel(1, 1_000), lambda p: _algo.ma(p.r, p.x, 20), [
        ("bottleneck.move_mean", bn, lambda p: bn.move_mean(p.x2d, 20, min_count=1, axis=1)),
    ]),
    Row("ma p=20 (100 x 250)", lambda: panel(100, 250), lambda p: _algo.ma(p.r, p.x, 20), [
        ("bottleneck.move_mean", bn, lambda p: bn.move_mean(p.x2d, 20, min_count=1, axis=1)),
    ]),
    Row("quantile p=250 q=0.3", BIG, lambda p: _algo.quantile(p.r, p.x, 250, 0.3), [
        ("polars rolling_quantile", pl, lambda p: p.polars.select(
            pl.all().rolling_quantile(0.3, "linear", 250, min_samples=1)).to_numpy().T),
    ]),
]


# ------------------------------------------------------ category-group statistics
# A panel of 2,000 series x 2,500 bars with 30 categories (each series keeps its category, as
# an industry would); pandas works on the long frame of (time, category, value) rows.


@dataclass
class CategoryPanel(Panel):
    c: np.ndarray = None  # the category of every position, flat like x
    _long: object = None

    @property
    def long(self):
        """pandas DataFrame of one row per position, in the flat order (built once)."""
        if self._long is None:
            self._long = pd.DataFrame({"time": np.tile(np.arange(self.bars), self.groups),
                                       "category": self.c, "value": self.x})
        return self._long

    def by_time_and_category(self):
        return self.long.groupby(["time", "category"], sort=False)["value"]


def category_panel(groups: int, bars: int, categories: int = 30) -> CategoryPanel:
    key = ("category", groups, bars, categories)
    if key not in _panels:
        p = panel(groups, bars)
        per_series = np.random.default_rng(3).integers(0, categories, groups).astype(np.float64)
        _panels[key] = CategoryPanel(groups, bars, p.x2d, p.x, np.empty_like(p.x),
                                     c=np.repeat(per_series, bars))
    return _panels[key]


def long_result(p: CategoryPanel, values) -> np.ndarray:
    return np.asarray(values, dtype=np.float64).reshape(p.groups, p.bars)


GROUPED = lambda: category_panel(2_000, 2_500)  # noqa: E731

ROWS += [
    Row("group_rank", GROUPED, lambda p: _algo.group_rank(p.r, p.c, p.x), [
        ("pandas groupby.rank(pct)", pd,
         lambda p: long_result(p, p.by_time_and_category().rank(pct=True))),
    ]),
    Row("group_zscore", GROUPED, lambda p: _algo.group_zscore(p.r, p.c, p.x), [
        ("pandas groupby (v-mean)/std", pd,
         lambda p: long_result(p, (p.long["value"] - p.by_time_and_category().transform("mean"))
                               / p.by_time_and_category().transform("std"))),
    ]),
    # the first peer only takes the category means out (so its diff only shows that the results
    # differ); the second also ranks the residuals at each time index, as we do
    Row("neutralize", GROUPED, lambda p: _algo.neutralize(p.r, p.c, p.x), [
        ("pandas v-groupby.mean", pd,
         lambda p: long_result(p, p.long["value"] - p.by_time_and_category().transform("mean"))),
        ("pandas ... then rank", pd,
         lambda p: long_result(p, ((p.long["value"] - p.by_time_and_category().transform("mean"))
                                   .groupby(p.long["time"]).rank() - 1) / (p.groups - 1))),
    ]),
]


# Plain windows step two series at a time. `ma` against the memory floor: a one-thread copy of
# the panel (no result to compare). --pairing times the running-sum statistics with the pairing
# on and off (VELTRA_PAIR_SERIES), in alternating processes.
def copy_panel(p: Panel) -> None:
    np.copyto(p.r, p.x)


ROWS += [
    Row("ma p=20 vs copy", BIG, lambda p: _algo.ma(p.r, p.x, 20), [
        ("np.copyto (one thread)", np, copy_panel),
    ]),
]

PAIRED = {
    "ma p=20": lambda p, y: _algo.ma(p.r, p.x, 20),
    "sum p=20": lambda p, y: _algo.sum(p.r, p.x, 20),
    "var p=20": lambda p, y: _algo.var(p.r, p.x, 20),
    "stddev p=20": lambda p, y: _algo.stddev(p.r, p.x, 20),
    "slope p=20": lambda p, y: _algo.slope(p.r, p.x, 20),
    "lwma p=20": lambda p, y: _algo.lwma(p.r, p.x, 20),
    "skewness p=20": lambda p, y: _algo.skewness(p.r, p.x, 20),
    "corr2 p=20": lambda p, y: _algo.corr2(p.r, p.x, y, 20),
}


def pairing_child() -> None:
    p = BIG()
    y = p.x[::-1].copy()
    reset_ctx(p.groups)
    print(json.dumps({name: best_of(lambda: call(p, y)) for name, call in PAIRED.items()}))


def run_pairing(rounds: int = 3) -> None:
    best: dict = {"0": {}, "1": {}}
    for _ in range(rounds):
        for flag in ("0", "1"):
            env = dict(os.environ, VELTRA_PAIR_SERIES=flag)
            out = subprocess.run([sys.executable, __file__, "--pairing-child"], env=env,
                                 check=True, capture_output=True, text=True).stdout
            for name, t in json.loads(out.splitlines()[-1]).items():
                best[flag][name] = min(best[flag].get(name, float("inf")), t)
    print()
    print(f"{'function':<14} {'paired ms':>10} {'one by one':>10} {'one/paired':>10}")
    for name in PAIRED:
        paired, alone = best["1"][name], best["0"][name]
        print(f"{name:<14} {fmt_ms(paired)} {fmt_ms(alone)} {alone / paired:10.2f}")


# ------------------------------------------------------------------ timing


def best_of(fn: Callable[[], object], budget: float = 1.0, min_runs: int = 3,
            max_runs: int = 20) -> float:
    """Best wall time in seconds over several runs (after one warm-up)."""
    t0 = time.perf_counter()
    fn()
    first = time.perf_counter() - t0
    runs = int(min(max_runs, max(min_runs, budget / max(first, 1e-9))))
    best = first
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def fmt_ms(seconds: float) -> str:
    return f"{seconds * 1e3:10.3f}"


def max_diff(a: np.ndarray, b: np.ndarray) -> str:
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return f"shape {a.shape} vs {b.shape}"
    both_nan = np.isnan(a) & np.isnan(b)
    d = np.abs(a - b)
    d[both_nan] = 0.0
    return "NaN mismatch" if np.isnan(d).any() else f"{d.max():.1e}"


def reset_ctx(groups: int) -> None:
    _algo.set_ctx(start=0, end=0, groups=groups, flags=0)


# ------------------------------------------------------------------- report


def machine() -> None:
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:
        usable = os.cpu_count()
    print(f"machine : {platform.platform()} ({platform.machine()}), "
          f"nproc={usable} (cpu_count={os.cpu_count()})")
    print(f"python  : {platform.python_version()}, numpy {np.__version__}"
          + "".join(f", {m.__name__} {m.__version__}" for m in (bn, pd, talib) if m))
    print(f"threads : VELTRA_NUM_THREADS={os.environ.get('VELTRA_NUM_THREADS', 'unset')}")


def run_rows(rows: list[Row]) -> None:
    print()
    print(f"{'function':<14} {'peer':<24} {'ours ms':>10} {'peer ms':>10} "
          f"{'peer/ours':>9}  max|diff|")
    for row in rows:
        if not hasattr(_algo, row.name.split()[0]):
            print(f"{row.name:<14} skipped: not in this build of _algo")
            continue
        p = row.panel()
        reset_ctx(p.groups)
        ours = best_of(lambda: row.ours(p))
        print(f"{row.name:<14} {'-':<24} {fmt_ms(ours)}")
        ref = p.ours().copy()
        for label, module, call in row.peers:
            if module is None:
                print(f"{'':<14} {label:<24} {'skipped: package not installed':>31}")
                continue
            theirs = best_of(lambda: call(p))
            out = call(p)
            diff = "-" if out is None else max_diff(ref, out)
            print(f"{'':<14} {label:<24} {'':>10} {fmt_ms(theirs)} "
                  f"{theirs / ours:9.2f}  {diff}")


def run_floor() -> None:
    p = BIG()
    reset_ctx(p.groups)
    copy = best_of(lambda: np.copyto(p.r, p.x))
    ma = best_of(lambda: _algo.ma(p.r, p.x, 20))
    gb = 2 * p.x.nbytes / copy / 1e9
    print()
    print(f"memory floor: np.copyto on {p.groups}x{p.bars} float64: "
          f"{copy * 1e3:.3f} ms ({gb:.1f} GB/s read+write)")
    print(f"              ma p=20 takes {ma / copy:.2f}x the copy time")


def run_overhead(number: int = 200_000) -> None:
    reset_ctx(1)
    x16 = np.linspace(1.0, 2.0, 16)
    r16 = np.empty_like(x16)
    b16 = np.ones_like(x16)
    env = {"ma": _algo.ma, "add": np.add, "r": r16, "x": x16, "b": b16}
    ours = min(timeit.repeat("ma(r, x, 3)", globals=env, number=number, repeat=5)) / number
    base = min(timeit.repeat("add(x, b, out=r)", globals=env, number=number, repeat=5)) / number
    print()
    print(f"call overhead (16 elements): _algo.ma {ours * 1e9:.0f} ns/call, "
          f"np.add(out=) {base * 1e9:.0f} ns/call, ours/np.add = {ours / base:.2f}")


# ------------------------------------------------------------------ the veltra package
# The package's own door on the same panels: no copy where the layout fits, a transpose where
# it does not, and its per-call overhead.


def best_interleaved(calls: dict, rounds: int = 12) -> dict:
    """Best wall time of each call over rounds that run every call once, in turn."""
    best = {}
    for _ in range(rounds):
        for key, call in calls.items():
            t0 = time.perf_counter()
            call()
            best[key] = min(best.get(key, float("inf")), time.perf_counter() - t0)
    return best


def run_veltra(number: int = 100_000) -> None:
    veltra = optional("veltra")
    if veltra is None:
        print("\nveltra: package not importable; skipped")
        return
    p = BIG()
    reset_ctx(p.groups)
    f_order = np.asfortranarray(p.x2d.T)  # bars x series, as pandas' blocks hand it over
    c_bars = np.ascontiguousarray(p.x2d.T)  # bars x series in C order: needs a transpose
    layouts = (("C series x bars, axis=-1", p.x2d, -1), ("F bars x series, axis=0", f_order, 0),
               ("C bars x series, axis=0", c_bars, 0))
    calls = {"flat": lambda: _algo.ma(p.r, p.x, 20),
             "fresh": lambda: _algo.ma(np.empty_like(p.x), p.x, 20)}
    for label, data, axis in layouts:
        out = np.empty_like(data)
        # the module's own computation (precise=False): what the package adds is the layout
        calls[label, "new"] = lambda data=data, axis=axis: veltra.ma(
            data, 20, axis=axis, precise=False)
        calls[label, "out"] = lambda data=data, axis=axis, out=out: veltra.ma(
            data, 20, axis=axis, out=out, precise=False)
        if bn is not None:
            calls[label, "bn"] = lambda data=data, axis=axis: bn.move_mean(
                data, 20, min_count=1, axis=axis)
    t = best_interleaved(calls)  # the machine is shared: rounds interleave the calls
    flat, fresh = t["flat"], t["fresh"]
    print()
    print(f"veltra.ma p=20 on {p.groups}x{p.bars} float64; _algo.ma on the flat array takes "
          f"{flat * 1e3:.3f} ms into a reused r, {fresh * 1e3:.3f} ms into a new np.empty r")
    for label, _, _ in layouts:
        new, into = t[label, "new"], t[label, "out"]
        line = (f"  {label:<26} new {fmt_ms(new)} ms ({new / fresh:4.2f}x new-r _algo.ma)  "
                f"out= {fmt_ms(into)} ms ({into / flat:4.2f}x reused-r _algo.ma)")
        if (label, "bn") in t:
            theirs = t[label, "bn"]
            line += f"  bottleneck.move_mean same axis {fmt_ms(theirs)} ms ({theirs / new:.2f}x)"
        print(line)
    x16 = np.linspace(1.0, 2.0, 16)
    env = {"v": veltra, "add": np.add, "x": x16, "b": np.ones_like(x16), "r": np.empty_like(x16)}
    small = best_interleaved({
        "ours": lambda: timeit.timeit("v.ma(x, 3)", globals=env, number=number // 20),
        "base": lambda: timeit.timeit("add(x, b, out=r)", globals=env, number=number // 20),
    }, rounds=20)
    ours, base = small["ours"] / (number // 20), small["base"] / (number // 20)
    print(f"  call overhead (16 elements): veltra.ma {ours * 1e9:.0f} ns/call, np.add(out=) "
          f"{base * 1e9:.0f} ns/call, ratio {ours / base:.2f}")


# ------------------------------------------------------------------ precise statistics
# The same engine call with the precise option (the package's default) and without it (the
# module's bits), interleaved, next to the nearest pandas rolling statistic where there is one.
def run_precise() -> None:
    from veltra import _engine

    p, pair, rets, ret_pair = BIG(), BIG_PAIR(), BIG_RETURNS(), BIG_RETURN_PAIR()
    rolling = {
        "ma": lambda q: q.frame.rolling(20).mean(), "sum": lambda q: q.frame.rolling(20).sum(),
        "var": lambda q: q.frame.rolling(20).var(), "stddev": lambda q: q.frame.rolling(20).std(),
        "skewness": lambda q: q.frame.rolling(20).skew(),
        "kurtosis": lambda q: q.frame.rolling(20).kurt(),
        "cov": lambda q: q.frame.rolling(20).cov(q.frame_b),
        "corr2": lambda q: q.frame.rolling(20).corr(q.frame_b),
    }
    cases = [(name, p, ()) for name in
             ("ma", "sum", "var", "stddev", "zscore", "skewness", "kurtosis", "slope",
              "intercept", "corr")]
    cases += [("moment", p, (3,))]
    cases += [(name, pair, ()) for name in ("cov", "corr2", "regbeta", "regresi")]
    cases += [(name, ret_pair, ()) for name in ("alpha", "beta")] + [("sharpe", rets, ())]
    print("\nprecise statistics (p=20; alpha, beta, sharpe p=60 on returns); ms, best of 12")
    print(f"{'function':<12} {'exact':>9} {'precise':>9} {'ratio':>6} {'pandas':>9} {'pandas/precise':>15}")
    for name, q, extra in cases:
        f = getattr(_engine, name)
        inputs = (q.x, q.b) if q is pair or q is ret_pair else (q.x,)
        periods = 60 if name in ("alpha", "beta", "sharpe") else 20
        ctx = lambda option, q=q: (0, 0, q.groups, 0, option)  # noqa: E731
        calls = {o: (lambda o=o, f=f, q=q, inputs=inputs, periods=periods, extra=extra:
                     f(ctx(o), q.r, *inputs, periods, *extra)) for o in (0, 1)}
        if pd is not None and name in rolling:
            calls["pandas"] = lambda q=q, name=name: rolling[name](q)
        t = best_interleaved(calls, rounds=12 if "pandas" not in calls else 4)
        line = f"{name:<12} {fmt_ms(t[0])} {fmt_ms(t[1])} {t[1] / t[0]:6.2f}"
        if "pandas" in t:
            line += f" {fmt_ms(t['pandas'])} {t['pandas'] / t[1]:15.1f}"
        print(line)


# ------------------------------------------------------------------ veltra on Dask
# The same kernels block by block: the in-memory panel in 8 chunks under the threaded
# scheduler, and (with --out-of-core) a panel four times larger than the workers' memory,
# read from files chunk by chunk and written back.


def run_dask(out_of_core: bool) -> None:
    veltra = optional("veltra")
    da = optional("dask.array")
    if veltra is None or da is None:
        print("\nveltra on Dask: dask or veltra not importable; skipped")
        return
    p = BIG()
    in_memory = best_of(lambda: veltra.ma(p.x2d, 20))
    print()
    print(f"veltra.ma p=20 on Dask, {p.groups}x{p.bars} float64 in 8 chunks, threaded "
          f"scheduler (in memory: {in_memory * 1e3:.3f} ms):")
    for label, chunks in (("chunks of 125 whole series", (125, p.bars)),
                          ("chunks of 1,250 bars (rechunked)", (p.groups, p.bars // 8))):
        lazy = da.from_array(p.x2d, chunks=chunks)
        took = best_of(lambda: veltra.ma(lazy, 20).compute(scheduler="threads"), min_runs=2)
        print(f"  {label:<34} {fmt_ms(took)} ms  {took / in_memory:5.2f}x in-memory")
    if out_of_core:
        run_dask_out_of_core(veltra, da)


def _peak_rss_mib() -> float:
    """This process's peak resident memory (VmHWM: its own, unlike ru_maxrss, which also keeps
    the peak of the process image it was forked from)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def run_dask_out_of_core(veltra, da, series=4_000, bars=100_000, rows=50,
                         worker_memory="384MiB", workers=2) -> None:
    import shutil
    import tempfile

    distributed = optional("distributed")
    if distributed is None:
        print("  out of core: dask.distributed not installed; skipped")
        return
    root = tempfile.mkdtemp(prefix="veltra-dask-")

    def cluster():
        return distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                        memory_limit=worker_memory, dashboard_address=None)

    try:
        with cluster() as c, distributed.Client(c):
            walk = da.random.default_rng(1).normal(0, 0.01, (series, bars), chunks=(rows, bars))
            t0 = time.perf_counter()
            da.to_npy_stack(f"{root}/prices", 100 * da.exp(walk.cumsum(axis=1)), axis=0)
            built = time.perf_counter() - t0
        # fresh worker processes, so that their peak memory is the veltra pass's alone
        with cluster() as c, distributed.Client(c) as client:
            panel = da.from_npy_stack(f"{root}/prices", mmap_mode=None)
            t0 = time.perf_counter()
            da.to_npy_stack(f"{root}/ma20", veltra.ma(panel, 20, strict=True), axis=0)
            took = time.perf_counter() - t0
            peaks = client.run(_peak_rss_mib)
        gib = series * bars * 8 / 2**30
        check = np.load(f"{root}/ma20/0.npy")[:3, -1]
        source = np.load(f"{root}/prices/0.npy")[:3, -20:].mean(axis=1)
        print(f"  out of core: {series}x{bars} float64 ({gib:.1f} GiB) on {workers} worker "
              f"processes of {worker_memory} each; written to files in {built:.1f} s, "
              f"veltra.ma read, computed and written back in {took:.1f} s; workers' peak RSS "
              f"{', '.join(f'{v:.0f} MiB' for v in peaks.values())}; last values agree: "
              f"{np.allclose(check, source)}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--only", help="run only rows whose name starts with this")
    ap.add_argument("--out-of-core", action="store_true",
                    help="also run veltra on Dask over a panel larger than its workers' memory")
    ap.add_argument("--pairing", action="store_true",
                    help="also time plain windows with series paired and one by one")
    ap.add_argument("--pairing-child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.pairing_child:
        pairing_child()
        return 0

    machine()
    rows = [r for r in ROWS if not args.only or r.name.startswith(args.only)]
    for label, module in (("bottleneck", bn), ("pandas", pd), ("ta-lib", talib)):
        if module is None:
            print(f"note    : {label} is not installed; its comparisons are skipped")
    run_rows(rows)
    if not args.only:
        run_floor()
        run_overhead()
    if not args.only or args.only == "veltra":
        run_veltra()
    if not args.only or args.only == "precise":
        run_precise()
    if not args.only or args.only == "dask":
        run_dask(args.out_of_core)
    if args.pairing:
        run_pairing()
    return 0


if __name__ == "__main__":
    sys.exit(main())
