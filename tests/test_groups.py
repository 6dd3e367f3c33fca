"""Rank, z-score and neutralisation within categories against literal models of their rules."""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES, set_context
from reference import STRICT, Ctx, assert_identical, end_index, result_of

nan, inf = math.nan, math.inf
NAMES = ("group_rank", "group_zscore", "neutralize")


# ------------------------------------------------------------------ literal models


def members_by_category(cat, x, by_value=False):
    """Series whose category and value are both numbers, sorted stably by category (then by
    value): a list of runs, one per category, each a list of series numbers."""
    members = [k for k in range(len(x)) if not math.isnan(cat[k]) and not math.isnan(x[k])]
    key = (lambda k: (cat[k], x[k])) if by_value else (lambda k: cat[k])
    runs = []
    for k in sorted(members, key=key):
        if runs and cat[runs[-1][0]] == cat[k]:
            runs[-1].append(k)
        else:
            runs.append([k])
    return runs


def tie_runs(keys):
    """(first, last) of each run of equal keys in a sorted list; a NaN is a run of its own."""
    runs, first = [], 0
    for pos in range(1, len(keys) + 1):
        if pos == len(keys) or not keys[pos] == keys[first]:
            runs.append((first, pos - 1))
            first = pos
    return runs


def group_rank_section(cat, x):
    dtype = x.dtype.type
    out = np.full_like(x, nan)
    for run in members_by_category(cat, x, by_value=True):
        if len(run) == 1:
            out[run[0]] = 0.5
            continue
        for p, q in tie_runs([x[k] for k in run]):
            out[run[p : q + 1]] = dtype(p + q + 2) * dtype(0.5) / dtype(len(run))
    return out


def group_zscore_section(cat, x):
    dtype = x.dtype.type
    out = np.full_like(x, nan)
    for run in members_by_category(cat, x):
        if len(run) == 1:
            continue
        s = q = dtype(0)
        for k in run:
            s, q = s + x[k], q + x[k] * x[k]
        h = dtype(len(run))
        v = (q - s * s / h) / (h - dtype(1))
        one_finite_value = all(x[k] == x[run[0]] for k in run) and math.isfinite(x[run[0]])
        for k in run:
            if abs(v) < np.finfo(dtype).eps or one_finite_value:
                out[k] = 0
            else:
                out[k] = (x[k] - s / h) / np.sqrt(v)
    return out


def neutralize_section(cat, x):
    dtype = x.dtype.type
    out = np.full_like(x, nan)
    residuals = []  # (residual, series) in category order
    for run in members_by_category(cat, x):
        if len(run) == 1:
            residuals.append((dtype(0), run[0]))
            continue
        s = dtype(0)
        for k in run:
            s = s + x[k]
        mean = s / dtype(len(run))
        residuals += [(x[k] - mean, k) for k in run]
    if len(residuals) == 1:
        out[residuals[0][1]] = 0.5
        return out
    # the ranking order: NaNs first, numbers ascending, stable
    residuals.sort(key=lambda e: (0, 0.0) if math.isnan(e[0]) else (1, e[0]))
    top = dtype(len(residuals) - 1)
    for f, last in tie_runs([e[0] for e in residuals]):
        for _, k in residuals[f : last + 1]:
            out[k] = (dtype(f + last + 2) * dtype(0.5) - dtype(1)) / top
    return out


SECTIONS = {"group_rank": group_rank_section, "group_zscore": group_zscore_section,
            "neutralize": neutralize_section}


def model(name, ctx, cat, x):
    """The whole result: the section model at every time index, or neutralize's one-series
    rule (its positions from the context's end on are NaN)."""
    groups = max(ctx.groups, 1)
    if name == "neutralize" and groups == 1:
        out = np.full_like(x, nan)
        for i in range(end_index(ctx, len(x))):
            if not math.isnan(cat[i]) and not math.isnan(x[i]):
                out[i] = 0.5
        return out
    length = len(x) // groups
    out = np.empty_like(x)
    with np.errstate(all="ignore"):
        for t in range(length):
            out[t::length] = SECTIONS[name](cat[t::length], x[t::length])
    return out


def run(name, cat, x):
    r = np.full_like(x, 7.0)
    getattr(_algo, name)(r, cat, x)
    return r


# ------------------------------------------------------------------ worked examples

EXAMPLES = [
    # groups, category, input, {name: expected}
    (5, [1, 1, 2, 2, 2], [10, 20, 5, 5, 7], {
        "group_rank": [0.5, 1, 0.5, 0.5, 1],
        "group_zscore": [-0.7071067811865475, 0.7071067811865475, -0.5773502691896255,
                         -0.5773502691896255, 1.1547005383792501],
        "neutralize": [0, 1, 0.375, 0.375, 0.75]}),
    # a category of one member
    (3, [1, 2, 2], [3, 1, 2], {
        "group_rank": [0.5, 0.5, 1],
        "group_zscore": [nan, -0.7071067811865475, 0.7071067811865475],
        "neutralize": [0.5, 0, 1]}),
    # one value throughout a category
    (3, [1, 1, 1], [4, 4, 4], {
        "group_rank": [2 / 3] * 3, "group_zscore": [0, 0, 0], "neutralize": [0.5] * 3}),
    # a NaN category and a NaN value take no part
    (4, [1, nan, 1, 1], [1, 5, nan, 3], {
        "group_rank": [0.5, nan, nan, 1],
        "group_zscore": [-0.7071067811865475, nan, nan, 0.7071067811865475],
        "neutralize": [0, nan, nan, 1]}),
    # a single member at the time index
    (3, [nan, 2, 1], [1, 7, nan], {
        "group_rank": [nan, 0.5, nan], "group_zscore": [nan] * 3,
        "neutralize": [nan, 0.5, nan]}),
    # no member at all
    (2, [nan, 1], [1, nan], {name: [nan, nan] for name in NAMES}),
    # -0 and +0 are one category; 1 and 1.0000001 are two (in either width)
    (4, [-0.0, 0.0, 1, 1.0000001], [1, 2, 3, 4], {
        "group_rank": [0.5, 1, 0.5, 0.5],
        "group_zscore": [-0.7071067811865475, 0.7071067811865475, nan, nan],
        "neutralize": [0, 1, 0.5, 0.5]}),
    # an infinite value: category 1's mean is inf, its residuals NaN (inf - inf) and -inf
    (5, [1, 1, 2, 2, 3], [inf, 1, 5, 6, 0], {
        "group_rank": [1, 0.5, 0.5, 1, 0.5],
        "group_zscore": [nan, nan, -0.7071067811865475, 0.7071067811865475, nan],
        "neutralize": [0, 0.25, 0.5, 1, 0.75]}),
    # two NaN residuals are two runs, in series order, below every number
    (4, [1, 1, 2, 2], [inf, -inf, 1, 2], {"neutralize": [0, 1 / 3, 2 / 3, 1]}),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("groups, cat, x, expected", EXAMPLES)
def test_worked_examples(dtype, groups, cat, x, expected):
    set_context(groups=groups)
    cat, x = np.array(cat, dtype), np.array(x, dtype)
    for name, values in expected.items():
        r = run(name, cat, x)
        assert_identical(r, model(name, Ctx(groups=groups), cat, x))
        if dtype == np.float64:
            assert_identical(r, np.array(values, dtype))
        else:  # 32-bit arithmetic, not the 64-bit values rounded
            np.testing.assert_allclose(r, np.array(values, dtype), rtol=1e-6)


# One value throughout a category, where Q - S·S/h rounds far from 0: negative (the root would
# give NaN) or positive (a mean a bit off the value over a tiny deviation). No spread: 0.
@pytest.mark.parametrize("dtype, value, count", [
    (np.float64, 1000.1, 3),  # v < 0
    (np.float64, 1000.1, 7),  # v < 0, S/h != x
    (np.float64, 100.1, 3),   # v > 0, S/h != x
    (np.float32, 1000.1, 5),  # v < 0
    (np.float32, 100.1, 7),   # v > 0, S/h != x
])
def test_zscore_of_one_value_is_zero_whatever_the_rounding(dtype, value, count):
    x = np.full(count, value, dtype)
    s = q = dtype(0)
    for v in x:
        s, q = s + v, q + v * v
    h = dtype(count)
    variance = (q - s * s / h) / (h - dtype(1))
    assert abs(variance) >= np.finfo(dtype).eps  # the formula alone would not give 0
    # the category of equal values, next to one of unequal values and a NaN member
    cat = np.array([1] * count + [2, 2, 2], dtype)
    x = np.concatenate([x, np.array([1, nan, 4], dtype)])
    set_context(groups=count + 3)
    r = run("group_zscore", cat, x)
    assert_identical(r[:count], np.zeros(count, dtype))
    assert_identical(r, model("group_zscore", Ctx(groups=count + 3), cat, x))
    assert np.isnan(r[count + 1]) and r[count] < 0 < r[count + 2]


def test_zscore_formula_is_kept_for_infinite_and_nearly_equal_values():
    set_context(groups=5)
    cat = np.array([1, 1, 2, 2, 2.0])
    x = np.array([inf, inf, 1000.1, 1000.1, np.nextafter(1000.1, 2000)])
    assert_identical(run("group_zscore", cat, x), model("group_zscore", Ctx(groups=5), cat, x))
    assert np.isnan(run("group_zscore", cat, x)[:2]).all()


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("groups", [0, 1])
def test_one_group(dtype, groups):
    cat = np.array([1, nan, 2, 2, -0.0, 3], dtype)
    x = np.array([3, 4, nan, 5, 1, inf], dtype)
    set_context(start=1, end=-2, groups=groups, flags=STRICT)
    assert_identical(run("group_rank", cat, x), np.array([0.5, nan, nan, 0.5, 0.5, 0.5], dtype))
    assert_identical(run("group_zscore", cat, x), np.full(6, nan, dtype))
    # neutralize: positions before the context's end, its start not applied; NaN from the end on
    assert_identical(run("neutralize", cat, x), np.array([0.5, nan, nan, 0.5, nan, nan], dtype))
    set_context(groups=groups)
    assert_identical(run("neutralize", cat, x), np.array([0.5, nan, nan, 0.5, 0.5, 0.5], dtype))


@pytest.mark.parametrize("name", NAMES)
def test_the_context_range_and_flags_play_no_part_across_series(name):
    cat = np.array([1, 1, 2, nan, 2, 1, 1, 1, 2, 2, 1, 2.0])
    x = np.array([3, nan, 1, 4, 1, 0, 2, 2, 8, 3, 3, 5.0])
    set_context(groups=3)
    expected = run(name, cat, x)
    set_context(start=2, end=-1, groups=3, flags=STRICT | 1)
    assert_identical(run(name, cat, x), expected)


@pytest.mark.parametrize("name", NAMES)
def test_list_form_cuts_each_position_by_the_context(name):
    rng = np.random.default_rng(5)
    cats = [rng.integers(0, 3, n).astype(float) for n in (12, 6)]
    xs = [rng.integers(0, 4, n).astype(float) for n in (12, 6)]
    set_context(start=1, groups=3)
    rs = [np.full_like(x, 7.0) for x in xs]
    getattr(_algo, name)(rs, cats, xs)
    for r, cat, x in zip(rs, cats, xs):
        assert_identical(r, run(name, cat, x))
        assert_identical(r, model(name, Ctx(start=1, groups=3), cat, x))


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("r_len, cat_len, x_len, groups, lengths", [
    (9, 10, 9, 3, (9, 10)),   # category differs: it is named, though input matches
    (9, 10, 8, 3, (9, 10)),   # both differ: category first
    (9, 9, 8, 3, (9, 8)),
    (10, 10, 10, 3, (10, 9)),  # not a multiple of groups
    (2, 2, 2, 3, (2, 3)),      # shorter than groups
    (0, 0, 0, 2, (0, 2)),
    (0, 0, 0, 1, (0, 1)),
    (0, 0, 0, 0, (0, 1)),      # empty, whatever the groups
])
def test_shape_errors_write_nothing(name, r_len, cat_len, x_len, groups, lengths):
    set_context(groups=groups)
    r = np.full(r_len, 7.0)
    message = r"^result length \(%d\) should be the same as as input length \(%d\)$" % lengths
    with pytest.raises(ValueError, match=message):
        getattr(_algo, name)(r, np.ones(cat_len), np.ones(x_len))
    assert (r == 7).all()


# ------------------------------------------------------------------ against the models


@st.composite
def panels(draw):
    """Few categories and values with many ties, NaNs, infinities and signed zeros."""
    dtype = draw(st.sampled_from(FLOAT_TYPES))
    groups, length = draw(st.integers(0, 8)), draw(st.integers(1, 5))
    n = max(groups, 1) * length
    categories = st.sampled_from([nan, -0.0, 0.0, 1.0, 2.0, -3.5, inf])
    values = st.one_of(st.sampled_from([nan, -inf, inf, -0.0, 0.0, 1.0, -1.0, 2.5, 1000.1]),
                       st.floats(-50, 50, width=32))
    cat = np.array(draw(st.lists(categories, min_size=n, max_size=n)), dtype)
    x = np.array(draw(st.lists(values, min_size=n, max_size=n)), dtype)
    ctx = Ctx(start=draw(st.integers(-3, 3)), end=draw(st.integers(-3, 3)), groups=groups,
              flags=draw(st.integers(0, 3)))
    return cat, x, ctx


@settings(max_examples=400, deadline=None)
@given(panel=panels())
def test_matches_models(panel):
    cat, x, ctx = panel
    ctx.apply(_algo)
    for name in NAMES:
        assert_identical(run(name, cat, x), model(name, ctx, cat, x))


# Many series and time indices: several blocks of time indices, run on the worker pool; few
# categories, or so many that most members are alone in theirs.
@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("categories", [7, 1000])
def test_large_panel(dtype, categories):
    rng = np.random.default_rng(11)
    groups, length = 250, 83
    cat = rng.normal(0, 1e3, categories).astype(dtype)[rng.integers(0, categories, groups * length)]
    x = (rng.integers(-20, 20, groups * length) / 4).astype(dtype)
    cat[rng.random(cat.size) < 0.03] = nan
    x[rng.random(x.size) < 0.03] = nan
    ctx = Ctx(groups=groups)
    ctx.apply(_algo)
    for name in NAMES:
        assert_identical(run(name, cat, x), model(name, ctx, cat, x))


# Values that agree in the high half of their bits, in runs long and short, among others: the
# sort orders them by their low bits in a second step, which the cross-sectional ranks share.
@pytest.mark.parametrize("spread", [2.0**-40, 2.0**-25])
def test_values_alike_in_their_high_bits(spread):
    from test_cross_section import bins_section, cc_rank_section, panel_ref

    rng = np.random.default_rng(13)
    groups, length = 300, 20
    x = 1 + rng.integers(0, 1000, groups * length) * spread
    others = rng.random(x.size) < 0.2
    x[others] = rng.normal(0, 5, others.sum())
    x[rng.random(x.size) < 0.02] = nan
    cat = rng.integers(0, 3, groups * length).astype(float)
    ctx = Ctx(groups=groups)
    ctx.apply(_algo)
    for name in NAMES:
        assert_identical(run(name, cat, x), model(name, ctx, cat, x))
    assert_identical(result_of(_algo.cc_rank, x), panel_ref(ctx, x, cc_rank_section))
    assert_identical(result_of(_algo.bins, x, 7), panel_ref(ctx, x, lambda v: bins_section(v, 7)))
