"""Every computing function of the engine as one line of data.

A row names the function, the kind of its result and of each parameter, and whether it runs
along each series (time-series) or across the series at each time index (cross-sectional);
`_wrap` builds the public function from it. Kinds:

    F  a float array        B  a bool array          U  an array of non-negative integers
    u  a non-negative int   f  a float

The result is F (float of the call's width) or B (bool). A function without a native entry in
the built engine is left out when the package is imported.
"""

from dataclasses import dataclass

TIME_SERIES = "series"
CROSS_SECTION = "cross"
ELEMENTWISE = "elementwise"


@dataclass(frozen=True)
class Row:
    name: str
    result: str  # "F" or "B"
    parameters: tuple  # ((name, kind), ...), arrays first
    kind: str
    summary: str
    rules: str = ""
    # Positions before `start` keep what the result held (the recursive averages); the wrapper
    # fills them with NaN itself so that a new array and `out=` give the same result.
    keeps_before_start: bool = False

    @property
    def arrays(self):
        return tuple((n, k) for n, k in self.parameters if k in "FBU")

    @property
    def scalars(self):
        return tuple((n, k) for n, k in self.parameters if k in "uf")

    @property
    def float64_only(self):
        """The crossing signals: bool result over float inputs, computed in float64 only."""
        return self.result == "B" and any(k == "F" for _, k in self.arrays)


def _row(kind, name, signature, summary, rules="", **extra):
    result, _, params = signature.partition(" <- ")
    parameters = tuple(tuple(p.split(":")) for p in params.split())
    return Row(name, result, parameters, kind, summary, rules, **extra)


def series(name, signature, summary, rules="", **extra):
    return _row(TIME_SERIES, name, signature, summary, rules, **extra)


def cross(name, signature, summary, rules=""):
    return _row(CROSS_SECTION, name, signature, summary, rules)


def elementwise(name, signature, summary, rules=""):
    return _row(ELEMENTWISE, name, signature, summary, rules)


# Phrases shared by many rows.
PLAIN = (
    "Window: the last `periods` bars up to and including the current one. A NaN in the "
    "window gives NaN until it has left; with skipna=True the window holds the last "
    "`periods` valid values instead. Warm-up: the first periods-1 bars of a series use the "
    "bars that exist; strict=True leaves them NaN."
)
FULL = (
    "Window: the last `periods` bars; a value needs the full window (the first periods-1 bars "
    "of a series are NaN whatever `strict` says) and no NaN in it; with skipna=True the window "
    "holds the last `periods` valid values and a value needs two of them (strict=True: a full "
    "window of valid bars)."
)
VARIABLE = "`periods` is an integer array of the input's shape: the window length at each bar."
CUMULATIVE = "periods=0 means everything from the series start (a cumulative value)."
RECURSIVE = (
    "Recursive: the state starts from the series' first value and runs to the series end; a "
    "NaN bar gives NaN, and with skipna=True the state passes over it."
)
RESTARTS = " In plain mode the state restarts from the value after a NaN."
CARRIES = " In plain mode a NaN state is carried on (no restart)."
CROSS = (
    "Cross-sectional: at each time index the values of all series are compared with each "
    "other; the time axis is `axis` (the dates of a dates x tickers DataFrame), a 1-D array is "
    "one cross-section. Every time index is computed; there are no window options."
)
TIES = "Ties share the mean of their ranks; NaN values get NaN and do not count."

ROWS = [
    # averages
    series(
        "ma", "F <- input:F periods:u", "Simple moving average.", PLAIN + " periods=0 gives NaN."
    ),
    series(
        "ma_v",
        "F <- input:F periods:U",
        "Simple moving average with a window length per bar.",
        PLAIN + " " + VARIABLE,
    ),
    series(
        "product",
        "F <- input:F periods:u",
        "Product of the values of a moving window.",
        PLAIN + " Zeros are counted, so a zero leaves no trace once it has left. " + CUMULATIVE,
    ),
    series(
        "ema",
        "F <- input:F periods:u",
        "Exponential moving average, alpha = 2 / (periods + 1).",
        RECURSIVE
        + RESTARTS
        + " strict=True: the first periods-1 bars are NaN and restart the state. periods=0 is refused.",
        keeps_before_start=True,
    ),
    series(
        "ema_v",
        "F <- input:F periods:U",
        "Exponential moving average with a period per bar, alpha = 2 / (periods[i] + 1).",
        RECURSIVE + CARRIES + " " + VARIABLE,
        keeps_before_start=True,
    ),
    series(
        "dma",
        "F <- input:F weight:f",
        "Exponential moving average with the smoothing factor `weight` (0 ... 1).",
        RECURSIVE + RESTARTS + " strict=True gives NaN everywhere.",
        keeps_before_start=True,
    ),
    series(
        "dma_v",
        "F <- input:F weight:F",
        "Exponential moving average with a smoothing factor per bar.",
        RECURSIVE + CARRIES + " Every weight must lie in 0 ... 1.",
        keeps_before_start=True,
    ),
    series(
        "sma",
        "F <- input:F n:u m:u",
        "Exponential moving average with the factor m / n.",
        RECURSIVE + RESTARTS + " m / n must lie in 0 ... 1.",
        keeps_before_start=True,
    ),
    series(
        "sma_v",
        "F <- input:F ns:U m:u",
        "Exponential moving average with the factor m / ns[i] per bar.",
        RECURSIVE + CARRIES,
        keeps_before_start=True,
    ),
    series(
        "lwma",
        "F <- input:F periods:u",
        "Linear-weighted moving average: weight `periods` on the newest bar down to 1 on the oldest.",
        "A value needs a full window without NaN; with skipna=True the weights go by rank among the last `periods` valid values.",
    ),
    series(
        "lwma_v",
        "F <- input:F periods:U",
        "Linear-weighted moving average with a window length per bar.",
        "A value needs a full window without NaN. " + VARIABLE,
    ),
    series(
        "weighted_delay",
        "F <- input:F periods:u",
        "Linear-weighted average of the `periods` bars before the current one (a weighted lag).",
        "The current bar is not used; a NaN among the previous bars gives NaN; the first `periods` bars are NaN.",
    ),
    # extremes
    series(
        "hhv",
        "F <- input:F periods:u",
        "Highest value of a moving window.",
        PLAIN + " " + CUMULATIVE,
    ),
    series(
        "llv",
        "F <- input:F periods:u",
        "Lowest value of a moving window.",
        PLAIN + " " + CUMULATIVE,
    ),
    series(
        "hhvbars",
        "F <- input:F periods:u",
        "Bars since the highest value of a moving window (0: the current bar).",
        PLAIN + " Of equal highs the latest counts. " + CUMULATIVE,
    ),
    series(
        "llvbars",
        "F <- input:F periods:u",
        "Bars since the lowest value of a moving window (0: the current bar).",
        PLAIN + " Of equal lows the latest counts. " + CUMULATIVE,
    ),
    series(
        "hhv_v",
        "F <- input:F periods:U",
        "Highest value of a window whose length is given per bar.",
        PLAIN + " " + VARIABLE,
    ),
    series(
        "llv_v",
        "F <- input:F periods:U",
        "Lowest value of a window whose length is given per bar.",
        PLAIN + " " + VARIABLE,
    ),
    series(
        "hhvbars_v",
        "F <- input:F periods:U",
        "Bars since the highest value of a window whose length is given per bar.",
        PLAIN + " " + VARIABLE,
    ),
    series(
        "llvbars_v",
        "F <- input:F periods:U",
        "Bars since the lowest value of a window whose length is given per bar.",
        PLAIN + " " + VARIABLE,
    ),
    series(
        "min_max_diff",
        "F <- input:F periods:u",
        "Range (highest minus lowest) of a moving window.",
        "Window as for `ma`, always in plain mode (skipna has no effect). periods=0 gives NaN.",
    ),
    series(
        "max_drawdown",
        "F <- input:F periods:u",
        "Deepest fall from a running peak within a moving window, as a fraction (<= 0).",
        "A NaN in the window gives NaN; skipna=True passes over NaN bars. strict=True needs `periods` bars from `start`.",
    ),
    # dispersion and moments
    series("var", "F <- input:F periods:u", "Sample variance of a moving window.", FULL),
    series(
        "stddev", "F <- input:F periods:u", "Sample standard deviation of a moving window.", FULL
    ),
    series(
        "zscore",
        "F <- input:F periods:u",
        "Z-score of the current value against its window's mean and sample deviation.",
        FULL + " A window of equal values gives 0.",
    ),
    series(
        "skewness",
        "F <- input:F periods:u",
        "Bias-corrected sample skewness of a moving window.",
        FULL,
    ),
    series(
        "kurtosis",
        "F <- input:F periods:u",
        "Bias-corrected sample excess kurtosis of a moving window.",
        FULL,
    ),
    series(
        "moment",
        "F <- input:F periods:u k:u",
        "k-th central moment (population normalisation) of a moving window.",
        FULL,
    ),
    # order statistics
    series(
        "quantile",
        "F <- input:F periods:u q:f",
        "Linearly interpolated q-quantile of a moving window's valid values.",
        "NaN values in the window are left out; strict=True needs a full window. skipna has no effect.",
    ),
    series(
        "rank",
        "F <- input:F periods:u",
        "Rank (1 = smallest) of the current value within its moving window.",
        "Equal values share the lowest rank; NaNs in the window rank below every number; a NaN gets the window's fill count. The window never reaches before `start`; strict=True leaves the first periods-1 bars NaN. skipna has no effect.",
    ),
    series(
        "entropy",
        "F <- input:F periods:u bins:u",
        "Shannon entropy of a moving window's values in `bins` equal-width bins.",
        "NaN values in the window are left out; strict=True needs a full window. skipna has no effect.",
    ),
    # regression
    series(
        "slope",
        "F <- input:F periods:u",
        "Least-squares slope of a moving window on the bar index.",
        FULL,
    ),
    series(
        "intercept",
        "F <- input:F periods:u",
        "Least-squares intercept of a moving window on the bar index.",
        FULL,
    ),
    series(
        "corr", "F <- input:F periods:u", "Correlation of a moving window with the bar index.", FULL
    ),
    series(
        "cov",
        "F <- x:F y:F periods:u",
        "Sample covariance of two series over a moving window.",
        FULL + " A pair counts only when both values are valid.",
    ),
    series(
        "corr2",
        "F <- x:F y:F periods:u",
        "Pearson correlation of two series over a moving window.",
        FULL + " A pair counts only when both values are valid.",
    ),
    series(
        "regbeta",
        "F <- y:F x:F periods:u",
        "Least-squares slope of y on x over a moving window.",
        FULL + " A pair counts only when both values are valid.",
    ),
    series(
        "regresi",
        "F <- y:F x:F periods:u",
        "Residual of the current y from the window's least-squares line on x.",
        FULL + " A pair counts only when both values are valid.",
    ),
    series(
        "alpha",
        "F <- input:F benchmark:F periods:u",
        "Rolling Jensen's alpha (intercept) of returns against benchmark returns.",
        "Window of `periods` (>= 2) bars; partial windows of 2 or more bars at the series start give values (strict=True: full windows only); skipna=True gathers the last `periods` valid pairs.",
    ),
    series(
        "beta",
        "F <- input:F benchmark:F periods:u",
        "Rolling beta (slope) of returns against benchmark returns.",
        "Window of `periods` (>= 2) bars; partial windows of 2 or more bars at the series start give values (strict=True: full windows only); skipna=True gathers the last `periods` valid pairs.",
    ),
    series(
        "sharpe",
        "F <- input:F periods:u",
        "Rolling Sharpe ratio: the window's mean over its population deviation.",
        "Window of `periods` (>= 2) bars; partial windows of 2 or more bars at the series start give values (strict=True: full windows only); skipna=True gathers the last `periods` valid values.",
    ),
    # cross-section
    cross(
        "cc_rank",
        "F <- input:F",
        "Percentage rank of each series among all series at each time index, in (0, 1].",
        CROSS + " " + TIES,
    ),
    cross(
        "cc_zscore",
        "F <- input:F",
        "Z-score of each series against the mean and sample deviation of all series at each time index.",
        CROSS + " NaN values do not count; fewer than two numbers give NaN.",
    ),
    cross(
        "bins",
        "F <- input:F bins:u",
        "Bin number (0 ... bins-1) of each series when the series are cut into equally populated bins at each time index.",
        CROSS + " Equal values share a bin; NaN values get NaN and take the lowest positions.",
    ),
    cross(
        "group_rank",
        "F <- category:F input:F",
        "Percentage rank of each series within its category at each time index.",
        CROSS + " " + TIES + " A category of one member gives 0.5.",
    ),
    cross(
        "group_zscore",
        "F <- category:F input:F",
        "Z-score of each series within its category at each time index.",
        CROSS + " A category of one member gives NaN.",
    ),
    cross(
        "neutralize",
        "F <- category:F input:F",
        "Rank in [0, 1] of each series' value minus its category's mean, across all series at each time index.",
        CROSS + " NaN values or categories give NaN and do not count.",
    ),
    # crossing signals (float64)
    series(
        "cross",
        "B <- a:F b:F",
        "True where a crosses b upwards: a[i-1] < b[i-1] and a[i] >= b[i].",
        "skipna=True compares with the last bar where both are valid. Computed in float64.",
    ),
    series(
        "rcross",
        "B <- a:F b:F",
        "True where a crosses b downwards: a[i-1] > b[i-1] and a[i] <= b[i].",
        "skipna=True compares with the last bar where both are valid. Computed in float64.",
    ),
    series(
        "longcross",
        "B <- a:F b:F n:u",
        "True where a crosses b upwards after at least `n` bars below it.",
        "A NaN pair resets the count (skipna=True: it is passed over). Computed in float64.",
    ),
    series(
        "rlongcross",
        "B <- a:F b:F n:u",
        "True where a crosses b downwards after at least `n` bars above it.",
        "A NaN pair resets the count (skipna=True: it is passed over). Computed in float64.",
    ),
    # condition state
    series(
        "barslast",
        "F <- input:B",
        "Bars since the condition was last true (0 on a true bar).",
        "NaN until the first true bar at or after `start`.",
    ),
    series(
        "barssince",
        "F <- input:B",
        "Bars since the condition was first true.",
        "NaN until the first true bar at or after `start`.",
    ),
    series(
        "last",
        "F <- condition:B",
        "Length of the run of true conditions ending at each bar.",
        "0 on a false bar.",
    ),
    series(
        "all",
        "B <- condition:B periods:u",
        "True where the condition held at every bar of a moving window.",
        "Warm-up bars test their shorter window (strict=True: false). " + CUMULATIVE,
    ),
    series(
        "any",
        "B <- condition:B periods:u",
        "True where the condition held at some bar of a moving window.",
        "Warm-up bars test their shorter window (strict=True: false). " + CUMULATIVE,
    ),
    series(
        "filter",
        "B <- condition:B periods:u",
        "The condition with the `periods` bars after each passed signal suppressed.",
        "periods=0: only the first true bar passes.",
    ),
    series(
        "backset",
        "B <- condition:B periods:u",
        "True on each true bar and the periods-1 bars before it.",
        "periods=0 gives false everywhere.",
    ),
    # sums and counts
    series("sum", "F <- input:F periods:u", "Sum of a moving window.", PLAIN + " " + CUMULATIVE),
    series(
        "sumif",
        "F <- input:F condition:B periods:u",
        "Sum of the values of a moving window whose condition is true.",
        PLAIN + " Only bars whose condition is true take part. " + CUMULATIVE,
    ),
    series(
        "sumbars",
        "F <- input:F amount:f",
        "Bars one must go back for the sum to reach `amount`.",
        "A NaN on the way gives NaN (skipna=True: passed over, not counted); never reaching it gives NaN.",
    ),
    series(
        "count",
        "F <- input:B periods:u",
        "Number of true conditions in a moving window.",
        "Warm-up bars count their shorter window (strict=True: NaN). " + CUMULATIVE,
    ),
    series(
        "count_v",
        "F <- input:B periods:U",
        "Number of true conditions in a window whose length is given per bar.",
        "periods[i]=0 counts from the series start. " + VARIABLE,
    ),
    series(
        "count_nans",
        "F <- input:F periods:u",
        "Number of NaN values in a moving window.",
        "Warm-up bars count their shorter window (strict=True: NaN).",
    ),
    # shifts and fills
    series(
        "ref",
        "F <- input:F periods:u",
        "The value `periods` bars earlier.",
        "The first `periods` bars take the series' first value (strict=True: NaN); skipna=True counts valid values only.",
    ),
    series(
        "ref_v",
        "F <- input:F periods:U",
        "The value periods[i] bars earlier.",
        "As `ref`, with the shift given per bar. " + VARIABLE,
    ),
    series(
        "backfill",
        "F <- input:F",
        "Carries the last valid value forward over NaN gaps.",
        "Leading NaNs stay NaN.",
    ),
    # element-wise and scans
    elementwise("abs", "F <- input:F", "Absolute value.", "NaN stays NaN."),
    elementwise(
        "min",
        "F <- a:F b:F",
        "Element-wise minimum; equal values take b.",
        "A NaN gives NaN; skipna=True takes the valid one.",
    ),
    elementwise(
        "max",
        "F <- a:F b:F",
        "Element-wise maximum; equal values take b.",
        "A NaN gives NaN; skipna=True takes the valid one.",
    ),
    elementwise(
        "where",
        "F <- condition:B a:F b:F",
        "a where the condition is true, else b.",
        "Values are copied as they are, NaN included.",
    ),
    series(
        "scan_add",
        "F <- input:F condition:B",
        "Running total of the values whose condition is true.",
        "Starts at 0 at `start` in every series; NaN values are left out.",
    ),
    series(
        "scan_mul",
        "F <- input:F condition:B",
        "Running product of the values whose condition is true.",
        "Starts at 1 at `start` in every series; NaN values are left out.",
    ),
    # adjustment and returns
    series(
        "fw_split",
        "F <- price:F dividend:F transfer_shares:F right_shares:F right_price:F",
        "Forward split and dividend adjustment of a price series.",
        "Every price before an event is brought to the basis after it; NaN prices stay NaN.",
    ),
    series(
        "bw_split",
        "F <- price:F dividend:F transfer_shares:F right_shares:F right_price:F",
        "Backward split and dividend adjustment of a price series.",
        "Every price from an event on is brought to the basis before it; NaN prices stay NaN.",
    ),
    series(
        "fw_split_factor",
        "F <- price:F dividend:F transfer_shares:F right_shares:F right_price:F",
        "Cumulative forward adjustment factors.",
        "1 at the last bar; the product of the event ratios after each bar.",
    ),
    series(
        "bw_split_factor",
        "F <- price:F dividend:F transfer_shares:F right_shares:F right_price:F",
        "Cumulative backward adjustment factors.",
        "1 at the first bar; the product of the inverse event ratios up to each bar.",
    ),
    series(
        "fret",
        "F <- open:F close:F is_calc:F delay:u periods:u",
        "Future return: entered at the open `delay` bars later, left at the close periods-1 bars after entry.",
        "Looks forward: the last delay+periods-1 bars are NaN; bars whose is_calc at entry is 0 or NaN are NaN.",
    ),
]
