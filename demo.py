"""A quick tour of veltra's _algo module on a generated price panel.

2,000 random-walk price series of 2,500 bars each are stored back to back in
one flat float64 array; every indicator the installed module provides is run
over the whole panel, with its wall time and a few result values.

    make demo            # or: .venv/bin/python demo.py
"""

import os
import sys
import time

import numpy as np

import _algo

SERIES, BARS, SEED = 2_000, 2_500, 7

rng = np.random.default_rng(SEED)
returns = rng.normal(0.0, 0.01, size=(SERIES, BARS))
prices = 100.0 * np.exp(np.cumsum(returns, axis=1))  # shape (series, bars)
x = prices.ravel()  # flat, series after series
periods = rng.integers(5, 61, size=x.size).astype(np.uint64)  # one window per bar
growth = 1.0 + returns.ravel()  # per-bar gross return, for product
opening = np.repeat(prices[:, :1], BARS, axis=1).ravel()  # each series' first price, every bar
up = returns.ravel() > 0  # the bar closed higher
jump = returns.ravel() > 0.02  # a rare large rise
# dividend, transfer, rights and rights-price columns for the adjustment functions
split = np.zeros((SERIES, BARS))
split[:, 1_000] = 1.0
ACTIONS = [np.where(jump, 0.5, 0.0), split.ravel(), np.zeros_like(x), np.zeros_like(x)]
gappy = np.where(rng.random(x.size) < 0.1, np.nan, x)  # prices with a tenth of the bars missing
asset_returns = returns.ravel()  # per-bar return of each series
# the market: the mean price and the mean return of all series at each bar, repeated per series
market = np.tile(prices.mean(axis=0), SERIES)
market_returns = np.tile(returns.mean(axis=0), SERIES)

# (name, call) or (name, call, dtype of r): each call fills r (float64 unless given) in place.
# Only names the module has are run.
CALLS = [
    ("ma", lambda r: _algo.ma(r, x, 20)),
    ("ma_v", lambda r: _algo.ma_v(r, x, periods)),
    ("product", lambda r: _algo.product(r, growth, 5)),
    ("ema", lambda r: _algo.ema(r, x, 20)),
    ("ema_v", lambda r: _algo.ema_v(r, x, periods)),
    ("dma", lambda r: _algo.dma(r, x, 0.1)),
    ("dma_v", lambda r: _algo.dma_v(r, x, 2.0 / (periods + 1.0))),
    ("sma", lambda r: _algo.sma(r, x, 20, 2)),
    ("sma_v", lambda r: _algo.sma_v(r, x, periods, 2)),
    ("lwma", lambda r: _algo.lwma(r, x, 20)),
    ("lwma_v", lambda r: _algo.lwma_v(r, x, periods)),
    ("weighted_delay", lambda r: _algo.weighted_delay(r, x, 20)),
    ("hhv", lambda r: _algo.hhv(r, x, 20)),
    ("llv", lambda r: _algo.llv(r, x, 20)),
    ("hhvbars", lambda r: _algo.hhvbars(r, x, 20)),
    ("llvbars", lambda r: _algo.llvbars(r, x, 20)),
    ("hhv_v", lambda r: _algo.hhv_v(r, x, periods)),
    ("llv_v", lambda r: _algo.llv_v(r, x, periods)),
    ("hhvbars_v", lambda r: _algo.hhvbars_v(r, x, periods)),
    ("llvbars_v", lambda r: _algo.llvbars_v(r, x, periods)),
    ("min_max_diff", lambda r: _algo.min_max_diff(r, x, 20)),
    ("max_drawdown", lambda r: _algo.max_drawdown(r, x, 20)),
    ("var", lambda r: _algo.var(r, x, 20)),
    ("stddev", lambda r: _algo.stddev(r, x, 20)),
    ("zscore", lambda r: _algo.zscore(r, x, 20)),
    ("skewness", lambda r: _algo.skewness(r, x, 20)),
    ("kurtosis", lambda r: _algo.kurtosis(r, x, 20)),
    ("moment", lambda r: _algo.moment(r, x, 20, 3)),
    ("quantile", lambda r: _algo.quantile(r, x, 20, 0.9)),
    ("rank", lambda r: _algo.rank(r, x, 20)),
    ("entropy", lambda r: _algo.entropy(r, growth, 20, 10)),
    ("cc_rank", lambda r: _algo.cc_rank(r, x)),
    ("cc_zscore", lambda r: _algo.cc_zscore(r, x)),
    ("bins", lambda r: _algo.bins(r, x, 10)),
    # signals: crossings of the opening price, and the state of up bars and large rises
    ("cross", lambda r: _algo.cross(r, x, opening), np.bool_),
    ("rcross", lambda r: _algo.rcross(r, x, opening), np.bool_),
    ("longcross", lambda r: _algo.longcross(r, x, opening, 20), np.bool_),
    ("rlongcross", lambda r: _algo.rlongcross(r, x, opening, 20), np.bool_),
    ("barslast", lambda r: _algo.barslast(r, jump)),
    ("barssince", lambda r: _algo.barssince(r, jump)),
    ("last", lambda r: _algo.last(r, up)),
    ("all", lambda r: _algo.all(r, up, 3), np.bool_),
    ("any", lambda r: _algo.any(r, jump, 20), np.bool_),
    ("filter", lambda r: _algo.filter(r, jump, 10), np.bool_),
    ("backset", lambda r: _algo.backset(r, jump, 3), np.bool_),
    # element-wise operations and scans: distance from the first price, the price floored and
    # capped by it, and the running sum and product of the rises
    ("abs", lambda r: _algo.abs(r, x - opening)),
    ("min", lambda r: _algo.min(r, x, opening)),
    ("max", lambda r: _algo.max(r, x, opening)),
    ("where", lambda r: _algo.where(r, up, x, opening)),
    ("scan_add", lambda r: _algo.scan_add(r, returns.ravel(), up)),
    ("scan_mul", lambda r: _algo.scan_mul(r, growth, up)),
    # corporate actions (a dividend of 0.5 at each large rise, a 2-for-1 split at bar 1,000 of
    # every series) and the return of entering at the next open, leaving five closes later
    ("fw_split", lambda r: _algo.fw_split(r, x, *ACTIONS)),
    ("bw_split", lambda r: _algo.bw_split(r, x, *ACTIONS)),
    ("fw_split_factor", lambda r: _algo.fw_split_factor(r, x, *ACTIONS)),
    ("bw_split_factor", lambda r: _algo.bw_split_factor(r, x, *ACTIONS)),
    ("fret", lambda r: _algo.fret(r, x, x, np.ones_like(x), 1, 5)),
    # window sums and counts; shifts and fills: gains of the up bars, bars back to 1,000 of
    # price, gaps of the gappy prices and their forward fill
    ("sum", lambda r: _algo.sum(r, x, 20)),
    ("sumif", lambda r: _algo.sumif(r, returns.ravel(), up, 20)),
    ("sumbars", lambda r: _algo.sumbars(r, x, 1000.0)),
    ("count", lambda r: _algo.count(r, up, 20)),
    ("count_v", lambda r: _algo.count_v(r, up, periods)),
    ("count_nans", lambda r: _algo.count_nans(r, gappy, 20)),
    ("ref", lambda r: _algo.ref(r, x, 1)),
    ("ref_v", lambda r: _algo.ref_v(r, x, periods)),
    ("backfill", lambda r: _algo.backfill(r, gappy)),
    # regression on time, against the market, and return measures
    ("slope", lambda r: _algo.slope(r, x, 20)),
    ("intercept", lambda r: _algo.intercept(r, x, 20)),
    ("corr", lambda r: _algo.corr(r, x, 20)),
    ("cov", lambda r: _algo.cov(r, x, market, 20)),
    ("corr2", lambda r: _algo.corr2(r, x, market, 20)),
    ("regbeta", lambda r: _algo.regbeta(r, x, market, 20)),
    ("regresi", lambda r: _algo.regresi(r, x, market, 20)),
    ("alpha", lambda r: _algo.alpha(r, asset_returns, market_returns, 60)),
    ("beta", lambda r: _algo.beta(r, asset_returns, market_returns, 60)),
    ("sharpe", lambda r: _algo.sharpe(r, asset_returns, 60)),
]

# category-group statistics: each series in one of 30 sectors
sector = np.repeat(np.random.default_rng(SEED + 1).integers(0, 30, SERIES), BARS).astype(float)
CALLS += [
    ("group_rank", lambda r: _algo.group_rank(r, sector, x)),
    ("group_zscore", lambda r: _algo.group_zscore(r, sector, x)),
    ("neutralize", lambda r: _algo.neutralize(r, sector, x)),
]


def main() -> int:
    _algo.set_ctx(start=0, end=0, groups=SERIES, flags=0)
    threads = os.environ.get("VELTRA_NUM_THREADS", "default")
    print(f"panel: {SERIES} series x {BARS} bars float64 "
          f"({x.nbytes / 1e6:.0f} MB), VELTRA_NUM_THREADS={threads}")
    print(f"{'function':<14} {'ms':>9}   series 0 last   series {SERIES - 1} last")

    failed, missing = [], []
    for name, call, *dtype in CALLS:
        if not hasattr(_algo, name):
            missing.append(name)
            continue
        r = np.full_like(x, np.nan, dtype=dtype[0] if dtype else None)  # touch the pages first
        times = []
        try:
            for _ in range(3):  # best of three: the first call also starts the worker pool
                t0 = time.perf_counter()
                call(r)
                times.append(time.perf_counter() - t0)
        except Exception as exc:  # keep going so one bad call doesn't hide the rest
            print(f"{name:<14} failed: {type(exc).__name__}: {exc}")
            failed.append(name)
            continue
        ms = min(times) * 1e3
        panel = r.reshape(SERIES, BARS)
        print(f"{name:<14} {ms:9.2f}   {panel[0, -1]:14.6f}   {panel[-1, -1]:14.6f}")

    print(f"input     series 0 last = {prices[0, -1]:.6f}, "
          f"series {SERIES - 1} last = {prices[-1, -1]:.6f}")
    if missing:
        print("not in this build:", ", ".join(missing))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
