import logging
import subprocess
import sys
import threading

import numpy as np
import pytest

import _algo
from conftest import set_context

NAN = np.nan


def computed_positions(n=10, **ctx):
    set_context(**ctx)
    r = np.empty(n)
    _algo.ma(r, np.ones(n), 2)
    return np.flatnonzero(~np.isnan(r)).tolist()


@pytest.mark.parametrize(
    "ctx, positions",
    [
        (dict(start=3), range(3, 10)),
        (dict(start=-4), range(6, 10)),
        (dict(start=-20), range(0, 10)),
        (dict(start=10), [9]),
        (dict(start=99), [9]),
        (dict(end=5), range(0, 5)),
        (dict(end=-2), range(0, 8)),
        (dict(end=-20), []),
        (dict(start=6, end=4), []),
        (dict(start=-2**31, end=2**31 - 1), range(0, 10)),
    ],
)
def test_range(ctx, positions):
    assert computed_positions(**ctx) == list(positions)


def test_empty_series_computes_nothing():
    set_context(start=3)
    _algo.ma(np.empty(0), np.empty(0), 2)


@pytest.mark.parametrize(
    "n, groups, lengths",
    [(10, 3, [3, 3, 3, 1]), (10, 4, [2] * 5), (3, 5, [1, 1, 1]), (5, 0, [5]), (5, 1, [5])],
)
def test_partition(n, groups, lengths):
    # an expanding mean equals its input only where a series begins
    set_context(groups=groups)
    x = np.arange(float(n))
    r = np.empty(n)
    _algo.ma(r, x, 2**64 - 1)
    starts = np.flatnonzero(r == x).tolist()
    assert np.diff(starts + [n]).tolist() == lengths


def test_set_ctx_changes_only_given_fields():
    _algo.set_ctx(start=10, flags=1)
    _algo.set_ctx(groups=4)
    assert _algo.set_ctx() is None
    _algo.set_ctx(None, None, None, None)
    x = np.arange(40.0)
    r = np.empty_like(x)
    _algo.ma(r, x, 3)
    # groups 4 => series of 10; start 10 => last position of each; skip-NaN window starts empty
    assert np.flatnonzero(~np.isnan(r)).tolist() == [9, 19, 29, 39]
    assert r[9] == 9


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(groups=-1), OverflowError, None),
        (dict(start=2**31), OverflowError, None),
        (dict(end=-(2**31) - 1), OverflowError, None),
        (dict(groups=2**32), OverflowError, None),
        (dict(flags=2**64), OverflowError, None),
        (dict(flags=-1), OverflowError, None),
        (dict(start="1"), TypeError, "argument 'start': "),
        (dict(groups=1.0), TypeError, "argument 'groups': "),
        (dict(start=1, end=2, groups=3, flags="x"), TypeError, "argument 'flags': "),
    ],
)
def test_set_ctx_rejects_and_keeps_context(kwargs, error, message):
    _algo.set_ctx(start=-3, end=0, groups=1, flags=2)
    with pytest.raises(error) as info:
        _algo.set_ctx(**kwargs)
    if message:
        assert str(info.value).startswith(message)
    assert computed_positions(start=None, flags=None) == [7, 8, 9]


def test_debug_record_per_call(debug_records):
    x = np.ones(4)
    _algo.ma(np.empty(4), x, 2)
    _algo.set_ctx(start=-20, groups=500, flags=3)
    _algo.product(np.empty(4), x, 2)
    _algo.set_ctx(groups=3)  # set_ctx itself logs nothing
    messages = [r.getMessage() for r in debug_records]
    assert messages == [
        "current Context { start: 0, groups: 0, flags: 0 }",
        "current Context { start: -20, groups: 500, flags: 3 }",
    ]
    record = debug_records[0]
    assert (record.name, record.levelno, record.lineno) == ("veltra.algo_impl", logging.DEBUG, 26)


def test_level_set_after_first_call_is_honoured(debug_records):
    logger = logging.getLogger("veltra.algo_impl")
    _algo.ma(np.empty(2), np.ones(2), 2)
    logger.setLevel(logging.INFO)
    _algo.ma(np.empty(2), np.ones(2), 2)
    logger.setLevel(logging.DEBUG)
    _algo.ma(np.empty(2), np.ones(2), 2)
    assert len(debug_records) == 2


def test_fresh_process_logs_the_zero_context():
    code = (
        "import logging, numpy as np, _algo\n"
        "logging.basicConfig(level=logging.DEBUG, format='%(name)s %(message)s')\n"
        "_algo.ma(np.empty(3), np.ones(3), 2)\n"
        "logging.getLogger('veltra.algo_impl').setLevel(logging.INFO)\n"
        "_algo.ma(np.empty(3), np.ones(3), 2)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stderr.splitlines() == [
        "veltra.algo_impl current Context { start: 0, groups: 0, flags: 0 }"
    ]


def test_snapshot_is_never_torn_by_concurrent_set_ctx():
    """Every call computes with one whole context that some set_ctx stored."""
    x = np.arange(1000.0)
    stop = threading.Event()
    errors = []

    def writer():
        while not stop.is_set():
            try:
                _algo.set_ctx(start=500, groups=1)
                _algo.set_ctx(start=0, groups=2)
            except Exception as e:  # pragma: no cover - the failure being tested for
                errors.append(e)

    t = threading.Thread(target=writer)
    t.start()
    try:
        for _ in range(2000):
            r = np.empty_like(x)
            _algo.ma(r, x, 1000)
            first = int(np.flatnonzero(~np.isnan(r))[0])
            assert first in (0, 500)
            if first == 0:  # two series of 500, each with its own expanding mean
                assert r[500] == 500.0
    finally:
        stop.set()
        t.join()
    assert not errors
