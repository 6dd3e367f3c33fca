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
template <class T>
Status ta_ma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> periods);
template <class T>
Status ta_product(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Window statistics: variance, deviation, z-score, higher moments
template <class T>
Status ta_kurtosis(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);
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
template <class T>
Status ta_sma(const Context& ctx, Out<T> r, In<T> input, std::uint64_t n, std::uint64_t m);
template <class T>
Status ta_sma_v(const Context& ctx, Out<T> r, In<T> input, In<std::uint64_t> ns, std::uint64_t m);
template <class T>
Status ta_weighted_delay(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods);

// Window quantile, rank and entropy; cross-sectional rank, z-score and bins
template <class T>
Status ta_bins(const Context& ctx, Out<T> r, In<T> input, std::uint64_t bins);
template <class T>
Status ta_cc_rank(const Context& ctx, Out<T> r, In<T> input);
template <class T>
Status ta_cc_zscore(const Context& ctx, Out<T> r, In<T> input);
template <class T>
Status ta_entropy(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods,
                  std::uint64_t bins);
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

}  // namespace algo
