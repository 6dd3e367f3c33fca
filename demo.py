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

# (name, call): each call fills r in place. Only names the module has are run.
CALLS = [
    ("ma", lambda r: _algo.ma(r, x, 20)),
    ("ma_v", lambda r: _algo.ma_v(r, x, periods)),
    ("product", lambda r: _algo.product(r, growth, 5)),
    ("ema", lambda r: _algo.ema(r, x, 20)),
    ("hhv", lambda r: _algo.hhv(r, x, 20)),
    ("llv", lambda r: _algo.llv(r, x, 20)),
    ("var", lambda r: _algo.var(r, x, 20)),
    ("stddev", lambda r: _algo.stddev(r, x, 20)),
    ("zscore", lambda r: _algo.zscore(r, x, 20)),
    ("quantile", lambda r: _algo.quantile(r, x, 20, 0.9)),
    ("rank", lambda r: _algo.rank(r, x, 20)),
    ("cc_rank", lambda r: _algo.cc_rank(r, x)),
]


def main() -> int:
    _algo.set_ctx(start=0, end=0, groups=SERIES, flags=0)
    threads = os.environ.get("VELTRA_NUM_THREADS", "default")
    print(f"panel: {SERIES} series x {BARS} bars float64 "
          f"({x.nbytes / 1e6:.0f} MB), VELTRA_NUM_THREADS={threads}")
    print(f"{'function':<10} {'ms':>9}   series 0 last   series {SERIES - 1} last")

    failed, missing = [], []
    for name, call in CALLS:
        if not hasattr(_algo, name):
            missing.append(name)
            continue
        r = np.full_like(x, np.nan)  # touch the pages before timing
        times = []
        try:
            for _ in range(3):  # best of three: the first call also starts the worker pool
                t0 = time.perf_counter()
                call(r)
                times.append(time.perf_counter() - t0)
        except Exception as exc:  # keep going so one bad call doesn't hide the rest
            print(f"{name:<10} failed: {type(exc).__name__}: {exc}")
            failed.append(name)
            continue
        ms = min(times) * 1e3
        panel = r.reshape(SERIES, BARS)
        print(f"{name:<10} {ms:9.2f}   {panel[0, -1]:14.6f}   {panel[-1, -1]:14.6f}")

    print(f"input     series 0 last = {prices[0, -1]:.6f}, "
          f"series {SERIES - 1} last = {prices[-1, -1]:.6f}")
    if missing:
        print("not in this build:", ", ".join(missing))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
