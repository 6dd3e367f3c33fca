"""A slow, literal model of the module's window conventions, for differential tests.

Aggregates are updated in the same order as the module (enter before leave) with numpy scalars
of the tested width, so results agree to the last bit.
"""

import math
from dataclasses import dataclass

import numpy as np
from hypothesis import strategies as st

SKIP_NAN = 1
STRICT = 2


@dataclass(frozen=True)
class Ctx:
    start: int = 0
    end: int = 0
    groups: int = 0
    flags: int = 0

    @property
    def skip_nan(self):
        return bool(self.flags & SKIP_NAN)

    @property
    def strict(self):
        return bool(self.flags & STRICT)

    def apply(self, module):
        module.set_ctx(start=self.start, end=self.end, groups=self.groups, flags=self.flags)


def _wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def first_index(ctx, n):
    if n == 0:
        return 0
    if ctx.start < 0:
        return max(_wrap32(n + ctx.start), 0)
    return min(ctx.start, n - 1)


def end_index(ctx, n):
    if n == 0:
        return 0
    if ctx.end == 0:
        return n
    if ctx.end < 0:
        return max(_wrap32(n + ctx.end), 0)
    return min(ctx.end, n)


def series_bounds(n, groups):
    """(begin, length) of each series of a flat array of n elements."""
    g = max(groups, 1)
    c = 1 if n < g else n // g
    return [(b, min(c, n - b)) for b in range(0, n, c)]


def per_series(ctx, kernel, r, *inputs):
    """Runs kernel(ctx, r_series, *input_series) over the partition, writing into r."""
    for b, length in series_bounds(len(r), ctx.groups):
        kernel(ctx, r[b : b + length], *(x[b : b + length] for x in inputs))


def is_nan(v):
    return math.isnan(v)


def run_window(ctx, out, x, p, acc, min_count=1, full_in_plain=False):
    """Fills out[i] for the series x with acc.value(count) where the window gives a value.

    acc: add(v), remove(v), value(count) over values of x's dtype; optionally end_step(),
    called in the plain window once per position after it entered and the oldest left.
    """
    dtype = out.dtype.type
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    out[:] = np.nan
    with np.errstate(all="ignore"):
        if not ctx.skip_nan:
            nans = 0
            end_step = getattr(acc, "end_step", lambda: None)

            def enter(k):
                nonlocal nans
                if is_nan(x[k]):
                    nans += 1
                else:
                    acc.add(x[k])

            for k in range(max(0, s - p), s):
                enter(k)
                end_step()
            for i in range(s, e):
                enter(i)
                if i >= p:
                    if is_nan(x[i - p]):
                        nans -= 1
                    else:
                        acc.remove(x[i - p])
                end_step()
                count = min(i + 1, p)
                complete_only = ctx.strict or full_in_plain
                if (
                    nans == 0
                    and not is_nan(x[i])
                    and count >= max(min_count, 1)
                    and (not complete_only or (p > 0 and i >= p - 1))
                ):
                    out[i] = dtype(acc.value(count))
        else:
            c, f = 0, s
            for j in range(s, e):
                if not is_nan(x[j]):
                    c += 1
                leaving = []
                while c > p:
                    if not is_nan(x[f]):
                        c -= 1
                        leaving.append(f)
                    f += 1
                while f <= j and is_nan(x[f]):
                    f += 1
                if not is_nan(x[j]):
                    acc.add(x[j])
                for k in leaving:
                    acc.remove(x[k])
                if not is_nan(x[j]) and c >= max(min_count, 1):
                    if not ctx.strict or (c == p and j + 1 - f == c):
                        out[j] = dtype(acc.value(c))


# Random cases for the differential tests, under any context. Values are drawn from a seed rather
# than element by element, which keeps the series long and their NaN patterns varied.
SPECIAL_VALUES = (math.nan, math.inf, -math.inf, 0.0, -0.0)


def contexts(max_length):
    offsets = st.integers(-max_length - 2, max_length + 2)
    return st.builds(Ctx, start=offsets, end=st.one_of(st.just(0), offsets),
                     groups=st.integers(0, 4), flags=st.integers(0, 3))


def series_values(dtype, max_length):
    """A strategy for a 1-D array of `dtype` of up to max_length values, exact in both widths,
    about one in eight of them NaN, an infinity or a signed zero."""

    def build(seed):
        rng = np.random.default_rng(seed)
        n = int(rng.integers(0, max_length + 1))
        values = rng.normal(0.0, 10.0, n).astype(np.float32).astype(np.float64)
        special = rng.random(n) < 1 / 8
        values[special] = rng.choice(SPECIAL_VALUES, int(special.sum()))
        return values.astype(dtype)

    return st.integers(0, 2**32 - 1).map(build)


def assert_identical(actual, expected):
    """Equal to the last bit, the sign of zero included; any NaN matches any NaN."""
    actual, expected = np.asarray(actual), np.asarray(expected)
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    bits = f"u{actual.itemsize}"
    nan_a, nan_e = np.isnan(actual), np.isnan(expected)
    bad = (nan_a != nan_e) | (~nan_a & (actual.view(bits) != expected.view(bits)))
    where = np.flatnonzero(bad)[:10]
    assert not bad.any(), f"differ at {where}: {actual[where]} != {expected[where]}"


def result_of(function, x, *args):
    """function(r, x, *args) on a fresh r like x, prefilled with 7 so unwritten positions show."""
    r = np.full_like(x, 7.0)
    function(r, x, *args)
    return r
