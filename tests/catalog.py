"""Every computing function of the module: its parameters, binding pattern and a factory of
valid arguments, so that the binding rules can be checked over all of them at once.

Array kinds, in parameter order, the result first: F a float array of the call's width, B a
boolean array, U a uint64 period array.
"""

from dataclasses import dataclass

import numpy as np

# pattern: (arrays fit no form, list elements fit no form or None, contiguity messages of the
# 64-bit form, of the 32-bit form and of list positions as (result, input))
SLICES = ("failed to get mutable slice", "failed to get slice")
INVALID = ("invalid input", "invalid input")
PATTERNS = {
    "one_input": ("invalid input", "invalid input", SLICES, INVALID, INVALID),
    "two_input": ("invalid input", "invalid input list", SLICES, SLICES, SLICES),
    "period_array": (
        "invalid input (expected float, float, int)", "invalid input list", SLICES, SLICES, SLICES),
    "period_array_bool": (
        "invalid input (expected float, bool, int)", "invalid input list", SLICES, SLICES, SLICES),
    "boolean": (
        "invalid input (expected bool, bool)", "invalid input list (expected bool, bool)",
        SLICES, SLICES, INVALID),
    "crossing": ("invalid input (expected bool, float, float)", None, SLICES, SLICES, SLICES),
    "conditional": ("invalid input (expected float, float, bool)", None, SLICES, SLICES, SLICES),
    "single_form": ("invalid input", None, SLICES, SLICES, SLICES),
    "selection": (
        "invalid input (expected float, bool, float, float)",
        "invalid list input (expected float, bool, float, float)", SLICES, SLICES, SLICES),
}
# Patterns whose list positions are each computed as one series, whatever `groups` says.
ONE_SERIES_LISTS = {"one_input", "boolean"}


@dataclass(frozen=True)
class Function:
    name: str
    parameters: str
    pattern: str
    kinds: str  # one letter per array parameter, the result first
    scalars: tuple = ()

    @property
    def widths(self):
        """The float dtypes of its forms: none for boolean-only functions."""
        if "F" not in self.kinds:
            return (None,)
        return (np.float64,) if self.pattern == "crossing" else (np.float64, np.float32)

    @property
    def has_list_form(self):
        return PATTERNS[self.pattern][1] is not None

    def array(self, kind, n, dtype, rng):
        if kind == "F":
            return rng.random(n).astype(dtype)  # in [0, 1): a valid weight, price or category
        if kind == "B":
            return rng.random(n) < 0.5
        return rng.integers(1, 4, n).astype(np.uint64)

    def arguments(self, n, dtype, seed=0):
        """Valid arguments, r first: arrays of length n, then the scalars."""
        rng = np.random.default_rng(seed)
        arrays = [self.array(kind, n, dtype, rng) for kind in self.kinds]
        arrays[0] = np.zeros(n, dtype=arrays[0].dtype)
        return arrays, list(self.scalars)

    def __call__(self, module, arrays, scalars):
        return getattr(module, self.name)(*arrays, *scalars)


def _rows(pattern, kinds, rows):
    return [Function(name, params, pattern, kinds, scalars) for name, params, scalars in rows]


P = (3,)  # a valid period
FUNCTIONS = {
    f.name: f
    for f in [
        *_rows("one_input", "FF", [
            ("abs", "r, input", ()),
            ("backfill", "r, input", ()),
            ("bins", "r, input, bins", (2,)),
            ("cc_rank", "r, input", ()),
            ("cc_zscore", "r, input", ()),
            ("corr", "r, input, periods", P),
            ("count_nans", "r, input, periods", P),
            ("dma", "r, input, weight", (0.5,)),
            ("ema", "r, input, periods", P),
            ("entropy", "r, input, periods, bins", (3, 4)),
            ("hhv", "r, input, periods", P),
            ("hhvbars", "r, input, periods", P),
            ("intercept", "r, input, periods", P),
            ("kurtosis", "r, input, periods", P),
            ("llv", "r, input, periods", P),
            ("llvbars", "r, input, periods", P),
            ("lwma", "r, input, periods", P),
            ("ma", "r, input, periods", P),
            ("max_drawdown", "r, input, periods", P),
            ("min_max_diff", "r, input, periods", P),
            ("moment", "r, input, periods, k", (3, 2)),
            ("product", "r, input, periods", P),
            ("quantile", "r, input, periods, q", (3, 0.5)),
            ("rank", "r, input, periods", P),
            ("ref", "r, input, periods", (1,)),
            ("sharpe", "r, input, periods", P),
            ("skewness", "r, input, periods", P),
            ("slope", "r, input, periods", P),
            ("sma", "r, input, n, m", (3, 1)),
            ("stddev", "r, input, periods", P),
            ("sum", "r, input, periods", P),
            ("sumbars", "r, input, amount", (1.5,)),
            ("var", "r, input, periods", P),
            ("weighted_delay", "r, input, periods", (2,)),
            ("zscore", "r, input, periods", P),
        ]),
        *_rows("one_input", "FB", [
            ("barslast", "r, input", ()),
            ("barssince", "r, input", ()),
            ("count", "r, input, periods", P),
            ("last", "r, condition", ()),
        ]),
        *_rows("two_input", "FFF", [
            ("alpha", "r, input, benchmark, periods", P),
            ("beta", "r, input, benchmark, periods", P),
            ("corr2", "r, x, y, periods", P),
            ("cov", "r, x, y, periods", P),
            ("dma_v", "r, input, weight", ()),
            ("group_rank", "r, category, input", ()),
            ("group_zscore", "r, category, input", ()),
            ("max", "r, a, b", ()),
            ("min", "r, a, b", ()),
            ("neutralize", "r, category, input", ()),
            ("regbeta", "r, y, x, periods", P),
            ("regresi", "r, y, x, periods", P),
        ]),
        *_rows("period_array", "FFU", [
            ("ema_v", "r, input, periods", ()),
            ("hhv_v", "r, input, periods", ()),
            ("hhvbars_v", "r, input, periods", ()),
            ("llv_v", "r, input, periods", ()),
            ("llvbars_v", "r, input, periods", ()),
            ("lwma_v", "r, input, periods", ()),
            ("ma_v", "r, input, periods", ()),
            ("ref_v", "r, input, periods", ()),
            ("sma_v", "r, input, ns, m", (1,)),
        ]),
        *_rows("period_array_bool", "FBU", [("count_v", "r, input, periods", ())]),
        *_rows("boolean", "BB", [
            ("all", "r, condition, periods", P),
            ("any", "r, condition, periods", P),
            ("backset", "r, condition, periods", P),
            ("filter", "r, condition, periods", P),
        ]),
        *_rows("crossing", "BFF", [
            ("cross", "r, a, b", ()),
            ("longcross", "r, a, b, n", (2,)),
            ("rcross", "r, a, b", ()),
            ("rlongcross", "r, a, b, n", (2,)),
        ]),
        *_rows("conditional", "FFB", [
            ("scan_add", "r, input, condition", ()),
            ("scan_mul", "r, input, condition", ()),
            ("sumif", "r, input, condition, periods", P),
        ]),
        *_rows("single_form", "FFFF", [("fret", "r, open, close, is_calc, delay, periods", (1, 1))]),
        *_rows("single_form", "FFFFFF", [
            (name, "r, price, dividend, transfer_shares, right_shares, right_price", ())
            for name in ("bw_split", "bw_split_factor", "fw_split", "fw_split_factor")
        ]),
        *_rows("selection", "FBFF", [("where", "r, condition, a, b", ())]),
    ]
}
