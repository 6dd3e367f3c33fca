"""Benchmarks: veltra's _algo against peer libraries, all timed in one run.

    make bench                       # or: .venv/bin/python bench/bench.py
    VELTRA_NUM_THREADS=1 make bench  # single-threaded
    .venv/bin/python bench/bench.py --only ma

Each row times our call (best of several runs, time.perf_counter) and each
peer's call on the same data, and prints peer/ours (above 1: we are faster).
To add a row, append a Row to ROWS; peers whose package is not installed are
skipped with a note.
"""

from __future__ import annotations

import argparse
import importlib
import os
import platform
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

    @property
    def frame(self):
        """pandas DataFrame with one column per series (built once)."""
        if self._frame is None:
            self._frame = pd.DataFrame(self.x2d.T)
        return self._frame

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
            diff = max_diff(ref, call(p))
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


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--only", help="run only rows whose name starts with this")
    args = ap.parse_args()

    machine()
    rows = [r for r in ROWS if not args.only or r.name.startswith(args.only)]
    for label, module in (("bottleneck", bn), ("pandas", pd), ("ta-lib", talib)):
        if module is None:
            print(f"note    : {label} is not installed; its comparisons are skipped")
    run_rows(rows)
    if not args.only:
        run_floor()
        run_overhead()
    return 0


if __name__ == "__main__":
    sys.exit(main())
