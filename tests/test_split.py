"""Price adjustment for corporate actions, and the future return: panels of equal series."""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES
from reference import Ctx, assert_identical, end_index, first_index, per_series

NAN = math.nan
INF = math.inf
HUGE = 2**64 - 1
SPLITS = ("fw_split", "bw_split", "fw_split_factor", "bw_split_factor")


def run(name, inputs, args=(), ctx=Ctx(), dtype=np.float64):
    """The result of name(r, *inputs, *args), r prefilled with 7 so that unwritten positions
    show."""
    ctx.apply(_algo)
    inputs = [np.asarray(x, dtype) for x in inputs]
    r = np.full(len(inputs[0]), 7.0, dtype)
    getattr(_algo, name)(r, *inputs, *args)
    return r


def actions(n, at=None, dividend=0.0, transfer=0.0, rights=0.0, right_price=0.0):
    """Dividend, transfer, rights and rights-price columns with one event at position `at`."""
    columns = [np.zeros(n) for _ in range(4)]
    if at is not None:
        for column, value in zip(columns, (dividend, transfer, rights, right_price)):
            column[at] = value
    return columns


# ------------------------------------------------------------------ adjustment

SPLIT_CASES = [
    # (prices, actions, ctx, {function: expected})
    ([10, 11, NAN, 12], actions(4), Ctx(),
     {"fw_split": [10, 11, NAN, 12], "bw_split": [10, 11, NAN, 12],
      "fw_split_factor": [1, 1, 1, 1], "bw_split_factor": [1, 1, 1, 1]}),
    # a 2-for-1 split at position 2
    ([10, 10, 5, 5], actions(4, 2, transfer=1), Ctx(),
     {"fw_split": [5, 5, 5, 5], "bw_split": [10, 10, 10, 10],
      "fw_split_factor": [0.5, 0.5, 1, 1], "bw_split_factor": [1, 1, 2, 2]}),
    # a cash dividend of 1 at position 1
    ([10, 9], actions(2, 1, dividend=1), Ctx(),
     {"fw_split": [9, 9], "bw_split": [10, 10],
      "fw_split_factor": [0.9, 1], "bw_split_factor": [1, "1/0.9"]}),
    # an event at the start has no effect; nor has one outside the range
    ([10, 10, 5, 5], actions(4, 2, transfer=1), Ctx(start=2),
     {"fw_split": [NAN, NAN, 5, 5], "bw_split": [NAN, NAN, 5, 5],
      "fw_split_factor": [NAN, NAN, 1, 1], "bw_split_factor": [NAN, NAN, 1, 1]}),
    ([10, 10, 5, 5], actions(4, 2, transfer=1), Ctx(end=2),
     {"fw_split": [10, 10, NAN, NAN], "bw_split": [10, 10, NAN, NAN],
      "fw_split_factor": [1, 1, NAN, NAN], "bw_split_factor": [1, 1, NAN, NAN]}),
    # NaN fields count as 0: no event at all, or a split whose rights cost nothing
    ([10, 10], actions(2, 1, NAN, NAN, NAN, 7), Ctx(),
     {"fw_split": [10, 10], "bw_split": [10, 10],
      "fw_split_factor": [1, 1], "bw_split_factor": [1, 1]}),
    ([10, 5], actions(2, 1, NAN, 1, NAN, NAN), Ctx(),
     {"fw_split": [5, 5], "bw_split": [10, 10],
      "fw_split_factor": [0.5, 1], "bw_split_factor": [1, 2]}),
    # one rights share per share at 4: the rights cost enters the price before the event
    ([10, 7], actions(2, 1, rights=1, right_price=4), Ctx(),
     {"fw_split": [7, 7], "bw_split": [10, 10],
      "fw_split_factor": [0.7, 1], "bw_split_factor": [1, "1/0.7"]}),
    # NaN prices stay NaN; the ratio looks back past NaN, zero and negative prices
    ([10, NAN, 0, -3, 5], actions(5, 4, transfer=1), Ctx(),
     {"fw_split": [5, NAN, 0, -1.5, 5], "bw_split": [10, NAN, 0, -3, 10],
      "fw_split_factor": [0.5, 0.5, 0.5, 0.5, 1], "bw_split_factor": [1, 1, 1, 1, 2]}),
    # no positive price before the event: the ratio is 1/M
    ([NAN, 0, 6], actions(3, 2, dividend=1, transfer=2), Ctx(),
     {"fw_split": [NAN, "-1/3", 6], "bw_split": [NAN, 0, 19],
      "fw_split_factor": ["1/3", "1/3", 1], "bw_split_factor": [1, 1, 3]}),
    # M = 0: an infinite price forward, a zero one backward, an infinite default ratio
    ([10, 4], actions(2, 1, transfer=-1), Ctx(),
     {"fw_split": [INF, 4], "bw_split": [10, 0],
      "fw_split_factor": [INF, 1], "bw_split_factor": [1, 0]}),
    # M < 0: its ratio, -1/2, is never used
    ([10, 4], actions(2, 1, transfer=-3), Ctx(),
     {"fw_split": [-5, 4], "bw_split": [10, -8],
      "fw_split_factor": [1, 1], "bw_split_factor": [1, 1]}),
    # the series of a panel are adjusted each on its own
    ([10, 5, 8, 8], actions(4, 1, transfer=1), Ctx(groups=2),
     {"fw_split": [5, 5, 8, 8], "bw_split": [10, 10, 8, 8],
      "fw_split_factor": [0.5, 1, 1, 1], "bw_split_factor": [1, 2, 1, 1]}),
]


def expected(values, dtype):
    """The expected values in `dtype`; "a/b" strings are that quotient in `dtype`."""
    def one(v):
        if isinstance(v, str):
            a, b = v.split("/")
            return dtype(a) / dtype(b)
        return dtype(v)

    return np.array([one(v) for v in values], dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("prices, columns, ctx, want", SPLIT_CASES)
def test_split_examples(prices, columns, ctx, want, dtype):
    for name in SPLITS:
        with np.errstate(all="ignore"):
            assert_identical(run(name, [prices, *columns], (), ctx, dtype),
                             expected(want[name], dtype))


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name", [*SPLITS, "fret"])
@pytest.mark.parametrize("n, groups, named", [(10, 3, 9), (2, 3, 3), (7, 2, 6)])
def test_panels_of_unequal_series_are_refused(name, n, groups, named, dtype):
    arrays = [np.zeros(n, dtype) for _ in range(6 if name in SPLITS else 4)]
    args = (1, 1) if name == "fret" else ()
    Ctx(groups=groups).apply(_algo)
    with pytest.raises(ValueError, match=rf"^result length \({n}\) should be the same as as "
                                         rf"input length \({named}\)$"):
        getattr(_algo, name)(*arrays, *args)
    assert (arrays[0] == 0).all()


@pytest.mark.parametrize("name", [*SPLITS, "fret"])
def test_empty_panels(name):
    """The adjustments have nothing to do; the future return, like the cross-sectional
    functions, finds no series in an empty panel and names the length of one."""
    arrays = [np.zeros(0) for _ in range(6 if name in SPLITS else 4)]
    args = (1, 1) if name == "fret" else ()
    if name == "fret":
        with pytest.raises(ValueError, match=r"^result length \(0\) should be the same as as "
                                             r"input length \(1\)$"):
            _algo.fret(*arrays, *args)
    else:
        assert getattr(_algo, name)(*arrays) is None


# ----------------------------------------------------------- adjustment model

def event(columns, j, dtype):
    d, t, rr, q = (dtype(0) if math.isnan(c[j]) else c[j] for c in columns)
    happens = d != 0 or t != 0 or rr != 0
    return happens, d, rr, q, (t + dtype(1)) + rr


def fw_split_model(ctx, out, p, *columns):
    dtype = out.dtype.type
    s, e = first_index(ctx, len(p)), end_index(ctx, len(p))
    out[:] = NAN
    out[s:e] = p[s:e]
    for i in range(s + 1, e):
        happens, d, rr, q, m = event(columns, i, dtype)
        if happens:
            for j in range(s, i):
                if not math.isnan(out[j]):
                    out[j] = (rr * q + (out[j] - d)) / m


def bw_split_model(ctx, out, p, *columns):
    dtype = out.dtype.type
    s, e = first_index(ctx, len(p)), end_index(ctx, len(p))
    out[:] = NAN
    out[s:e] = p[s:e]
    for j in range(e - 1, s, -1):
        happens, d, rr, q, m = event(columns, j, dtype)
        if happens:
            for k in range(j, e):
                if not math.isnan(out[k]):
                    out[k] = (d + m * out[k]) - rr * q


def ratio(p, columns, j, s, dtype):
    _, d, rr, q, m = event(columns, j, dtype)
    c = dtype(1) / m
    previous = next((p[k] for k in range(j - 1, s - 1, -1) if p[k] > 0), None)
    if previous is not None and m > 0:
        n = rr * q + (previous - d)
        if n > 0:
            c = n / (m * previous)
    return c


def fw_factor_model(ctx, out, p, *columns):
    dtype = out.dtype.type
    s, e = first_index(ctx, len(p)), end_index(ctx, len(p))
    out[:] = NAN
    f = dtype(1)
    for k in range(e - 1, s - 1, -1):
        out[k] = f
        if k > s and event(columns, k, dtype)[0]:
            c = ratio(p, columns, k, s, dtype)
            if c > 0:
                f = f * c


def bw_factor_model(ctx, out, p, *columns):
    dtype = out.dtype.type
    s, e = first_index(ctx, len(p)), end_index(ctx, len(p))
    out[:] = NAN
    f = dtype(1)
    if s < e:
        out[s] = f
    for k in range(s + 1, e):
        if event(columns, k, dtype)[0]:
            c = ratio(p, columns, k, s, dtype)
            if c > 0:
                f = f / c
        out[k] = f


SPLIT_MODELS = {
    "fw_split": fw_split_model,
    "bw_split": bw_split_model,
    "fw_split_factor": fw_factor_model,
    "bw_split_factor": bw_factor_model,
}
PRICES = (NAN, 0.0, -5.0, 10.0, 9.5, 12.0, 8.25, 100.0, INF)
# each field: (its values, how often it is not 0); transfers of -1 and -2 make M = 0 or < 0
FIELDS = (
    ((NAN, 0.5, 1.0, 2.0, 20.0), 0.25),
    ((NAN, 0.5, 1.0, -1.0, -2.0), 0.15),
    ((NAN, 0.3, 1.0), 0.15),
    ((NAN, 0.0, 5.0, 8.0), 0.5),
)


def panels(max_length):
    """(groups, price and action columns) of a panel of equal series, with events of every kind
    (NaN fields, M = 0 or negative) among NaN, zero and negative prices."""

    def build(seed):
        rng = np.random.default_rng(seed)
        groups = int(rng.integers(0, 5))
        n = max(groups, 1) * int(rng.integers(1, max_length + 1))
        prices = rng.choice(PRICES, n)
        columns = [np.where(rng.random(n) < often, rng.choice(values, n), 0.0)
                   for values, often in FIELDS]
        return groups, [prices, *columns]

    return st.integers(0, 2**32 - 1).map(build)


def offsets(max_length):
    return st.integers(-max_length - 2, max_length + 2)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name", SPLITS)
@settings(max_examples=120, deadline=None)
@given(panel=panels(12), start=offsets(12), end=st.one_of(st.just(0), offsets(12)),
       flags=st.integers(0, 3))
def test_splits_match_model(name, dtype, panel, start, end, flags):
    groups, columns = panel
    columns = [c.astype(dtype) for c in columns]
    ctx = Ctx(start=start, end=end, groups=groups, flags=flags)
    want = np.empty(len(columns[0]), dtype)
    with np.errstate(all="ignore"):
        per_series(ctx, SPLIT_MODELS[name], want, *columns)
    assert_identical(run(name, columns, (), ctx, dtype), want)


def test_many_events_over_long_series():
    """The vector rewrite of each run, its tails and alignments, over series of 1,001."""
    rng = np.random.default_rng(11)
    n = 3 * 1001
    prices = rng.choice(PRICES, n)
    columns = [np.where(rng.random(n) < often / 4, rng.choice(values, n), 0.0)
               for values, often in FIELDS]
    for dtype in FLOAT_TYPES:
        cs = [c.astype(dtype) for c in (prices, *columns)]
        for name in SPLITS:
            ctx = Ctx(groups=3, start=2, end=-3)
            want = np.empty(n, dtype)
            with np.errstate(all="ignore"):
                per_series(ctx, SPLIT_MODELS[name], want, *cs)
            assert_identical(run(name, cs, (), ctx, dtype), want)


# ---------------------------------------------------------------- future return

OPENS = [10.0, 11.0, 12.0]
CLOSES = [10.5, 11.5, 12.5]
ONES = [1.0, 1.0, 1.0]

FRET_CASES = [
    # (open, close, is_calc, delay, periods, ctx, expected)
    (OPENS, CLOSES, ONES, 1, 1, Ctx(), ["(11.5-11)/11", "(12.5-12)/12", NAN]),
    (OPENS, CLOSES, ONES, 0, 2, Ctx(), ["(11.5-10)/10", "(12.5-11)/11", NAN]),
    (OPENS, CLOSES, ONES, 0, 1, Ctx(), ["(10.5-10)/10", "(11.5-11)/11", "(12.5-12)/12"]),
    (OPENS, CLOSES, ONES, 0, 0, Ctx(), [NAN, NAN, NAN]),
    (OPENS, CLOSES, ONES, 7, 0, Ctx(), [NAN, NAN, NAN]),
    # no value where is_calc at the entry bar is 0 or NaN, or the open there is 0 or NaN
    (OPENS, CLOSES, [1.0, 0.0, NAN], 0, 1, Ctx(), ["(10.5-10)/10", NAN, NAN]),
    (OPENS, CLOSES, [0.0, -2.0, 0.5], 1, 1, Ctx(), ["(11.5-11)/11", "(12.5-12)/12", NAN]),
    ([0.0, NAN, 12.0], CLOSES, ONES, 0, 1, Ctx(), [NAN, NAN, "(12.5-12)/12"]),
    (OPENS, [NAN, 11.5, 12.5], ONES, 0, 1, Ctx(), [NAN, "(11.5-11)/11", "(12.5-12)/12"]),
    # the exit bar must lie before the context's end, and entries start at its start
    (OPENS, CLOSES, ONES, 0, 1, Ctx(end=2), ["(10.5-10)/10", "(11.5-11)/11", NAN]),
    (OPENS, CLOSES, ONES, 0, 2, Ctx(end=2), ["(11.5-10)/10", NAN, NAN]),
    (OPENS, CLOSES, ONES, 0, 1, Ctx(start=1, flags=3), [NAN, "(11.5-11)/11", "(12.5-12)/12"]),
    # a trade that would leave past the series end gives no value, however far away
    (OPENS, CLOSES, ONES, HUGE, 1, Ctx(), [NAN, NAN, NAN]),
    (OPENS, CLOSES, ONES, 0, HUGE, Ctx(), [NAN, NAN, NAN]),
    (OPENS, CLOSES, ONES, HUGE, HUGE, Ctx(), [NAN, NAN, NAN]),
    (OPENS, CLOSES, ONES, 1, HUGE, Ctx(start=1), [NAN, NAN, NAN]),
    (OPENS, CLOSES, ONES, 2**63, 2**63 + 1, Ctx(), [NAN, NAN, NAN]),  # sum wraps to 0
    (OPENS, CLOSES, ONES, 3, HUGE, Ctx(), [NAN, NAN, NAN]),  # exit distance wraps to 1
]


def quotients(values, dtype):
    """"(c-o)/o" strings evaluated in `dtype`."""
    def one(v):
        if isinstance(v, str):
            c, o = v[1:].split(")/")[0].split("-")
            return (dtype(c) - dtype(o)) / dtype(o)
        return dtype(v)

    return np.array([one(v) for v in values], dtype)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("o, c, w, delay, periods, ctx, want", FRET_CASES)
def test_fret_examples(o, c, w, delay, periods, ctx, want, dtype):
    assert_identical(run("fret", [o, c, w], (delay, periods), ctx, dtype), quotients(want, dtype))


def fret_model(delay, periods):
    def model(ctx, out, o, c, w):
        s, e = first_index(ctx, len(o)), end_index(ctx, len(o))
        out[:] = NAN
        if periods == 0:
            return
        h = delay + periods - 1  # Python integers: no wrap
        with np.errstate(all="ignore"):
            for i in range(s, e):
                if i + h >= e:
                    break
                entry, exit_ = i + delay, i + h
                if w[entry] == 0 or math.isnan(w[entry]):
                    continue
                if o[entry] == 0 or math.isnan(o[entry]) or math.isnan(c[exit_]):
                    continue
                out[i] = (c[exit_] - o[entry]) / o[entry]

    return model


FRET_VALUES = (NAN, 0.0, -2.0, 9.5, 10.0, 11.25, 1e-3, INF)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@settings(max_examples=200, deadline=None)
@given(seed=st.integers(0, 2**32 - 1), start=offsets(12), end=st.one_of(st.just(0), offsets(12)),
       delay=st.one_of(st.integers(0, 6), st.sampled_from([2**63, HUGE - 1, HUGE])),
       periods=st.one_of(st.integers(0, 6), st.sampled_from([2**63, HUGE - 1, HUGE])))
def test_fret_matches_model(dtype, seed, start, end, delay, periods):
    rng = np.random.default_rng(seed)
    groups = int(rng.integers(0, 5))
    n = max(groups, 1) * int(rng.integers(1, 13))
    o, c = (rng.choice(FRET_VALUES, n).astype(dtype) for _ in range(2))
    w = rng.choice(np.array([NAN, 0.0, 1.0, -3.0]), n).astype(dtype)
    ctx = Ctx(start=start, end=end, groups=groups, flags=int(rng.integers(0, 4)))
    want = np.empty(n, dtype)
    per_series(ctx, fret_model(delay, periods), want, o, c, w)
    assert_identical(run("fret", [o, c, w], (delay, periods), ctx, dtype), want)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_fret_over_a_result_larger_than_the_caches(dtype):
    """The stores that go around the caches, against the same return as 1-D slices."""
    n = (32 << 20) // np.dtype(dtype).itemsize + 1001
    rng = np.random.default_rng(4)
    o, c = (rng.choice(np.array(FRET_VALUES, dtype), n) for _ in range(2))
    w = rng.choice(np.array([NAN, 0.0, 1.0], dtype), n)
    delay, periods = 2, 4
    h = delay + periods - 1
    entry, exit_, wanted = o[delay:n - h + delay], c[h:], w[delay:n - h + delay]
    want = np.full(n, NAN, dtype)
    with np.errstate(all="ignore"):
        ret = (exit_ - entry) / entry
    want[:n - h] = np.where((wanted != 0) & ~np.isnan(wanted) & (entry != 0), ret, NAN)
    assert_identical(run("fret", [o, c, w], (delay, periods), Ctx(), dtype), want)
