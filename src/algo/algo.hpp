/*
 * Declares the library's entry points, grouped by family, each returning Status. All but the
 * crossing and boolean-window functions are templates on T. Every call reads its Context: start()
 * and end() bound the computed positions, groups splits a flat array into series of
 * series_length(), skip_nan() and strict() set NaN and warm-up handling, and precise() asks for
 * the centred running sums. The _v forms swap a scalar window length for a span of them.
 */
#pragma once

// Every entry of the algorithm library. Each takes the context snapshot, the result span, the
// input spans and plain scalars, fills the result and returns nothing or an Error. T is double
// or float.

#include <cstdint>

#include "algo/context.hpp"
#include "algo/error.hpp"
#include "algo/types.hpp"

namespace algo {

// Moving average and product
template <class T>
Status ta_ma(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
// The _v forms take In<std::uint64_t> where the fixed forms take one std::uint64_t. Each position
// can therefore carry its own window length, read from the span element that matches it.
template <class T>
Status ta_ma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);
template <class T>
Status ta_product(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Window statistics: variance, deviation, z-score, higher moments
template <class T>
Status ta_kurtosis(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
// periods and k are both std::uint64_t, so passing them in the wrong order still compiles and
// silently changes the result.
template <class T>
Status ta_moment(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods, std::uint64_t k);
template <class T>
Status ta_skewness(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_stddev(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_var(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_zscore(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Exponential and linear-weighted averages
template <class T>
Status ta_dma(const Context& ctx, Out<T> r, In<T> input, double weight);
// Unlike the other _v forms, the weight span is In<T> rather than unsigned. This matches ta_dma's
// scalar weight being a double and not a count.
template <class T>
Status ta_dma_v(const Context& ctx, Out<T> r, In<T> input, In<T> weight);
template <class T>
Status ta_ema(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_ema_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);
template <class T>
Status ta_lwma(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_lwma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);
// n and m are both std::uint64_t, so swapping them compiles without warning.
template <class T>
Status ta_sma(const Context& ctx, Out<T> r, In<T> input, std::uint64_t n, std::uint64_t m);
// Only n becomes a per-position span here; m stays one scalar for the whole call.
template <class T>
Status ta_sma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> ns, std::uint64_t m);
template <class T>
Status ta_weighted_delay(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Window quantile, rank and entropy; cross-sectional rank, z-score and bins
template <class T>
Status ta_bins(const Context& ctx, Out<T> r, In<T> input, std::uint64_t bins);
// ta_cc_rank and ta_cc_zscore take no scalar at all, only the context and one input span.
template <class T>
Status ta_cc_rank(const Context& ctx, Out<T> r, In<T> input);
template <class T>
Status ta_cc_zscore(const Context& ctx, Out<T> r, In<T> input);
// periods and bins are both unsigned and adjacent, so their order must be kept by the caller.
template <class T>
Status ta_entropy(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods,
                  std::uint64_t bins);
// q is a double whatever T is, so float instantiations still take a double quantile.
template <class T>
Status ta_quantile(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods, double q);
template <class T>
Status ta_rank(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Window extremes, range and drawdown
template <class T>
Status ta_hhv(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_hhv_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);
template <class T>
Status ta_hhvbars(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_hhvbars_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);
template <class T>
Status ta_llv(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_llv_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);
template <class T>
Status ta_llvbars(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_llvbars_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);
template <class T>
Status ta_max_drawdown(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_min_max_diff(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Regression on time
template <class T>
Status ta_corr(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_intercept(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_slope(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Two-series statistics
template <class T>
Status ta_corr2(const Context& ctx, Out<T> r, In<T> x, In<T> y, std::uint64_t periods);
template <class T>
Status ta_cov(const Context& ctx, Out<T> r, In<T> x, In<T> y, std::uint64_t periods);
// ta_regbeta and ta_regresi take y before x, the reverse of ta_corr2 and ta_cov. Both parameters
// are In<T>, so a reversed call compiles.
template <class T>
Status ta_regbeta(const Context& ctx, Out<T> r, In<T> y, In<T> x, std::uint64_t periods);
template <class T>
Status ta_regresi(const Context& ctx, Out<T> r, In<T> y, In<T> x, std::uint64_t periods);

// Return performance measures
template <class T>
Status ta_alpha(const Context& ctx, Out<T> r, In<T> input, In<T> benchmark, std::uint64_t periods);
// The benchmark comes second, after the series being measured. Both spans share the element type
// T.
template <class T>
Status ta_beta(const Context& ctx, Out<T> r, In<T> input, In<T> benchmark, std::uint64_t periods);
template <class T>
Status ta_sharpe(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Category-group statistics
template <class T>
Status ta_group_rank(const Context& ctx, Out<T> r, In<T> category, In<T> input);
// The group functions take category first, as an In<T> of the same element type as the values,
// then the input.
template <class T>
Status ta_group_zscore(const Context& ctx, Out<T> r, In<T> category, In<T> input);
template <class T>
Status ta_neutralize(const Context& ctx, Out<T> r, In<T> category, In<T> input);

// Crossing signals (64-bit inputs only)
Status ta_cross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b);
// The crossing functions are not templates: their inputs are fixed to double spans and their
// result is Bool.
Status ta_rcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b);
Status ta_longcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b, std::uint64_t n);
// Like ta_longcross, this adds an unsigned n after the two double spans.
Status ta_rlongcross(const Context& ctx, Out<Bool> r, In<double> a, In<double> b, std::uint64_t n);

// Condition state
template <class T>
Status ta_barslast(const Context& ctx, Out<T> r, In<Bool> input);
// The input is a Bool span, yet the result has element type T, so the output is numeric.
template <class T>
Status ta_barssince(const Context& ctx, Out<T> r, In<Bool> input);
template <class T>
Status ta_last(const Context& ctx, Out<T> r, In<Bool> condition);
// ta_all through ta_backset are not templates: a Bool condition goes in and a Bool result comes
// out, with one window length.
Status ta_all(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods);
Status ta_any(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods);
Status ta_filter(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods);
Status ta_backset(const Context& ctx, Out<Bool> r, In<Bool> condition, std::uint64_t periods);

// Window sums and counts
template <class T>
Status ta_count(const Context& ctx, Out<T> r, In<Bool> input, std::uint64_t periods);
// ta_count_nans reads In<T>, while ta_count and ta_count_v read In<Bool>.
template <class T>
Status ta_count_nans(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_count_v(const Context& ctx, Out<T> r, In<Bool> input, In<std::uint64_t> periods);
template <class T>
Status ta_sum(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
// amount is a double, not a window length, even though the sibling window functions take unsigned
// periods.
template <class T>
Status ta_sumbars(const Context& ctx, Out<T> r, In<T> input, double amount);
// The values come before the Bool condition, and the window length is last.
template <class T>
Status ta_sumif(const Context& ctx, Out<T> r, In<T> input, In<Bool> condition,
                std::uint64_t periods);

// Shifts and fills
template <class T>
Status ta_backfill(const Context& ctx, Out<T> r, In<T> input);
// ta_ref and ta_ref_v pair a fixed and a per-position unsigned shift, like the other _v pairs.
template <class T>
Status ta_ref(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
template <class T>
Status ta_ref_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);

// Element-wise operations and scans
template <class T>
Status ta_abs(const Context& ctx, Out<T> r, In<T> input);
template <class T>
Status ta_max(const Context& ctx, Out<T> r, In<T> a, In<T> b);
template <class T>
Status ta_min(const Context& ctx, Out<T> r, In<T> a, In<T> b);
// ta_scan_add and ta_scan_mul pair each value span with a Bool condition span of the same layout.
template <class T>
Status ta_scan_add(const Context& ctx, Out<T> r, In<T> input, In<Bool> condition);
template <class T>
Status ta_scan_mul(const Context& ctx, Out<T> r, In<T> input, In<Bool> condition);
// The condition comes first here, then the two value spans a and b, unlike ta_sumif where it
// follows the values.
template <class T>
Status ta_where(const Context& ctx, Out<T> r, In<Bool> condition, In<T> a, In<T> b);

// Split and dividend adjustment; future return (panels of equal series only)
template <class T>
Status ta_bw_split(const Context& ctx, Out<T> r, In<T> price, In<T> dividend, In<T> transfer_shares,
                   In<T> right_shares, In<T> right_price);
// All four split functions take the same five spans in the same order: price, dividend,
// transfer_shares, right_shares, right_price.
template <class T>
Status ta_bw_split_factor(const Context& ctx, Out<T> r, In<T> price, In<T> dividend,
                          In<T> transfer_shares, In<T> right_shares, In<T> right_price);
template <class T>
Status ta_fw_split(const Context& ctx, Out<T> r, In<T> price, In<T> dividend, In<T> transfer_shares,
                   In<T> right_shares, In<T> right_price);
template <class T>
Status ta_fw_split_factor(const Context& ctx, Out<T> r, In<T> price, In<T> dividend,
                          In<T> transfer_shares, In<T> right_shares, In<T> right_price);
// is_calc is an In<T>, not an In<Bool>. delay and periods are both unsigned, so their order must
// be kept.
template <class T>
Status ta_fret(const Context& ctx, Out<T> r, In<T> open, In<T> close, In<T> is_calc,
               std::uint64_t delay, std::uint64_t periods);

}  // namespace algo
