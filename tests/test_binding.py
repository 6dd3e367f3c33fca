import inspect
import threading

import numpy as np
import pytest

import _algo
from catalog import FUNCTIONS
from conftest import set_context

f64 = lambda n=8: np.zeros(n)  # noqa: E731
f32 = lambda n=8: np.zeros(n, dtype=np.float32)  # noqa: E731
u64 = lambda n=8: np.ones(n, dtype=np.uint64)  # noqa: E731

BUILT = [name for name in FUNCTIONS if hasattr(_algo, name)]


def python_def(name, params):
    namespace = {}
    exec(f"def {name}({params}): pass", namespace)
    return namespace[name]


def type_error_text(fn, *args, **kwargs):
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    return str(info.value)


def test_module_frame():
    assert inspect.signature(_algo.set_ctx).parameters.keys() == {"start", "end", "groups", "flags"}
    assert _algo.set_ctx.__doc__ is None
    assert issubclass(_algo.InternalError, BaseException)
    assert not issubclass(_algo.InternalError, Exception)


@pytest.mark.parametrize("name", BUILT + ["set_ctx"])
@pytest.mark.parametrize(
    "make_call",
    [
        lambda a: ((), {}),
        lambda a: (a[:1], {}),
        lambda a: (a[:2], {}),
        lambda a: (a + (1, 2), {}),
        lambda a: (a, {"bogus": 1}),
        lambda a: (a[:1], {"r": 1}),
        lambda a: (a[:1], {"periods": 1, "start": 2}),
    ],
)
def test_argument_errors_read_like_a_python_def(name, make_call):
    """Binding errors carry exactly the interpreter's wording for the same parameter list."""
    if name == "set_ctx":
        params = "start=None, end=None, groups=None, flags=None"
        args = (0, 0, 0, 0)
    else:
        params = FUNCTIONS[name].parameters
        arrays, scalars = FUNCTIONS[name].arguments(8, np.float64)
        args = tuple(arrays + scalars)
    call_args, kwargs = make_call(args)
    reference = python_def(name, params)
    try:
        reference(*call_args, **kwargs)
    except TypeError as e:
        expected = str(e)
    else:
        return  # the def accepts it; nothing to compare
    assert type_error_text(getattr(_algo, name), *call_args, **kwargs) == expected


def test_keywords_in_any_order():
    x = np.arange(5.0)
    a, b = np.empty(5), np.empty(5)
    _algo.ma(periods=2, input=x, r=a)
    _algo.ma(b, x, periods=2)
    np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize(
    "periods, error, prefix",
    [
        (-1, OverflowError, ""),
        (2**64, OverflowError, ""),
        (2.0, TypeError, "argument 'periods': "),
        ("3", TypeError, "argument 'periods': "),
        (None, TypeError, "argument 'periods': "),
    ],
)
def test_scalar_conversion(periods, error, prefix):
    r = np.full(4, 7.0)
    with pytest.raises(error) as info:
        _algo.ma(r, np.zeros(4), periods)
    assert str(info.value).startswith(prefix)
    assert (r == 7).all()


def test_index_objects_and_bools_are_integers():
    r = np.empty(4)
    _algo.ma(r, np.arange(4.0), np.uint8(2))
    _algo.ma(r, np.arange(4.0), True)
    np.testing.assert_array_equal(r, np.arange(4.0))


swapped = np.zeros(8, dtype=np.dtype(np.float64).newbyteorder())

# (call, message): arrays that fit no form, by pattern
NO_FORM = [
    (lambda: _algo.ma(f64(), f32(), 3), "invalid input"),
    (lambda: _algo.ma(f64(), np.zeros(8, dtype=np.int64), 3), "invalid input"),
    (lambda: _algo.ma(f64(), np.zeros((2, 4)), 3), "invalid input"),
    (lambda: _algo.ma(f64(), [0.0] * 8, 3), "invalid input"),
    (lambda: _algo.ma(f64(), tuple(f64()), 3), "invalid input"),
    (lambda: _algo.ma(f64(), swapped, 3), "invalid input"),
    (lambda: _algo.ma([f64()], f64(), 3), "invalid input"),
    (lambda: _algo.ma([f64()], [f32()], 3), "invalid input"),
    (lambda: _algo.ma([f64(), f64()], [f64()], 3), "length mismatch"),
    (lambda: _algo.ma_v(f64(), f64(), np.ones(8, dtype=np.int64)), "invalid input (expected float, float, int)"),
    (lambda: _algo.ma_v(f32(), f32(), f64()), "invalid input (expected float, float, int)"),
    (lambda: _algo.ma_v([f64()], [f64()], [f64()]), "invalid input list"),
    (lambda: _algo.ma_v([f64()], [f64(), f64()], [u64()]), "length mismatch"),
]

CONTIGUITY = [
    (lambda: _algo.ma(f64(16)[::2], f64(), 3), "failed to get mutable slice"),
    (lambda: _algo.ma(f64(), f64()[::-1], 3), "failed to get slice"),
    (lambda: _algo.ma(f32(), f32()[::-1], 3), "invalid input"),
    (lambda: _algo.ma(f32(16)[::2], f32(), 3), "invalid input"),
    (lambda: _algo.ma([f64()], [f64()[::-1]], 3), "invalid input"),
    (lambda: _algo.ma_v(f64(), f64(), u64(16)[::2]), "failed to get slice"),
    (lambda: _algo.ma_v(f32(16)[::2], f32(), u64()), "failed to get mutable slice"),
    (lambda: _algo.ma_v([f32()], [f32(16)[::2]], [u64()]), "failed to get slice"),
]


@pytest.mark.parametrize("call, message", NO_FORM + CONTIGUITY)
def test_pattern_messages(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_strided_views_of_length_one_are_contiguous():
    r = np.zeros(3)
    _algo.ma(r[::2][:1], np.ones(4)[::3][:1], 2)
    assert r[0] == 1


@pytest.mark.parametrize(
    "call, word",
    [
        (lambda x: _algo.ma(x, x, 3), "AlreadyBorrowed"),
        (lambda x: _algo.ma(x[2:], x[:6], 3), "AlreadyBorrowed"),
        (lambda x: _algo.ma(x[::2], x[1::2], 3), "AlreadyBorrowed"),
        (lambda x: _algo.ma([x[:4], x[:4]], [f64(4), f64(4)], 3), "AlreadyBorrowed"),
        (lambda x: _algo.ma(np.frombuffer(x.tobytes()), f64(), 3), "NotWriteable"),
    ],
)
def test_claims(call, word, capfd):
    x = f64()
    before = x.copy()
    with pytest.raises(_algo.InternalError) as info:
        call(x)
    assert str(info.value).endswith(word)
    assert word in capfd.readouterr().err
    np.testing.assert_array_equal(x, before)
    _algo.ma(x, f64(), 3)  # every claim was released


def test_shared_claims_coexist():
    x = np.arange(6.0)
    r = np.empty(6)
    _algo.ma_v(r, x, np.full(6, 2, dtype=np.uint64))
    _algo.ma([np.empty(6), np.empty(6)], [x, x], 2)  # one input read by two positions
    halves = np.empty(6)
    _algo.ma([halves[:3], halves[3:]], [x[:3], x[3:]], 1)  # disjoint parts of one result
    np.testing.assert_array_equal(halves, x)


def test_list_form_runs_each_element_as_one_series():
    set_context(groups=4)
    xs = [np.arange(8.0), np.arange(6.0, dtype=np.float64)]
    rs = [np.empty(8), np.empty(6)]
    _algo.ma(rs, xs, 100)
    for r, x in zip(rs, xs):
        np.testing.assert_array_equal(r, np.cumsum(x) / np.arange(1, len(x) + 1))
    # the period-array form keeps the context's groups
    rs = [np.empty(8)]
    _algo.ma_v(rs, [np.arange(8.0)], [np.full(8, 100, dtype=np.uint64)])
    np.testing.assert_array_equal(rs[0], [0, 0.5, 2, 2.5, 4, 4.5, 6, 6.5])


def test_list_failures_report_the_lowest_position():
    good = lambda: (np.full(4, 7.0), np.arange(4.0))  # noqa: E731
    (r0, x0), (r3, x3) = good(), good()
    r1, x1 = np.full(3, 7.0), np.arange(4.0)
    r2, x2 = np.full(4, 7.0), np.arange(8.0)[::2]
    with pytest.raises(ValueError, match=r"^result length \(3\) should be the same as as input length \(4\)$"):
        _algo.ma([r0, r1, r2, r3], [x0, x1, x2, x3], 2)
    np.testing.assert_array_equal(r0, [0, 0.5, 1.5, 2.5])
    np.testing.assert_array_equal(r3, r0)
    assert (r1 == 7).all() and (r2 == 7).all()


def test_list_form_float32_and_empty_lists():
    rs, xs = [f32(3), f32(5)], [np.ones(3, np.float32), np.ones(5, np.float32)]
    _algo.product(rs, xs, 2)
    assert all((r == 1).all() for r in rs)
    assert _algo.ma([], [], 2) is None


def test_big_list_runs_on_the_pool():
    rng = np.random.default_rng(0)
    xs = [rng.standard_normal(20_000) for _ in range(8)]
    rs = [np.empty_like(x) for x in xs]
    _algo.ma(rs, xs, 10)
    for r, x in zip(rs, xs):
        one = np.empty_like(x)
        _algo.ma(one, x, 10)
        np.testing.assert_array_equal(r, one)


def test_calls_from_several_threads_share_the_pool():
    rng = np.random.default_rng(1)
    x = rng.standard_normal(200_000)
    expected = np.empty_like(x)
    set_context(groups=100)
    _algo.ma(expected, x, 15)
    results = [np.empty_like(x) for _ in range(4)]
    threads = [threading.Thread(target=_algo.ma, args=(r, x, 15)) for r in results]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r, expected)


def test_nested_passes_do_not_deadlock():
    """List positions run on the pool and each cuts its own series there too."""
    set_context(groups=50)
    rng = np.random.default_rng(2)
    xs = [rng.standard_normal(100_000) for _ in range(6)]
    ps = [rng.integers(0, 30, 100_000).astype(np.uint64) for _ in range(6)]
    rs = [np.empty(100_000) for _ in range(6)]
    _algo.ma_v(rs, xs, ps)
    for r, x, p in zip(rs, xs, ps):
        one = np.empty_like(x)
        _algo.ma_v(one, x, p)
        np.testing.assert_array_equal(r, one)
