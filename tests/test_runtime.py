"""How calls run: on the pool or on the calling thread with the same results, with the
interpreter free for other threads meanwhile, and stoppable by Ctrl-C."""

import os
import pickle
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import _algo
from catalog import FUNCTIONS
from conftest import set_context

BUILT = [f for name, f in FUNCTIONS.items() if hasattr(_algo, name)]


def panel_results(seed=5):
    """Every function over a small panel of four series with NaNs, under each flag setting."""
    results = {}
    for f in BUILT:
        for dtype in f.widths:
            arrays, scalars = f.arguments(160, dtype, seed=seed)
            for a in arrays[1:]:
                if a.dtype.kind == "f":
                    a[::7] = np.nan
            for flags in range(4):
                _algo.set_ctx(start=3, end=-2, groups=4, flags=flags)
                arrays[0][:] = 0
                f(_algo, arrays, scalars)
                results[f.name, str(dtype), flags] = arrays[0].copy()
    _algo.set_ctx(start=0, end=0, groups=0, flags=0)
    return results


def test_the_pool_and_one_thread_agree():
    """The suite runs with a serial threshold of one element (conftest), so the panels here are
    spread over the pool; a process capped to one thread computes them on the calling thread."""
    assert os.environ.get("VELTRA_SERIAL_ELEMENTS") == "1"
    here = os.path.dirname(__file__)
    script = (f"import sys, pickle; sys.path.insert(0, {here!r}); "
              "from test_runtime import panel_results; "
              "sys.stdout.buffer.write(pickle.dumps(panel_results()))")
    env = dict(os.environ, VELTRA_NUM_THREADS="1")
    alone = pickle.loads(subprocess.run([sys.executable, "-c", script], env=env, check=True,
                                        capture_output=True).stdout)
    pooled = panel_results()
    assert alone.keys() == pooled.keys()
    for key in pooled:
        np.testing.assert_array_equal(pooled[key], alone[key], err_msg=str(key))


def long_call(groups=1):
    """A call of many seconds: drawdowns rescan their whole window at every position, and every
    series here is 120,000 bars long."""
    x = np.cumsum(np.random.default_rng(0).normal(size=groups * 120_000)) + 1e6
    r = np.empty_like(x)
    set_context(groups=groups)
    return r, lambda: _algo.max_drawdown(r, x, 2**64 - 1)


@pytest.fixture(autouse=True)
def interrupt_handler():
    """The tests below interrupt themselves with SIGINT, which a run started in the background
    inherits as ignored: Python's own handler is put in place for them."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_other_threads_run_during_a_long_call():
    r, call = long_call()
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    ticker.start()
    try:
        time.sleep(0.05)
        before = len(ticks)
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        stop.set()
        ticker.join()
    assert len(ticks) - before > 20  # the ticker kept running through the call


def long_power():
    """Deviations 2^-28 from 1 take minutes of multiplications to a high power: no run of equal
    steps is long enough to jump, and the power is far from settled."""
    x = np.array([0, 2 + 2.0**-27])
    r = np.empty(2)
    return r, lambda: _algo.moment(r, x, 2, 190_000_000_000)


@pytest.mark.parametrize("make", [long_call, lambda: long_call(16), long_power])
def test_ctrl_c_stops_a_long_call_and_leaves_the_module_usable(make):
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    r, call = make()
    threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        call()
    assert time.perf_counter() - start < 3  # uninterrupted, the call takes far longer
    _algo.ma(r, np.ones_like(r), 3)  # its claims were released
    assert (r == 1).all()


ALLOCATION_LIMITED = r'''
import resource, sys, numpy
with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + int(sys.argv[1]), resource.RLIM_INFINITY))
try:
    import _algo
    x = numpy.ones(1000)
    r = numpy.empty(1000)
    _algo.set_ctx(groups=100)
    _algo.ma(r, x, 3)
    print("ok" if (r == 1).all() else "wrong")
except (ImportError, MemoryError) as e:
    print(type(e).__name__)
'''


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_start_up_under_failing_allocations_raises_and_never_aborts():
    """With the address space capped a little above what the interpreter holds, the module's
    start-up fails as a Python exception or the module works: no C++ exception aborts."""
    seen = set()
    for extra in [0, 1 << 18, 1 << 20, 3 << 20, 1 << 23, 1 << 26]:
        run = subprocess.run([sys.executable, "-c", ALLOCATION_LIMITED, str(extra)],
                             capture_output=True, text=True, timeout=60,
                             env={**os.environ, "VELTRA_SERIAL_ELEMENTS": "1"})
        assert run.returncode == 0, run.stderr
        seen.add(run.stdout.strip())
    assert seen <= {"ok", "ImportError", "MemoryError"} and "ok" in seen
