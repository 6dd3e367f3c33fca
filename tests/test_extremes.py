import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES
from reference import Ctx, end_index, first_index, per_series

NAN = math.nan
INF = math.inf
SKIP, STRICT = 1, 2
HUGE = 2**64 - 1

# name: (highest, bars)
FIXED = {"hhv": (True, False), "llv": (False, False), "hhvbars": (True, True),
         "llvbars": (False, True)}
VARIABLE = {name + "_v": kind for name, kind in FIXED.items()}


def latest_extreme(x, positions, highest):
    """The latest position holding the window's extreme."""
    best = positions[0]
    for j in positions[1:]:
        if (x[j] >= x[best]) if highest else (x[j] <= x[best]):
            best = j
    return best


def extremes_model(ctx, out, x, periods, highest, bars, running):
    """Windows as defined, not as computed: `running` is the fixed length 0."""
    dtype = out.dtype.type
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = np.nan
    nan = [math.isnan(v) for v in x]

    def emit(i, window):
        g = latest_extreme(x, window, highest)
        out[i] = dtype(i - g) if bars else x[g]

    if running:
        seen = []
        for i in range(s, e):
            if not nan[i]:
                seen.append(i)
                emit(i, seen)
            elif not ctx.skip_nan:
                return
            elif seen:
                emit(i, seen)
    elif not ctx.skip_nan:
        for i in range(s, e):
            p = int(periods[i])
            lo = 0 if p == 0 or p > i else i + 1 - p
            if any(nan[lo : i + 1]) or (p and ctx.strict and i + 1 < p):
                continue
            emit(i, range(lo, i + 1))
    else:
        listed = []
        for i in range(s, e):
            if nan[i]:
                continue
            listed.append(i)
            k, p = len(listed), int(periods[i])
            window = listed[-min(p, k) :] if p else listed
            if p and ctx.strict and not (k >= p and i + 1 - listed[k - p] == p):
                continue
            emit(i, window)


def expected(name, ctx, x, periods):
    variable = name.endswith("_v")
    highest, bars = (VARIABLE if variable else FIXED)[name]
    per_position = periods if variable else np.full(len(x), periods, dtype=np.uint64)
    out = np.empty_like(x)
    per_series(
        ctx,
        lambda c, o, xs, ps: extremes_model(
            c, o, xs, ps, highest, bars, running=not variable and periods == 0),
        out, x, per_position)
    return out


def call(name, x, periods, ctx=Ctx(), dtype=np.float64):
    ctx.apply(_algo)
    x = np.asarray(x, dtype=dtype)
    if name.endswith("_v"):
        periods = np.asarray(periods, dtype=np.uint64)
    r = np.full_like(x, 7.0)
    getattr(_algo, name)(r, x, periods)
    return r


def assert_same(actual, wanted):
    """Equal to the bit: NaN where NaN, and the sign of zero."""
    assert actual.dtype == wanted.dtype
    assert actual.tobytes() == wanted.tobytes(), f"\n{actual}\n!=\n{wanted}"


CASES = [
    # (name, input, periods, ctx, expected)
    ("hhv", [1, 3, 2, 5, 4], 3, Ctx(), [1, 3, 3, 5, 5]),
    ("hhv", [1, 3, 2, 5, 4], 3, Ctx(flags=STRICT), [NAN, NAN, 3, 5, 5]),
    ("llv", [1, 3, 2, 5, 4], 3, Ctx(), [1, 1, 1, 2, 2]),
    ("hhvbars", [2, 5, 5, 1], 3, Ctx(), [0, 0, 0, 1]),
    ("llvbars", [4, 2, 2, 9], 3, Ctx(), [0, 0, 0, 1]),
    # a NaN blanks every window holding it; skipping it keeps the last P valid values
    ("hhv", [1, 2, NAN, 4, 3, 1], 2, Ctx(), [1, 2, NAN, NAN, 4, 3]),
    ("hhv", [1, 2, NAN, 4, 3, 1], 2, Ctx(flags=SKIP), [1, 2, NAN, 4, 4, 3]),
    ("hhv", [1, 2, NAN, 4, 3, 1], 2, Ctx(flags=SKIP | STRICT), [NAN, 2, NAN, NAN, 4, 3]),
    ("hhvbars", [1, 2, NAN, 1, 0], 3, Ctx(flags=SKIP), [0, 0, NAN, 2, 3]),
    # look-back before the start: positions s-P+1 .. s-1 count, s-P and earlier never do
    ("hhv", [NAN, 9, 1, 2, 3], 2, Ctx(start=3), [NAN, NAN, NAN, 2, 3]),
    ("hhv", [NAN, 9, 1, 2, 3], 3, Ctx(start=3), [NAN, NAN, NAN, 9, 3]),
    ("hhv", [NAN, 9, 1, 2, 3], 3, Ctx(start=3, flags=SKIP), [NAN, NAN, NAN, 2, 3]),
    # length 0: the running extreme from the start
    ("hhv", [NAN, 1, 3, NAN, 5], 0, Ctx(start=1), [NAN, 1, 3, NAN, NAN]),
    ("hhvbars", [NAN, 1, 3, NAN, 2], 0, Ctx(flags=SKIP), [NAN, 0, 0, 1, 2]),
    ("llv", [NAN, 1, 3, NAN, 2], 0, Ctx(flags=SKIP | STRICT), [NAN, 1, 1, 1, 1]),
    # longer than the series: everything so far, or nothing when strict
    ("llv", [3, 1, 2], 10, Ctx(), [3, 1, 1]),
    ("llv", [3, 1, 2], HUGE, Ctx(flags=STRICT), [NAN, NAN, NAN]),
    ("hhv", [3, 1, 2], HUGE, Ctx(start=1, flags=SKIP), [NAN, 1, 2]),
    # empty range
    ("hhv", [3, 1, 2], 2, Ctx(start=2, end=1), [NAN, NAN, NAN]),
    # per-position lengths: windows may start before the previous one
    ("hhv_v", [5, 1, 2], [1, 1, 3], Ctx(), [5, 1, 5]),
    ("llvbars_v", [1, 2, 3, 4, 0, 5], [1, 1, 1, 4, 1, 6], Ctx(), [0, 0, 0, 3, 0, 1]),
    ("hhv_v", [NAN, 4, 1, 2], [0, 0, 2, 0], Ctx(start=2), [NAN, NAN, 4, NAN]),
    ("hhv_v", [NAN, 4, 1, 2], [0, 0, 2, 0], Ctx(start=2, flags=SKIP), [NAN, NAN, 1, 2]),
    ("hhvbars_v", [7, NAN, 1, 2, 0], [3, 3, 3, 3, 3], Ctx(flags=SKIP | STRICT),
     [NAN, NAN, NAN, NAN, 1]),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, x, periods, ctx, want", CASES)
def test_examples(name, x, periods, ctx, want, dtype):
    assert_same(call(name, x, periods, ctx, dtype), np.asarray(want, dtype=dtype))


VALUES = [NAN, -INF, INF, 0.0, -0.0, 1.0, 2.0, 2.0, -1.5, 3.25]


@st.composite
def problems(draw, variable):
    n = draw(st.integers(0, 30))
    x = draw(st.lists(st.sampled_from(VALUES), min_size=n, max_size=n))
    length = st.one_of(st.integers(0, n + 3), st.just(HUGE))
    if variable:
        periods = np.array(draw(st.lists(length, min_size=n, max_size=n)), dtype=np.uint64)
    else:
        periods = draw(length)
    ctx = Ctx(start=draw(st.integers(-n - 2, n + 2)), end=draw(st.integers(-n - 2, n + 2)),
              groups=draw(st.integers(0, 4)), flags=draw(st.integers(0, 3)))
    return x, periods, ctx


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name", list(FIXED) + list(VARIABLE))
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_matches_model(name, dtype, data):
    x, periods, ctx = data.draw(problems(name.endswith("_v")))
    x = np.asarray(x, dtype=dtype)
    assert_same(call(name, x, periods, ctx, dtype), expected(name, ctx, x, periods))


@pytest.mark.parametrize("name", list(VARIABLE))
@pytest.mark.parametrize("flags", [0, SKIP, SKIP | STRICT])
def test_variable_deep_queues(name, flags):
    """Long falling runs keep hundreds of candidates, so searches gallop far back."""
    rng = np.random.default_rng(5)
    n = 1500
    x = np.round(-np.arange(n) * 0.01 + np.sin(np.arange(n) / 40) * 3 + rng.normal(0, 0.3, n), 1)
    x[rng.random(n) < 0.01] = np.nan
    if name.startswith("llv"):
        x = -x
    periods = rng.choice([0, 1, 2, 50, 400, 2000], size=n).astype(np.uint64)
    ctx = Ctx(start=3, flags=flags)
    assert_same(call(name, x, periods, ctx), expected(name, ctx, x, periods))


@pytest.mark.parametrize("name", list(VARIABLE))
def test_variable_periods_must_be_uint64(name):
    x = np.zeros(4)
    with pytest.raises(ValueError, match=r"^invalid input \(expected float, float, int\)$"):
        getattr(_algo, name)(np.empty_like(x), x, np.zeros(4, dtype=np.int64))


@pytest.mark.parametrize("name", list(FIXED))
@pytest.mark.parametrize("flags", [0, SKIP])
def test_windows_too_long_for_the_range_table(name, flags):
    """Per-position windows over 2**16 values take the candidate queue; fixed windows, which
    never use it in plain mode, give the same answers."""
    rng = np.random.default_rng(11)
    n, p = 70_000, 66_000
    x = np.round(np.cumsum(rng.normal(size=n)), 0)  # many ties
    x[rng.integers(0, 3_000, 20)] = np.nan  # early enough for the last plain windows to be clean
    x[-3] = np.nan
    ctx = Ctx(start=-10_000, flags=flags)
    fixed = call(name, x, p, ctx)
    assert_same(call(name + "_v", x, np.full(n, p), ctx), fixed)
    assert not np.isnan(fixed).all()


@pytest.mark.parametrize("name", list(VARIABLE))
@pytest.mark.parametrize("skip_nan", [False, True])
def test_variable_windows_over_long_series(name, skip_nan):
    """Long series with short windows: the range table is rebuilt chunk after chunk."""
    highest, bars = VARIABLE[name]
    rng = np.random.default_rng(17)
    n = 12_000
    x = np.round(np.cumsum(rng.normal(size=n)), 0)  # many ties
    if skip_nan:
        x[rng.random(n) < 0.05] = np.nan
    periods = rng.integers(0, 300, n).astype(np.uint64)
    valid = np.flatnonzero(~np.isnan(x))
    want = np.full(n, np.nan)
    for k, i in enumerate(valid if skip_nan else range(n)):
        p = int(periods[i])
        if skip_nan:
            window = valid[max(0, k + 1 - p) if p else 0 : k + 1]
        else:
            window = np.arange(max(0, i + 1 - p) if p else 0, i + 1)
        values = x[window]
        best = values.max() if highest else values.min()
        latest = window[np.flatnonzero(values == best)[-1]]
        want[i] = i - latest if bars else x[latest]
    assert_same(call(name, x, periods, Ctx(flags=SKIP if skip_nan else 0)), want)
