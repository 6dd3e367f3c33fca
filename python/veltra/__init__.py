"""veltra: fast, exact technical-analysis and factor indicators over NumPy and pandas panels.

Every function takes arrays and returns a new one (or writes into `out=`):

    >>> import veltra
    >>> ma = veltra.ma(prices, 20)            # prices: 1-D, 2-D or N-D, any real dtype
    >>> ma = veltra.ma(frame, 20)             # a dates x tickers DataFrame: windows along dates

Time-series functions run along `axis` (default -1 for arrays, the index for pandas objects),
each slice along it an independent series; cross-sectional functions (`cc_rank`, `cc_zscore`,
`bins`, `group_rank`, `group_zscore`, `neutralize`) compare the series with each other at each
index of `axis`. Options are per call (`skipna=`, `strict=`, `start=`, `end=`) and never touch
the process-wide context of `_algo.set_ctx`; calls from several threads do not see each
other's options.
"""

import builtins
import textwrap

from . import _engine
from ._table import CROSS_SECTION, ROWS
from ._wrap import PRECISE, make_function

try:
    from importlib.metadata import PackageNotFoundError, version

    __version__ = version("veltra")
except PackageNotFoundError:  # run from a source tree
    __version__ = "0.0.0"

_KIND_TEXT = {
    "F": "array_like of real numbers",
    "B": "array_like of bool",
    "U": "array_like of non-negative integers",
    "u": "int >= 0",
    "f": "float",
}

_COMMON = """\
axis : int, optional
    The time axis: {axis_text}. Default -1, or the index (0) for pandas objects.
out : ndarray, optional
    Written with the result and returned; its shape and dtype must be the result's."""

_OPTIONS = """
skipna : bool, default False
    NaN-skipping windows: NaN values are left out of a window instead of poisoning it.
strict : bool, default False
    A value only for a complete window.
start, end : int, default 0
    The range computed in each series: from `start`, up to one before `end` (0: the series
    end); negative values count from the series end. Bars outside it are NaN (false)."""


_PRECISE_OPTION = """
precise : bool, default True
    Keep the running sums as deviations from a centre near the window's mean, rebuilt every
    few windows: on price levels the digits then hold along the whole series (as a two-pass
    computation's do). False gives the bits of `_algo`, whose plain running power sums lose
    digits on price levels and long series."""


def _doc(row):
    arrays = ", ".join(n for n, _ in row.parameters)
    is_cross = row.kind == CROSS_SECTION
    params = "\n".join(f"{n} : {_KIND_TEXT[k]}" for n, k in row.parameters)
    axis_text = (
        "the series compared at each of its indices"
        if is_cross
        else "windows run along it, each slice along it a series"
    )
    options = ("" if is_cross else _OPTIONS) + (_PRECISE_OPTION if row.name in PRECISE else "")
    result = (
        "bool"
        if row.result == "B"
        else (
            "float64"
            if row.float64_only
            else "float32 if every float input is float32, else float64"
        )
    )
    rules = textwrap.fill(row.rules, 92)
    chunks = (
        "A Dask input is rechunked so that every axis but `axis` is one chunk (each block "
        "holds whole cross-sections)"
        if is_cross
        else "A Dask input is rechunked so that `axis` is one chunk (each block holds whole series)"
    )
    return (
        f"{row.summary}\n\n{rules}\n\nParameters\n----------\n{params}\n"
        f"{_COMMON.format(axis_text=axis_text)}{options}\n\n"
        f"Returns\n-------\nndarray, or a pandas Series or DataFrame as the input was; dtype "
        f"{result};\nthe shape of the broadcast inputs. Dask arrays and DataFrames give a lazy result of the same\nkind. {chunks};\nthe in-memory function then runs on every block.\n\nSame computation as "
        f"`_algo.{row.name}(r, {arrays})` on the engine's flat layout."
    )


def _functions():
    """The public function of every row that the built engine has."""
    functions = {}
    for row in ROWS:
        entry = getattr(_engine, row.name, None)
        if entry is not None:  # rows not in this build of the engine are left out
            functions[row.name] = make_function(row, entry, _doc(row))
    return functions


_FUNCTIONS = _functions()
globals().update(_FUNCTIONS)
# `from veltra import *` leaves Python's own abs, min, max, sum, all, any and filter alone;
# veltra.sum and the others are there as attributes.
__all__ = [name for name in _FUNCTIONS if not hasattr(builtins, name)]
