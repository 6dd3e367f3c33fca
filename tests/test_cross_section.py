"""Cross-sectional rank, z-score and bins against literal models of their definitions."""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES, set_context
from reference import STRICT, Ctx, assert_identical, result_of

nan, inf = math.nan, math.inf
U64_MAX = 2**64 - 1


def ranking_order(v):
    """Indices of v sorted stably: NaNs first, then numbers ascending, -0 equal to +0."""
    return sorted(range(len(v)), key=lambda k: (0, 0.0) if math.isnan(v[k]) else (1, v[k]))


def tie_runs(v, order):
    """(first, last) sorted positions of each run of equal values; a NaN is a run of its own."""
    runs, first = [], 0
    for pos in range(1, len(order) + 1):
        if pos == len(order) or not v[order[pos]] == v[order[first]]:
            runs.append((first, pos - 1))
            first = pos
    return runs


def cc_rank_section(v):
    dtype = v.dtype.type
    out = np.full_like(v, nan)
    order = ranking_order(v)
    nans = sum(math.isnan(u) for u in v)
    for first, last in tie_runs(v, order):
        if not math.isnan(v[order[first]]):
            p, q = first - nans, last - nans
            out[order[first : last + 1]] = dtype(p + q + 2) * dtype(0.5) / dtype(len(v) - nans)
    return out


def bins_section(v, bins):
    dtype = v.dtype.type
    if bins == 0:
        return np.zeros_like(v)
    out = np.full_like(v, nan)
    order = ranking_order(v)
    for first, last in tie_runs(v, order):
        if not math.isnan(v[order[first]]):
            h = dtype(first + last + 2) * dtype(0.5) - dtype(1)
            b = np.floor(h * dtype(bins) / dtype(len(v)))
            out[order[first : last + 1]] = dtype(bins - 1) if b >= dtype(bins) else b
    return out


def cc_zscore_section(v):
    dtype = v.dtype.type
    s = q = dtype(0)
    c = 0
    for x in v:
        if not math.isnan(x):
            s, q, c = x + s, q + x * x, c + 1
    if c < 2:
        return np.full_like(v, nan)
    var = (q - s * s / dtype(c)) / (dtype(c) - dtype(1))
    if var < 0 or abs(var) < np.finfo(dtype).eps:
        return np.where(np.isnan(v), v, dtype(0))
    return (v - s / dtype(c)) / np.sqrt(var)


def panel_ref(ctx, x, section):
    """Applies section to the cross-section of every time index of a panel of groups series."""
    groups = max(ctx.groups, 1)
    length = len(x) // groups
    out = np.empty_like(x)
    with np.errstate(all="ignore"):
        for t in range(length):
            out[t::length] = section(x[t::length])
    return out


def run(name, x, *args):
    return result_of(getattr(_algo, name), x, *args)


# ------------------------------------------------------------------ worked examples

EXAMPLES = [
    # name, input, arguments, groups, expected
    ("cc_rank", [3, nan, 1, 3], (), 4, [0.8333333333333334, nan, 0.3333333333333333,
                                        0.8333333333333334]),
    ("cc_zscore", [3, nan, 1, 3], (), 4, [0.5773502691896255, nan, -1.1547005383792515,
                                          0.5773502691896255]),
    ("bins", [3, nan, 1, 3], (2,), 4, [1, nan, 0, 1]),
    ("cc_rank", [nan, 5, nan], (), 3, [nan, 1, nan]),
    ("cc_zscore", [nan, 5, nan], (), 3, [nan, nan, nan]),
    ("cc_rank", [2, 2, 2, 2], (), 4, [5 / 8] * 4),
    ("cc_zscore", [2, 2, 2, 2], (), 4, [0] * 4),
    ("bins", [2, 2, 2, 2], (3,), 4, [math.floor(1.5 * 3 / 4)] * 4),
    ("cc_rank", [nan, nan], (), 2, [nan, nan]),
    ("cc_zscore", [nan, nan], (), 2, [nan, nan]),
    ("bins", [nan, nan], (4,), 2, [nan, nan]),
    ("bins", [nan, nan], (0,), 2, [0, 0]),
    ("bins", [5, nan, -1], (3,), 1, [0, nan, 0]),
    ("bins", [5, nan, -1], (3,), 0, [0, nan, 0]),
    ("bins", [4, 1, nan, 2], (1,), 4, [0, 0, nan, 0]),
    ("cc_rank", [-0.0, 0.0, 1], (), 3, [0.5, 0.5, 1]),
    ("bins", [-0.0, 0.0, 1], (3,), 3, [0, 0, 2]),
    ("cc_rank", [inf, 1e30, -inf], (), 3, [1, 2 / 3, 1 / 3]),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, x, args, groups, expected", EXAMPLES)
def test_worked_examples(dtype, name, x, args, groups, expected):
    set_context(groups=groups)
    r = run(name, np.array(x, dtype), *args)
    if dtype == np.float64:
        assert_identical(r, np.array(expected, dtype))
    else:  # 32-bit arithmetic, not the 64-bit values rounded
        np.testing.assert_allclose(r, np.array(expected, dtype), rtol=1e-6)


# Equal values whose variance rounds below zero: no spread, not a NaN from a negative root.
@pytest.mark.parametrize("dtype, value", [(np.float64, 123456.789), (np.float32, 77.7)])
def test_cc_zscore_of_a_negative_rounded_variance_is_zero(dtype, value):
    set_context(groups=6)
    x = np.array([value] * 3 + [nan] + [value] * 2, dtype)
    assert_identical(run("cc_zscore", x), np.array([0, 0, 0, nan, 0, 0], dtype))


@pytest.mark.parametrize("name, args", [("cc_rank", ()), ("cc_zscore", ()), ("bins", (2,))])
def test_the_context_range_and_flags_play_no_part_across_series(name, args):
    x = np.array([3, nan, 1, 4, 1, 0, 2, 2, 8, 3, 3, 5])
    set_context(groups=3)
    expected = run(name, x, *args)
    set_context(start=2, end=-1, groups=3, flags=STRICT | 1)
    assert_identical(run(name, x, *args), expected)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("groups", [0, 1])
def test_one_group_falls_back_to_the_window_kernels_with_no_window(dtype, groups):
    x = np.array([3, nan, 1, 3, -0.0], dtype)
    set_context(start=1, end=-1, groups=groups)
    assert_identical(run("cc_rank", x), np.array([nan, 0, 1, 1, nan], dtype))
    assert_identical(run("cc_rank", x), run("rank", x, 0))
    assert_identical(run("cc_zscore", x), np.full(5, nan, dtype))
    assert_identical(run("cc_zscore", x), run("zscore", x, 0))


@pytest.mark.parametrize("name, args", [("cc_rank", ()), ("cc_zscore", ()), ("bins", (3,))])
def test_list_form_computes_each_pair_as_one_series(name, args):
    xs = [np.array([3, nan, 1, 3, 2, 2]), np.array([5.0, -1, 0.5])]
    set_context(start=1, groups=3)
    rs = [np.full_like(x, 7.0) for x in xs]
    getattr(_algo, name)(rs, xs, *args)
    set_context(start=1, groups=1)
    for r, x in zip(rs, xs):
        assert_identical(r, run(name, x, *args))


@pytest.mark.parametrize("name, args", [("cc_rank", ()), ("cc_zscore", ()), ("bins", (3,))])
@pytest.mark.parametrize("r_len, x_len, groups, lengths", [
    (9, 10, 3, (9, 10)),
    (10, 10, 3, (10, 9)),
    (2, 2, 3, (2, 3)),
    (0, 0, 2, (0, 2)),
])
def test_panel_shape_errors_write_nothing(name, args, r_len, x_len, groups, lengths):
    set_context(groups=groups)
    r = np.full(r_len, 7.0)
    message = r"^result length \(%d\) should be the same as as input length \(%d\)$" % lengths
    with pytest.raises(ValueError, match=message):
        getattr(_algo, name)(r, np.ones(x_len), *args)
    assert (r == 7).all()


def test_bins_refuses_an_empty_array_whatever_the_groups():
    for groups in (0, 1):
        set_context(groups=groups)
        with pytest.raises(ValueError, match=r"length \(0\) .* length \(1\)$"):
            _algo.bins(np.empty(0), np.empty(0), 3)


# ------------------------------------------------------------------ against the models


def value_pool(dtype):
    info = np.finfo(dtype)
    return [nan, -inf, inf, -0.0, 0.0, 1.0, -1.0, 2.0, 2.5, 3.0, float(info.max),
            float(info.smallest_subnormal)]


@st.composite
def panels(draw):
    dtype = draw(st.sampled_from(FLOAT_TYPES))
    groups, length = draw(st.integers(2, 7)), draw(st.integers(1, 6))
    pool = value_pool(dtype)
    values = st.one_of(st.sampled_from(pool), st.floats(-50, 50, width=32))
    x = np.array(draw(st.lists(values, min_size=groups * length, max_size=groups * length)), dtype)
    return x, Ctx(start=draw(st.integers(-3, 3)), groups=groups, flags=draw(st.integers(0, 3)))


@settings(max_examples=300, deadline=None)
@given(panel=panels(), bins=st.sampled_from([0, 1, 2, 3, 5, 2**40, U64_MAX]))
def test_matches_models(panel, bins):
    x, ctx = panel
    ctx.apply(_algo)
    assert_identical(run("cc_rank", x), panel_ref(ctx, x, cc_rank_section))
    assert_identical(run("cc_zscore", x), panel_ref(ctx, x, cc_zscore_section))
    assert_identical(run("bins", x, bins), panel_ref(ctx, x, lambda v: bins_section(v, bins)))


# Many series and time indices: several blocks of time indices, run on the worker pool.
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_large_panel(dtype):
    rng = np.random.default_rng(3)
    groups, length = 300, 157
    x = (rng.integers(-20, 20, groups * length) / 2).astype(dtype)
    x[rng.random(x.size) < 0.05] = nan
    x[rng.random(x.size) < 0.05] = -0.0
    ctx = Ctx(groups=groups)
    ctx.apply(_algo)
    assert_identical(run("cc_rank", x), panel_ref(ctx, x, cc_rank_section))
    assert_identical(run("cc_zscore", x), panel_ref(ctx, x, cc_zscore_section))
    assert_identical(run("bins", x, 7), panel_ref(ctx, x, lambda v: bins_section(v, 7)))
