import logging
import os

import numpy as np
import pytest

# Every pass that has more than one unit of work goes to the pool, so the differential tests
# on small panels check the parallel paths too (read once, before the first call).
os.environ.setdefault("VELTRA_SERIAL_ELEMENTS", "1")

import _algo  # noqa: E402

FLOAT_TYPES = (np.float64, np.float32)


def set_context(start=0, end=0, groups=0, flags=0):
    _algo.set_ctx(start=start, end=end, groups=groups, flags=flags)


@pytest.fixture(autouse=True)
def fresh_context():
    """Every test starts from, and leaves behind, the all-zero context."""
    set_context()
    yield
    set_context()


@pytest.fixture
def debug_records():
    """The records the module logs at DEBUG while the test runs."""
    logger = logging.getLogger("veltra.algo_impl")
    records = []

    class Keep(logging.Handler):
        def emit(self, record):
            records.append(record)

    handler = Keep(level=logging.DEBUG)
    old_level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    yield records
    logger.removeHandler(handler)
    logger.setLevel(old_level)
