"""From a row of the table to a public function: conversion, layout, context and result.

The engine wants every array flat and contiguous, the series back to back, and a context
(start, end, groups, flags, options) per call. A public call therefore
  1. takes pandas objects apart (their index and columns come back on the result),
  2. converts each array once to the kind its parameter needs (float64, or float32 when every
     float input is float32; bool; uint64 for window lengths), broadcasting them to one shape,
  3. moves the time axis last and makes each array contiguous, which copies nothing when the
     memory already holds the series back to back (C order with axis=-1, F order with axis=0),
  4. allocates the result in that layout, runs the engine with the call's own context, and
     hands back the result with the time axis where the input had it.
"""

import operator
import sys

import numpy as np

from ._table import CROSS_SECTION

_F64 = np.dtype(np.float64)
_F32 = np.dtype(np.float32)
_BOOL = np.dtype(np.bool_)
_U64 = np.dtype(np.uint64)
_I32_MIN, _I32_MAX = -(2**31), 2**31 - 1
_U32_MAX = 2**32 - 1
_U64_MAX = 2**64 - 1

# The context of a call on one series with default options, built once.
_ONE_SERIES = (0, 0, 1, 0, 0)
_ONE_SERIES_PRECISE = (0, 0, 1, 0, 1)

# The running statistics whose sums can be kept precise (the engine's option 1): sums of
# deviations from a centre near the window's mean, rebuilt every few windows, so that digits
# do not wear away along a price series. On by default; precise=False gives the module's own
# bits.
PRECISE = frozenset(
    "ma sum var stddev zscore skewness kurtosis moment slope intercept corr cov corr2 regbeta "
    "regresi alpha beta sharpe cc_zscore group_zscore".split()
)


def _describe(a):
    """'float64 array of shape (3, 4), F order' for messages."""
    if not isinstance(a, np.ndarray):
        dtype = getattr(a, "dtype", None)
        shape = getattr(a, "shape", None)
        if dtype is not None and shape is not None:  # a lazy array
            return f"{dtype} {type(a).__name__} of shape {shape}"
        return f"{type(a).__name__}"
    order = "C order" if a.flags.c_contiguous else "F order" if a.flags.f_contiguous else "strided"
    return f"{a.dtype} array of shape {a.shape}, {order}"


def _pandas():
    """The pandas module if it is loaded: an object can only be a pandas one if it is."""
    return sys.modules.get("pandas")


class _Frame:
    """What a pandas argument gives back to the result: its kind, index, columns and name."""

    __slots__ = ("kind", "index", "columns", "name", "source", "shape")

    def __init__(self, kind, index, columns, name, source, shape):
        self.kind, self.index, self.columns, self.name, self.source, self.shape = (
            kind,
            index,
            columns,
            name,
            source,
            shape,
        )

    def wrap(self, pd, result):
        """The result as the pandas type it came in; an array of another shape (broadcast
        against a larger input) has no index and columns to take, and stays an array."""
        if result.shape != self.shape:
            return result
        if self.kind == "series":
            return pd.Series(result, index=self.index, name=self.name, copy=False)
        return pd.DataFrame(result, index=self.index, columns=self.columns, copy=False)

    def check_same(self, other, fname):
        if (
            other.kind != self.kind
            or not other.index.equals(self.index)
            or (self.kind == "frame" and not other.columns.equals(self.columns))
        ):
            raise ValueError(
                f"{fname}(): argument '{other.source}' is a pandas {other.kind} whose index or "
                f"columns differ from those of '{self.source}'; align them first"
            )


def _unwrap(obj, pname, fname, kind):
    """A pandas argument as its values and its frame, anything else as it is."""
    pd = _pandas()
    if pd is None:
        return obj, None
    if isinstance(obj, pd.DataFrame):
        frame = _Frame("frame", obj.index, obj.columns, None, pname, obj.shape)
    elif isinstance(obj, pd.Series):
        frame = _Frame("series", obj.index, None, obj.name, pname, obj.shape)
    else:
        return obj, None
    values = obj.to_numpy()
    if values.dtype == object:  # nullable or mixed columns
        target = np.bool_ if kind == "B" else np.float64
        try:
            values = obj.to_numpy(dtype=target, na_value=(False if kind == "B" else np.nan))
        except (TypeError, ValueError) as e:
            raise TypeError(
                f"{fname}(): argument '{pname}' holds columns that are not numbers ({e})"
            ) from None
    return values, frame


def broadcast_shape(arrays, names, fname):
    """The shape the arrays of one call broadcast to; at least one dimension."""
    try:
        shape = np.broadcast_shapes(*(a.shape for a in arrays))
    except ValueError:
        shapes = ", ".join(f"'{n}' {a.shape}" for n, a in zip(names, arrays))
        raise ValueError(f"{fname}(): the arrays' shapes do not match: {shapes}") from None
    if len(shape) == 0:
        raise ValueError(
            f"{fname}(): argument '{names[0]}' must have at least one dimension, got a scalar"
        )
    return shape


def check_dtype(a, pname, fname, kind):
    """Raises the error a user can act on when the dtype of `a` does not fit its kind."""
    dt = a.dtype
    if kind == "F" and dt.kind not in "fiub":
        raise TypeError(f"{fname}(): argument '{pname}' must hold real numbers; got {_describe(a)}")
    if kind == "B" and dt.kind != "b":
        raise TypeError(
            f"{fname}(): argument '{pname}' must be a bool array (a condition such as x > 0); "
            f"got {_describe(a)}"
        )
    if kind == "U" and dt.kind not in "iu":
        raise TypeError(
            f"{fname}(): argument '{pname}' must hold non-negative integers (window lengths); "
            f"got {_describe(a)}"
        )


def _as_array(obj, pname, fname, kind):
    """The argument as an ndarray whose dtype fits its kind (not yet cast)."""
    try:
        a = np.asarray(obj)
    except Exception as e:  # noqa: BLE001 - ragged lists and the like
        raise TypeError(f"{fname}(): argument '{pname}' is not an array ({e})") from None
    check_dtype(a, pname, fname, kind)
    if kind == "U" and a.dtype.kind == "i" and a.size and a.min() < 0:
        raise ValueError(
            f"{fname}(): argument '{pname}' must hold non-negative integers; its smallest "
            f"value is {a.min()}"
        )
    return a


def _float_dtype(row, arrays, out):
    """float32 when every float input is float32 (or narrower), float64 otherwise."""
    if row.float64_only:
        return _F64
    floats = [a.dtype for a, (_, k) in zip(arrays, row.arrays) if k == "F"]
    if not floats:  # only conditions in: the result's width decides
        return _F32 if out is not None and getattr(out, "dtype", None) == _F32 else _F64
    return _F32 if all(d.kind == "f" and d.itemsize <= 4 for d in floats) else _F64


def _axis(axis, ndim, default, fname, shape):
    if axis is None:
        axis = default
    try:
        axis = operator.index(axis)
    except TypeError:
        raise TypeError(f"{fname}(): axis must be an integer, got {type(axis).__name__}") from None
    if not -ndim <= axis < ndim:
        raise ValueError(f"{fname}(): axis {axis} is out of range for an input of shape {shape}")
    return axis % ndim


def _context(fname, skipna, strict, start, end, groups, precise):
    for name, value in (("start", start), ("end", end)):
        if type(value) is not int:
            try:
                value = operator.index(value)
            except TypeError:
                raise TypeError(
                    f"{fname}(): {name} must be an integer, got {type(value).__name__}"
                ) from None
        if not _I32_MIN <= value <= _I32_MAX:
            raise ValueError(f"{fname}(): {name}={value} is outside -2**31 ... 2**31-1")
    if groups > _U32_MAX:
        raise ValueError(f"{fname}(): {groups} series in one call are more than 2**32-1")
    flags = (1 if skipna else 0) | (2 if strict else 0)
    return (int(start), int(end), groups, flags, 1 if precise else 0)


def _check_scalars(row, scalars, fname):
    """Raises the error a user can act on for a scalar the engine refused."""
    for (pname, kind), value in zip(row.scalars, scalars):
        if kind == "u":
            try:
                v = operator.index(value)
            except TypeError:
                raise TypeError(
                    f"{fname}(): argument '{pname}' must be a non-negative integer, got "
                    f"{type(value).__name__} {value!r}"
                ) from None
            if not 0 <= v <= _U64_MAX:
                raise ValueError(
                    f"{fname}(): argument '{pname}' must be a non-negative integer below 2**64, "
                    f"got {v}"
                )
        else:
            try:
                float(value)
            except (TypeError, ValueError):
                raise TypeError(
                    f"{fname}(): argument '{pname}' must be a real number, got "
                    f"{type(value).__name__} {value!r}"
                ) from None


def _call_engine(entry, row, ctx, r, inputs, scalars):
    try:
        entry(ctx, r, *inputs, *scalars)
    except (TypeError, OverflowError):
        _check_scalars(row, scalars, row.name)
        raise
    except ValueError as e:  # the engine's own refusal of a parameter value
        raise ValueError(f"{row.name}(): {e}") from None


# Tiles of a transposing copy: 32 rows of the destination by 512 columns keep the lines of
# both arrays in cache, about three times faster than one whole copy of a large panel.
_TILE_ROWS, _TILE_COLUMNS = 32, 512
_TILED_FROM = 1 << 16  # elements; smaller copies are quick whole


def _copy_2d(dst, src):
    """dst[...] = src for a C-contiguous 2-D dst and a src of the same shape in another order,
    tile by tile when it is large."""
    rows, columns = dst.shape
    if dst.size < _TILED_FROM:
        np.copyto(dst, src)
        return
    for i in range(0, rows, _TILE_ROWS):
        for j in range(0, columns, _TILE_COLUMNS):
            np.copyto(
                dst[i : i + _TILE_ROWS, j : j + _TILE_COLUMNS],
                src[i : i + _TILE_ROWS, j : j + _TILE_COLUMNS],
            )


def _contiguous(a):
    """a in C order: itself when it already is, else a copy (tiled for 2-D)."""
    if a.flags.c_contiguous:
        return a
    if a.ndim != 2:
        return np.ascontiguousarray(a)
    copy = np.empty(a.shape, a.dtype)
    _copy_2d(copy, a)
    return copy


def _empty(shape, dtype, fill_nan):
    return np.full(shape, np.nan, dtype) if fill_nan else np.empty(shape, dtype)


def make_runner(row, entry):
    """The function that carries out every call of `row`: run(arrays, scalars, axis, out, ...)."""
    fname = row.name
    kinds = tuple(k for _, k in row.arrays)
    names = tuple(n for n, _ in row.arrays)
    is_cross = row.kind == CROSS_SECTION
    result_bool = row.result == "B"

    def run(arrays, scalars, axis, out, skipna, strict, start, end, precise=False):
        if sys.modules.get("dask") is not None:  # a Dask input can only exist once it is loaded
            from . import _dask

            if any(_dask.is_dask(a) for a in arrays):
                options = (
                    {} if is_cross else dict(skipna=skipna, strict=strict, start=start, end=end)
                )
                if fname in PRECISE:
                    options["precise"] = precise
                return _dask.run(row, arrays, scalars, axis, out, options)
        # 1. pandas apart
        frame = None
        values = []
        for pname, kind, obj in zip(names, kinds, arrays):
            v, f = _unwrap(obj, pname, fname, kind)
            if f is not None:
                if frame is None:
                    frame = f
                else:
                    frame.check_same(f, fname)
            values.append(_as_array(v, pname, fname, kind))
        # 2. one dtype per kind, one shape
        fdtype = _float_dtype(row, values, out)
        converted = []
        for a, kind in zip(values, kinds):
            target = fdtype if kind == "F" else _BOOL if kind == "B" else _U64
            converted.append(a.astype(target, copy=False))
        shape = broadcast_shape(converted, names, fname)
        ndim = len(shape)
        rdtype = _BOOL if result_bool else fdtype
        if out is not None:
            _check_out(out, shape, rdtype, fname)
        axis = _axis(axis, ndim, 0 if frame is not None else -1, fname, shape)

        # 3. the engine's layout: the time axis last, series back to back
        if is_cross and ndim == 1:  # one cross-section: each value a series of one bar
            groups = shape[0]
        else:
            groups = 1
            for i, n in enumerate(shape):
                if i != axis:
                    groups *= n
        ctx = (
            _context(fname, skipna, strict, start, end, groups, precise)
            if not is_cross
            else (0, 0, _series_count(groups, fname), 0, 1 if precise else 0)
        )
        moved_shape = shape[:axis] + shape[axis + 1 :] + (shape[axis],)

        def a_target(a):
            return {"f": fdtype, "b": _BOOL, "u": _U64}[a.dtype.kind]

        def engine_layout(a):
            if a.shape != shape:
                a = np.broadcast_to(a, shape)
            if axis != ndim - 1:
                a = np.moveaxis(a, axis, -1)
            flat = _contiguous(a).reshape(-1)
            if flat.dtype.char != a_target(flat).char:  # ulonglong is uint64, under another name
                flat = flat.view(a_target(flat))
            if not flat.flags.aligned:  # as unpickled buffers can be
                flat = flat.copy()
            return flat

        fill = row.keeps_before_start and start != 0
        size = 1
        for n in shape:
            size *= n
        if size == 0:
            result = out if out is not None else _empty(shape, rdtype, False)
            return frame.wrap(_pandas(), result) if frame is not None else result

        flat_inputs = [engine_layout(a) for a in converted]
        target = None
        direct = False
        if out is not None:
            moved_out = np.moveaxis(out, axis, -1) if axis != ndim - 1 else out
            if (
                moved_out.flags.c_contiguous
                and moved_out.flags.aligned
                and not any(np.may_share_memory(out, a) for a in (*values, *flat_inputs))
            ):
                target = moved_out
                direct = True
                if fill:
                    target.fill(np.nan)
        if target is None:
            target = _empty(moved_shape, rdtype, fill)
        _call_engine(entry, row, ctx, target.reshape(-1), flat_inputs, scalars)
        if is_cross and groups == 1 and fname == "cc_rank":
            # A one-member cross-section ranks its number 1 and its NaN NaN, as in wider panels.
            target[np.isnan(flat_inputs[0].reshape(target.shape))] = np.nan
        result = np.moveaxis(target, -1, axis) if axis != ndim - 1 else target
        if out is not None:
            if not direct:
                if out.ndim == 2 and out.flags.c_contiguous:
                    _copy_2d(out, result)
                else:
                    out[...] = result
            result = out
        return frame.wrap(_pandas(), result) if frame is not None else result

    return run


def fast_dtypes(row):
    """{input dtype: result dtype} of the one-input calls that go straight to the engine: a 1-D
    contiguous array of the engine's own dtype, default options, no `out`."""
    kinds = [k for _, k in row.arrays]
    if len(kinds) != 1 or row.kind == CROSS_SECTION:
        return {}
    result_bool = row.result == "B"
    if kinds[0] == "F":
        fast = {_F64: _BOOL if result_bool else _F64}
        if not row.float64_only:
            fast[_F32] = _BOOL if result_bool else _F32
        return fast
    if kinds[0] == "B":
        return {_BOOL: _BOOL if result_bool else _F64}
    return {}


def _series_count(groups, fname):
    if groups > _U32_MAX:
        raise ValueError(f"{fname}(): {groups} series in one call are more than 2**32-1")
    return groups


def _check_out(out, shape, dtype, fname):
    if type(out) is not np.ndarray and not isinstance(out, np.ndarray):
        raise TypeError(f"{fname}(): out must be a NumPy array, got {type(out).__name__}")
    if out.shape != shape:
        raise ValueError(f"{fname}(): out has shape {out.shape}; the result has shape {shape}")
    if out.dtype != dtype:
        raise TypeError(f"{fname}(): out is a {_describe(out)}; the result is {dtype}")
    if not out.flags.writeable:
        raise ValueError(f"{fname}(): out is read-only")


# The source of every public function: its real signature, so that help(), inspect and
# editors show the parameters, and a body that hands the arguments to the row's runner.
_TEMPLATE = """\
def {name}({params}, *, axis=None, out=None{options}):
    return _run(({arrays}), ({scalars}), axis, out, {option_values})
"""
# With a straight path for a 1-D array of the engine's own dtype: the per-call overhead on
# small arrays stays near that of a NumPy ufunc. The engine itself refuses what it cannot
# read in place (a strided or misaligned array), and the full path then takes over.
_TEMPLATE_FAST = """\
def {name}({params}, *, axis=None, out=None{options}):
    if out is None and type({first}) is _ndarray and not (skipna or strict or start or end):
        rdtype = _fast.get({first}.dtype)
        if rdtype is not None and {first}.ndim == 1 and (axis is None or axis == 0 or axis == -1):
            r = _empty(len({first}), rdtype)
            try:
                _entry({one_series}, r, {first}, {scalar_list})
                return r
            except (TypeError, ValueError, OverflowError):
                pass  # strided, misaligned, a bad scalar: the full path copes or explains
    return _run(({arrays}), ({scalars}), axis, out, {option_values})
"""
_OPTIONS = ", skipna=False, strict=False, start=0, end=0"
_NO_OPTIONS = "False, False, 0, 0"


def make_function(row, entry, doc):
    run = make_runner(row, entry)
    is_cross = row.kind == CROSS_SECTION
    fast = fast_dtypes(row)
    scalar_names = [n for n, _ in row.scalars]

    precise = row.name in PRECISE
    options = ("" if is_cross else _OPTIONS) + (", precise=True" if precise else "")
    option_values = (_NO_OPTIONS if is_cross else "skipna, strict, start, end") + (
        ", precise" if precise else ""
    )
    source = (_TEMPLATE_FAST if fast else _TEMPLATE).format(
        first=row.arrays[0][0],
        scalar_list=", ".join(scalar_names),
        name=row.name,
        params=", ".join(n for n, _ in row.parameters),
        options=options,
        one_series="(_ONE_SERIES_PRECISE if precise else _ONE_SERIES)" if precise else "_ONE_SERIES",
        arrays="".join(f"{n}, " for n, _ in row.arrays),
        scalars="".join(f"{n}, " for n, _ in row.scalars),
        option_values=option_values,
    )
    namespace = {
        "_run": run,
        "_ndarray": np.ndarray,
        "_fast": fast,
        "_empty": np.empty,
        "_entry": entry,
        "_ONE_SERIES": _ONE_SERIES,
        "_ONE_SERIES_PRECISE": _ONE_SERIES_PRECISE,
    }
    exec(compile(source, f"<veltra.{row.name}>", "exec"), namespace)  # noqa: S102
    function = namespace[row.name]
    function.__doc__ = doc
    function.__module__ = "veltra"
    function.__qualname__ = row.name
    return function
