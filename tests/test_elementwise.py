import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES
from reference import Ctx, assert_identical, contexts, end_index, first_index, per_series

NAN = math.nan
INF = math.inf
SKIP, STRICT = 1, 2
T, F = True, False


def run(name, inputs, ctx=Ctx(), dtype=np.float64):
    """The result of name(r, *inputs), r prefilled with 7 so that unwritten positions show."""
    ctx.apply(_algo)
    r = np.full(len(inputs[0]), 7.0, dtype)
    getattr(_algo, name)(r, *inputs)
    return r


def arr(values, dtype):
    return np.array(values, dtype)


def bools(*values):
    return np.array(values, np.bool_)


# ------------------------------------------------------------------------ examples

EXAMPLES = [
    # (name, inputs as lists (conditions as bools), ctx, expected)
    ("abs", ([-0.0, -INF, NAN, -2.5, 3.0],), Ctx(), [0.0, INF, NAN, 2.5, 3.0]),
    ("max", ([1.0, NAN, NAN], [NAN, 1.0, NAN]), Ctx(), [NAN, NAN, NAN]),
    ("max", ([1.0, NAN, NAN], [NAN, 1.0, NAN]), Ctx(flags=SKIP), [1.0, 1.0, NAN]),
    ("min", ([1.0, NAN, NAN], [NAN, 1.0, NAN]), Ctx(flags=SKIP | STRICT), [1.0, 1.0, NAN]),
    ("max", ([3.0, 1.0, -INF], [2.0, 4.0, INF]), Ctx(flags=STRICT), [3.0, 4.0, INF]),
    ("min", ([3.0, 1.0, -INF], [2.0, 4.0, INF]), Ctx(), [2.0, 1.0, -INF]),
    # equal values give b, so the sign of a zero comes from b
    ("max", ([0.0, -0.0], [-0.0, 0.0]), Ctx(), [-0.0, 0.0]),
    ("min", ([0.0, -0.0], [-0.0, 0.0]), Ctx(flags=SKIP), [-0.0, 0.0]),
    ("where", (bools(T, T, F), [NAN, 1.0, 2.0], [5.0, 6.0, NAN]), Ctx(), [NAN, 1.0, NAN]),
    # outside the range nothing is selected
    ("where", (bools(T, T, T, T), [1.0, 2.0, 3.0, 4.0], [0.0] * 4), Ctx(start=1, end=-1),
     [NAN, 2.0, 3.0, NAN]),
    ("scan_add", ([1.0, 2.0, NAN, 4.0], bools(T, F, T, T)), Ctx(), [1.0, 1.0, 1.0, 5.0]),
    ("scan_mul", ([2.0, 3.0, 4.0], bools(F, F, F)), Ctx(), [1.0, 1.0, 1.0]),
    ("scan_mul", ([2.0, 3.0, NAN, 4.0], bools(T, T, T, T)), Ctx(), [2.0, 6.0, 6.0, 24.0]),
    # the scans restart in every series, at the start
    ("scan_add", ([1.0, 2.0, 3.0, 4.0], bools(T, T, T, T)), Ctx(groups=2), [1.0, 3.0, 3.0, 7.0]),
    ("scan_add", ([1.0, 2.0, 3.0, 4.0, 5.0, 6.0], bools(T, T, T, T, T, T)),
     Ctx(groups=2, start=1), [NAN, 2.0, 5.0, NAN, 5.0, 11.0]),
    ("scan_mul", ([2.0, 3.0, 4.0, 5.0], bools(T, T, T, T)), Ctx(groups=2, flags=SKIP | STRICT),
     [2.0, 6.0, 4.0, 20.0]),
    # the sum never turns into -0 on a skipped position
    ("scan_add", ([-0.0, -0.0, 1.0], bools(T, F, T)), Ctx(), [0.0, 0.0, 1.0]),
]


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, inputs, ctx, want", EXAMPLES)
def test_examples(name, inputs, ctx, want, dtype):
    inputs = [x if isinstance(x, np.ndarray) else arr(x, dtype) for x in inputs]
    assert_identical(run(name, inputs, ctx, dtype), arr(want, dtype))


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name", ["min", "max"])
def test_min_max_name_the_first_differing_length(name, dtype):
    a, b, r = np.ones(5, dtype), np.ones(4, dtype), np.zeros(5, dtype)
    with pytest.raises(ValueError, match=r"^result length \(5\) should be the same as as input "
                                         r"length \(4\)$"):
        getattr(_algo, name)(r, a, b)
    assert (r == 0).all()


def test_where_copies_the_chosen_nan_bit_for_bit():
    payload = np.array([0x7FF8_0000_DEAD_BEEF, 0xFFF0_0000_0000_0001], np.uint64).view(np.float64)
    r = np.zeros(2)
    _algo.where(r, bools(T, F), payload, payload[::-1].copy())
    np.testing.assert_array_equal(r.view(np.uint64), payload.view(np.uint64)[[0, 0]])


# ----------------------------------------------------------- differential tests

def abs_model(ctx, out, x):
    s, e = first_index(ctx, len(x)), end_index(ctx, len(x))
    out[:] = NAN
    for i in range(s, e):
        if not math.isnan(x[i]):
            out[i] = abs(x[i])


def extreme_model(larger):
    def model(ctx, out, a, b):
        s, e = first_index(ctx, len(a)), end_index(ctx, len(a))
        out[:] = NAN
        for i in range(s, e):
            x, y = a[i], b[i]
            if not math.isnan(x) and not math.isnan(y):
                out[i] = x if (x > y if larger else x < y) else y
            elif ctx.skip_nan and not math.isnan(x):
                out[i] = x
            elif ctx.skip_nan and not math.isnan(y):
                out[i] = y

    return model


def where_model(ctx, out, c, a, b):
    s, e = first_index(ctx, len(a)), end_index(ctx, len(a))
    out[:] = NAN
    for i in range(s, e):
        out[i] = a[i] if c[i] else b[i]


def scan_model(product):
    def model(ctx, out, x, c):
        s, e = first_index(ctx, len(x)), end_index(ctx, len(x))
        out[:] = NAN
        total = out.dtype.type(1 if product else 0)
        with np.errstate(all="ignore"):
            for i in range(s, e):
                if c[i] and not math.isnan(x[i]):
                    total = total * x[i] if product else total + x[i]
                out[i] = total

    return model


MODELS = {
    "abs": ("F", abs_model),
    "max": ("FF", extreme_model(True)),
    "min": ("FF", extreme_model(False)),
    "where": ("BFF", where_model),
    "scan_add": ("FB", scan_model(False)),
    "scan_mul": ("FB", scan_model(True)),
}
# Few distinct values, so that ties, signed zeros and NaN on either side are common.
VALUES = (-INF, INF, 0.0, -0.0, 1.0, 2.0, -3.5, 0.75, 1e30)


def arguments(kinds, dtype, max_length):
    """Inputs of the given kinds of one random length: floats with a NaN density anywhere from
    none to most, and conditions of any density whose true bytes are not all 1."""

    def build(seed):
        rng = np.random.default_rng(seed)
        n = int(rng.integers(0, max_length + 1))
        out = []
        for kind in kinds:
            density = rng.random()
            if kind == "F":
                x = np.where(rng.random(n) < density, NAN, rng.choice(VALUES, n)).astype(dtype)
            else:
                true = rng.random(n) < density
                x = np.where(true, rng.choice(np.array([1, 2, 255], np.uint8), n), 0)
                x = x.astype(np.uint8).view(np.bool_)
            out.append(x)
        return out

    return st.integers(0, 2**32 - 1).map(build)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name", list(MODELS))
@settings(max_examples=120, deadline=None)
@given(data=st.data(), ctx=contexts(40))
def test_matches_model(name, dtype, data, ctx):
    kinds, model = MODELS[name]
    inputs = data.draw(arguments(kinds, dtype, 40))
    want = np.empty(len(inputs[0]), dtype)
    per_series(ctx, model, want, *inputs)
    assert_identical(run(name, inputs, ctx, dtype), want)


@pytest.mark.parametrize("name", ["abs", "max", "where"])
def test_long_series_through_the_vector_loops(name):
    """Every alignment of the vector loops and their tails, in both widths and modes."""
    kinds, model = MODELS[name]
    rng = np.random.default_rng(5)
    for dtype in FLOAT_TYPES:
        inputs = [rng.choice(VALUES + (NAN,), 1003).astype(dtype) if k == "F"
                  else rng.random(1003) < 0.5 for k in kinds]
        for ctx in (Ctx(groups=7), Ctx(groups=64, start=3, end=-5), Ctx(flags=SKIP, start=1)):
            want = np.empty(1003, dtype)
            per_series(ctx, model, want, *inputs)
            assert_identical(run(name, inputs, ctx, dtype), want)


# ------------------------------------------------------------------ list forms

@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_where_lists_run_in_order_and_stop_at_the_first_failure(dtype):
    a, b = np.arange(4, dtype=dtype), -np.arange(4, dtype=dtype)
    c = bools(T, F, T, F)
    rs = [np.zeros(4, dtype), np.zeros(3, dtype), np.zeros(4, dtype)]
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input "
                                         r"length \(4\)$"):
        _algo.where(rs, [c] * 3, [a] * 3, [b] * 3)
    assert_identical(rs[0], np.array([0, -1, 2, -3], dtype))
    assert (rs[2] == 0).all()


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_where_condition_lists_are_converted_after_the_floats(dtype):
    a = np.ones(4, dtype)
    r = np.zeros(4, dtype)
    with pytest.raises(TypeError, match="^argument 'condition': item 1 "):
        _algo.where([r, r.copy()], [bools(T, F, T, F), a.copy()], [a, a], [a, a])
    assert (r == 0).all()
    # float lists that fit no form are reported before the conditions are looked at
    wrong = np.ones(4, np.int64)
    with pytest.raises(ValueError, match=r"^invalid list input \(expected float, bool, float, "
                                         r"float\)$"):
        _algo.where([r], [a.copy()], [a], [wrong])


def test_min_max_lists_cut_each_position_into_series():
    a = [np.array([1.0, NAN, 3.0, 4.0]), np.array([NAN, 2.0])]
    b = [np.array([2.0, 5.0, NAN, 0.0]), np.array([1.0, NAN])]
    r = [np.zeros(4), np.zeros(2)]
    Ctx(groups=2, start=1, flags=SKIP).apply(_algo)
    _algo.max(r, a, b)
    assert_identical(r[0], np.array([NAN, 5.0, NAN, 4.0]))
    assert_identical(r[1], np.array([1.0, 2.0]))  # two series of one position each


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
def test_results_larger_than_the_caches(dtype):
    """Results of 32 MiB and more are written around the caches, block by block after an
    unaligned head: the same values, from a view that starts one element in, with series whose
    length is no multiple of a block, and with a range that cuts every series."""
    n = (32 << 20) // np.dtype(dtype).itemsize + 1001
    rng = np.random.default_rng(9)
    a = rng.choice(np.array(VALUES + (NAN,), dtype), n + 1)[1:]
    b = rng.choice(np.array(VALUES + (NAN,), dtype), n)
    c = rng.random(n) < 0.5
    r = np.empty(n + 1, dtype)[1:]
    with np.errstate(invalid="ignore"):
        expected = {
            "abs": ((a,), np.abs(a)),
            "max": ((a, b), np.where(np.isnan(a) | np.isnan(b), NAN, np.where(a > b, a, b))),
            "min": ((a, b), np.where(np.isnan(a) | np.isnan(b), NAN, np.where(a < b, a, b))),
            "where": ((c, a, b), np.where(c, a, b)),
        }
    groups = 7
    length = n // groups
    for name, (inputs, want) in expected.items():
        for ctx in (Ctx(), Ctx(groups=groups, start=3, end=-5)):
            ctx.apply(_algo)
            r[:] = 7
            getattr(_algo, name)(r, *inputs)
            want = want.astype(dtype)
            if ctx.groups:
                outside = np.zeros(n, bool)
                for k in range(0, n, length):
                    s, e = k + first_index(ctx, min(length, n - k)), k + end_index(
                        ctx, min(length, n - k))
                    outside[k:s] = outside[e:k + length] = True
                want = np.where(outside, NAN, want).astype(dtype)
            assert_identical(r, want)
