"""The binding rules over every computing function at once: signatures, the messages of each
binding pattern, length mismatches, list forms, claims, and which arrays fit a form."""

import inspect

import numpy as np
import pytest

import _algo
from catalog import FUNCTIONS, ONE_SERIES_LISTS, PATTERNS
from conftest import set_context

BUILT = [f for name, f in FUNCTIONS.items() if hasattr(_algo, name)]


def forms(keep=lambda f, dtype: True):
    """(function, float dtype of the form or None) pairs, with readable ids."""
    return [
        pytest.param(f, dtype, id=f"{f.name}-{np.dtype(dtype).name if dtype else 'bool'}")
        for f in BUILT
        for dtype in f.widths
        if keep(f, dtype)
    ]


FORMS = forms()
LISTED = forms(lambda f, dtype: f.has_list_form)


def ids(f):
    return f.name


def messages(f, dtype):
    no_form, list_no_form, form64, form32, list_pair = PATTERNS[f.pattern]
    return no_form, list_no_form, (form32 if dtype == np.float32 else form64), list_pair


def raises_value_error(call):
    with pytest.raises(ValueError) as raised:
        call()
    return str(raised.value)


def test_every_function_has_a_row():
    names = [n for n, v in vars(_algo).items() if callable(v) and not isinstance(v, type)]
    assert names[:2] == ["ema", "set_ctx"]
    assert names[2:] == sorted(names[2:])
    assert set(names[2:]) <= set(FUNCTIONS), "functions without a row in tests/catalog.py"


@pytest.mark.parametrize("f", BUILT, ids=ids)
def test_signature_and_docstring(f):
    fn = getattr(_algo, f.name)
    assert str(inspect.signature(fn)) == f"({f.parameters})"
    assert fn.__doc__ and "--" not in fn.__doc__.splitlines()[0]


@pytest.mark.parametrize("f, dtype", FORMS)
def test_a_valid_call_writes_r_and_returns_none(f, dtype):
    arrays, scalars = f.arguments(12, dtype)
    assert f(_algo, arrays, scalars) is None


@pytest.mark.parametrize("f", BUILT, ids=ids)
def test_arrays_that_fit_no_form(f):
    no_form = PATTERNS[f.pattern][0]
    dtype = f.widths[0]
    arrays, scalars = f.arguments(8, dtype)
    for i in range(len(arrays)):
        swapped = arrays[i].astype(arrays[i].dtype.newbyteorder())
        wrongs = [np.zeros(8, dtype=np.int64), np.zeros((2, 4)), list(range(8))]
        if swapped.dtype != arrays[i].dtype:  # a boolean array has no byte order to swap
            wrongs.append(swapped)
        for wrong in wrongs:
            bad = arrays[:i] + [wrong] + arrays[i + 1:]
            assert raises_value_error(lambda: f(_algo, bad, scalars)) == no_form, (i, wrong)


@pytest.mark.parametrize("f, dtype", FORMS)
@pytest.mark.parametrize("integers", [None, 0, 1])
def test_length_mismatch_names_the_first_differing_input(f, dtype, integers):
    """Before any parameter check or whole-array shortcut (periods 0 or 1)."""
    arrays, scalars = f.arguments(8, dtype)
    if integers is not None:
        scalars = [integers if isinstance(v, int) else v for v in scalars]
    arrays[0] = np.full_like(arrays[0], 7)
    for i in range(1, len(arrays)):
        shorter = [a if k != i else a[:6] for k, a in enumerate(arrays)]
        if i + 1 < len(arrays):
            shorter[i + 1] = shorter[i + 1][:5]  # a later difference is not the one named
        text = raises_value_error(lambda: f(_algo, shorter, scalars))
        assert text == "result length (8) should be the same as as input length (6)"
        assert (arrays[0] == np.full_like(arrays[0], 7)).all()  # 7 is True in a boolean r


@pytest.mark.parametrize("f, dtype", FORMS)
def test_non_contiguous_views(f, dtype):
    _, _, (result_text, input_text), _ = messages(f, dtype)
    arrays, scalars = f.arguments(16, dtype)
    strided = [a[::2] for a in arrays]
    halves = [a[:8] for a in arrays]
    assert raises_value_error(lambda: f(_algo, [strided[0]] + halves[1:], scalars)) == result_text
    for i in range(1, len(arrays)):
        bad = halves[:i] + [strided[i]] + halves[i + 1:]
        assert raises_value_error(lambda: f(_algo, bad, scalars)) == input_text


@pytest.mark.parametrize("f, dtype", FORMS)
def test_claims(f, dtype, capfd):
    arrays, scalars = f.arguments(8, dtype)
    read_only = arrays[0].copy()
    read_only.flags.writeable = False
    with pytest.raises(_algo.InternalError, match="NotWriteable$"):
        f(_algo, [read_only] + arrays[1:], scalars)
    same = [i for i in range(1, len(arrays)) if arrays[i].dtype == arrays[0].dtype]
    if same:
        aliased = list(arrays)
        aliased[same[0]] = arrays[0]
        with pytest.raises(_algo.InternalError, match="AlreadyBorrowed$"):
            f(_algo, aliased, scalars)
    assert "AlreadyBorrowed" in capfd.readouterr().err or not same
    f(_algo, arrays, scalars)  # every claim was released


@pytest.mark.parametrize("f, dtype", LISTED)
def test_list_form_equals_single_calls(f, dtype):
    """Each position is one single call; one-input and boolean lists are one series each."""
    calls = [f.arguments(n, dtype, seed=n) for n in (8, 6)]
    singles = []
    set_context(groups=1 if f.pattern in ONE_SERIES_LISTS else 2)
    for arrays, scalars in calls:
        f(_algo, arrays, scalars)
        singles.append(arrays[0].copy())
    set_context(groups=2)
    lists = [list(column) for column in zip(*(arrays for arrays, _ in calls))]
    for r in lists[0]:
        r[:] = 0
    f(_algo, lists, calls[0][1])
    for r, expected in zip(lists[0], singles):
        np.testing.assert_array_equal(r, expected)


@pytest.mark.parametrize("f, dtype", LISTED)
def test_list_failures(f, dtype):
    _, list_no_form, _, (_, pair_text) = messages(f, dtype)
    arrays, scalars = f.arguments(8, dtype)
    lists = [[a, a.copy()] for a in arrays]
    lists[0] = [arrays[0], arrays[0].copy()]
    short = [l[:1] if k == 1 else l for k, l in enumerate(lists)]
    assert raises_value_error(lambda: f(_algo, short, scalars)) == "length mismatch"
    some_not_lists = [lists[0]] + arrays[1:]
    assert raises_value_error(lambda: f(_algo, some_not_lists, scalars)) == PATTERNS[f.pattern][0]
    if f.pattern != "selection":  # its condition list has a rule of its own, below
        unfit = [list(l) for l in lists]
        unfit[-1][1] = np.zeros(8, dtype=np.int64)
        assert raises_value_error(lambda: f(_algo, unfit, scalars)) == list_no_form
    strided = [list(l) for l in lists]
    strided[1][1] = np.repeat(arrays[1], 2)[::2]
    assert raises_value_error(lambda: f(_algo, strided, scalars)) == pair_text
    assert f(_algo, [[] for _ in arrays], scalars) is None


@pytest.mark.parametrize("f, dtype", LISTED)
def test_list_claims(f, dtype):
    arrays, scalars = f.arguments(8, dtype)
    lists = [[a, a.copy()] for a in arrays]
    lists[0] = [arrays[0], arrays[0]]  # one result written twice
    with pytest.raises(_algo.InternalError, match="AlreadyBorrowed$"):
        f(_algo, lists, scalars)


@pytest.mark.parametrize("f", [f for f in BUILT if "U" in f.kinds], ids=ids)
def test_period_arrays_of_any_uint64_alias(f):
    arrays, scalars = f.arguments(8, np.float64)
    expected = arrays[0].copy()
    f(_algo, arrays, scalars)
    expected, arrays[0] = arrays[0].copy(), np.zeros_like(arrays[0])
    for code in ("Q", "L"):
        alias = [a if a.dtype != np.uint64 else a.astype(code) for a in arrays]
        f(_algo, alias, scalars)
        np.testing.assert_array_equal(alias[0], expected)


@pytest.mark.parametrize("f, dtype", forms(lambda f, dtype: dtype is not None))
def test_misaligned_views_fit_no_form(f, dtype):
    arrays, scalars = f.arguments(8, dtype)
    itemsize = np.dtype(dtype).itemsize
    raw = bytearray(itemsize * 9)
    for i, a in enumerate(arrays):
        if a.dtype != dtype:
            continue
        misaligned = np.ndarray(8, dtype=dtype, buffer=raw, offset=1)
        assert not misaligned.flags.aligned
        bad = arrays[:i] + [misaligned] + arrays[i + 1:]
        assert raises_value_error(lambda: f(_algo, bad, scalars)) == PATTERNS[f.pattern][0]


def test_where_condition_list_is_converted_last_with_a_type_error():
    f = FUNCTIONS["where"]
    if not hasattr(_algo, "where"):
        pytest.skip("not built yet")
    arrays, _ = f.arguments(4, np.float64)
    lists = [[a] for a in arrays]
    lists[1] = [np.zeros(4)]  # a float array where a condition is expected
    with pytest.raises(TypeError, match="^argument 'condition': "):
        _algo.where(*lists)
    lists[2] = [np.zeros(4, dtype=np.int64)]  # a float list that fits nothing comes first
    assert raises_value_error(lambda: _algo.where(*lists)) == PATTERNS["selection"][1]
