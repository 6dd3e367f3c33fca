"""Linear-weighted averages: lwma, lwma_v and weighted_delay.

Their binding messages and list forms are tested with the rest of the family in test_ema.py.
"""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _algo
from conftest import FLOAT_TYPES, set_context
from reference import (
    SKIP_NAN,
    STRICT,
    contexts,
    end_index,
    first_index,
    per_series,
    run_window,
    series_values,
)

NAN = math.nan
U64_MAX = 2**64 - 1


def weight_total(T, p):
    return T(p * (p + 1) // 2)


# ------------------------------------------------------------------ reference


class PlainWeighted:
    """Every value ages by one at every position: weights shift once per step."""

    def __init__(self, T, p):
        self.T, self.p = T, p
        self.weighted = self.sum = self.next_sum = T(0)

    def add(self, v):
        self.weighted = self.weighted + v * self.T(self.p)
        self.next_sum = self.next_sum + v

    def remove(self, v):
        self.next_sum = self.next_sum - v

    def end_step(self):
        self.weighted = self.weighted - self.sum
        self.sum = self.next_sum

    def value(self, count):
        return self.weighted / weight_total(self.T, self.p) if count == self.p else NAN


class SkipNanWeighted(PlainWeighted):
    """Weights go by rank among the valid values: they shift when a value enters (the NaN-skipping
    window never calls end_step)."""

    def add(self, v):
        self.weighted = (self.weighted + v * self.T(self.p)) - self.sum
        self.sum = self.sum + v

    def remove(self, v):
        self.sum = self.sum - v


def lwma_kernel(p):
    def kernel(ctx, r, x):
        acc = (SkipNanWeighted if ctx.skip_nan else PlainWeighted)(r.dtype.type, p)
        run_window(ctx, r, x, p, acc, full_in_plain=True)

    return kernel


def from_prefix(T, ranked, sums, q, end, p):
    return ((ranked[end] - ranked[q]) - (sums[end] - sums[q]) * T(q)) / weight_total(T, p)


def lwma_v_kernel(ctx, r, x, periods):
    T = r.dtype.type
    n = len(x)
    s, e = first_index(ctx, n), end_index(ctx, n)
    r[:] = NAN
    with np.errstate(all="ignore"):
        if not ctx.skip_nan:
            sums, ranked, nans = [T(0)], [T(0)], [0]
            for k in range(n):
                valid = not math.isnan(x[k])
                sums.append(sums[k] + x[k] if valid else sums[k])
                ranked.append(ranked[k] + x[k] * T(k + 1) if valid else ranked[k])
                nans.append(nans[k] + (0 if valid else 1))
            for i in range(s, e):
                p = int(periods[i])
                if math.isnan(x[i]) or i < (p - 1) % 2**64:
                    continue
                q = i - p + 1
                if nans[i + 1] == nans[q]:
                    r[i] = from_prefix(T, ranked, sums, q, i + 1, p)
        else:
            positions, sums, ranked = [], [T(0)], [T(0)]
            for i in range(s, e):
                if math.isnan(x[i]):
                    continue
                positions.append(i)
                m = len(positions)
                sums.append(sums[-1] + x[i])
                ranked.append(ranked[-1] + x[i] * T(m))
                p = int(periods[i])
                if p == 0 or m < p:
                    continue
                q = m - p
                if ctx.strict and i - positions[q] + 1 != p:
                    continue
                r[i] = from_prefix(T, ranked, sums, q, m, p)


def weighted_delay_kernel(p):
    def kernel(ctx, r, x):
        T = r.dtype.type
        r[:] = NAN
        with np.errstate(all="ignore"):
            for i in range(first_index(ctx, len(x)), end_index(ctx, len(x))):
                if i < p or any(math.isnan(x[i - j]) for j in range(1, p + 1)):
                    continue
                total = T(0)
                for j in range(1, p + 1):
                    total = total + x[i - j] * T(p - j + 1)
                r[i] = total / weight_total(T, p)

    return kernel


def over_series(ctx, kernel, x, *arrays):
    out = np.full_like(x, 7.0)  # every position must be written
    per_series(ctx, kernel, out, x, *arrays)
    return out


def expected_lwma(ctx, x, p):
    if p == 1:
        return x.copy()  # the whole array, whatever the context
    return over_series(ctx, lwma_kernel(p), x)


def expected_lwma_v(ctx, x, periods):
    return over_series(ctx, lwma_v_kernel, x, periods)


def expected_weighted_delay(ctx, x, p):
    if p == 0:
        return np.full_like(x, NAN)  # the whole array, whatever the context
    return over_series(ctx, weighted_delay_kernel(p), x)


PERIOD = st.one_of(st.integers(0, 8), st.just(U64_MAX))


@pytest.mark.parametrize(
    "name, expected, per_position",
    [("lwma", expected_lwma, False), ("lwma_v", expected_lwma_v, True),
     ("weighted_delay", expected_weighted_delay, False)],
)
@settings(max_examples=200, deadline=None)
@given(data=st.data(), dtype=st.sampled_from(FLOAT_TYPES))
def test_matches_reference(name, expected, per_position, data, dtype):
    ctx = data.draw(contexts(24))
    x = data.draw(series_values(dtype, 24))
    if per_position:
        periods = np.array(data.draw(st.lists(PERIOD, min_size=len(x), max_size=len(x))),
                           dtype=np.uint64)
    else:
        periods = data.draw(PERIOD)
    r = np.full_like(x, 7.0)
    ctx.apply(_algo)
    getattr(_algo, name)(r, x, periods)
    np.testing.assert_array_equal(r, expected(ctx, x, periods))


# ------------------------------------------------------------------ worked cases


def periods_of(values):
    return np.array(values, dtype=np.uint64)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize(
    "name, periods, ctx, x, expected",
    [
        ("lwma", 3, {}, [1, 2, 3, 4], [NAN, NAN, 14 / 6, 20 / 6]),
        # A NaN at k blanks k .. k+P-1; r(k+P) is the window after it.
        ("lwma", 2, {}, [1, 2, NAN, 4, 5, 6], [NAN, 5 / 3, NAN, NAN, 14 / 3, 17 / 3]),
        # With a start, the window looks back; a NaN there blanks only what it reaches.
        ("lwma", 3, {"start": 2}, [NAN, 1, 2, 3, 4], [NAN, NAN, NAN, 14 / 6, 20 / 6]),
        # NaN-skipping: the valid values keep consecutive weights; under FLAG_STRICT the window
        # must also span exactly P positions.
        ("lwma", 2, {"flags": SKIP_NAN}, [1, NAN, 2, 3, NAN, 4],
         [NAN, NAN, 5 / 3, 8 / 3, NAN, 11 / 3]),
        ("lwma", 2, {"flags": SKIP_NAN | STRICT}, [1, NAN, 2, 3, NAN, 4],
         [NAN, NAN, NAN, 8 / 3, NAN, NAN]),
        ("lwma", 3, {"flags": SKIP_NAN, "start": 1}, [1, 2, 3, 4], [NAN, NAN, NAN, 20 / 6]),
        ("lwma", 0, {}, [1, 2, 3], [NAN, NAN, NAN]),
        ("lwma_v", periods_of([1, 2, 3, 4]), {}, [1, 2, 3, 4], [1, 5 / 3, 14 / 6, 3]),
        ("lwma_v", periods_of([3, 3, 0, 3]), {}, [1, 2, 3, 4], [NAN, NAN, NAN, 20 / 6]),
        ("lwma_v", periods_of([2] * 6), {"flags": SKIP_NAN | STRICT}, [1, NAN, 2, 3, NAN, 4],
         [NAN, NAN, NAN, 8 / 3, NAN, NAN]),
        ("weighted_delay", 2, {}, [1, 2, 3, 4], [NAN, NAN, 5 / 3, 8 / 3]),
        # x(i) itself is not used: a NaN at k blanks k+1 .. k+P, not k.
        ("weighted_delay", 2, {}, [1, 2, 3, NAN, 5, 6, 7],
         [NAN, NAN, 5 / 3, 8 / 3, NAN, NAN, 17 / 3]),
    ],
)
def test_worked_cases(name, periods, ctx, x, expected, dtype):
    set_context(**ctx)
    x = np.array(x, dtype=dtype)
    r = np.empty_like(x)
    getattr(_algo, name)(r, x, periods)
    np.testing.assert_allclose(r, expected, rtol=1e-6 if dtype == np.float32 else 1e-15)


@pytest.mark.parametrize("dtype", FLOAT_TYPES)
@pytest.mark.parametrize("name, periods", [("lwma", 1), ("weighted_delay", 0)])
def test_whole_array_paths_ignore_the_context(name, periods, dtype):
    # lwma with P = 1 copies the input, weighted_delay with P = 0 is all NaN: every position.
    x = np.array([1, NAN, 3, 4, 5], dtype=dtype)
    r = np.full_like(x, 7)
    set_context(start=2, end=4, groups=2, flags=SKIP_NAN | STRICT)
    getattr(_algo, name)(r, x, periods)
    np.testing.assert_array_equal(r, x if periods == 1 else np.full_like(x, NAN))


@pytest.mark.parametrize("flags", [0, SKIP_NAN])
def test_lwma_is_the_weighted_mean_of_its_window(flags):
    # Against the definition rather than the running sums; lwma_v with a constant period agrees
    # up to the rounding of its prefix sums, which grows along the series.
    rng = np.random.default_rng(5)
    x = rng.normal(100, 10, 400)
    x[rng.random(400) < 0.05] = NAN
    p = 7
    expected = np.full_like(x, NAN)
    valid = np.flatnonzero(~np.isnan(x))
    for i in range(len(x)):
        if flags == SKIP_NAN:
            window = x[valid[valid <= i][-p:]]
        else:
            window = x[max(0, i - p + 1) : i + 1]
        if not np.isnan(x[i]) and len(window) == p and not np.isnan(window).any():
            expected[i] = window @ np.arange(1, p + 1) / (p * (p + 1) / 2)
    set_context(flags=flags)
    for name, periods, rtol in (("lwma", p, 1e-12), ("lwma_v", periods_of([p] * len(x)), 1e-9)):
        r = np.empty_like(x)
        getattr(_algo, name)(r, x, periods)
        np.testing.assert_allclose(r, expected, rtol=rtol, err_msg=name)
