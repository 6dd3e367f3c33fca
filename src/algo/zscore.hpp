#pragma once

// The per-series z-score kernel, shared by the time-series z-score and by the cross-sectional
// z-score, which falls back to it (with periods 0) when the panel has a single series.

#include <cstdint>

#include "algo/context.hpp"
#include "algo/types.hpp"

namespace algo {

// Fills r (one series) with the z-score of each value against its window of `periods` values,
// following the context's range and flags.
template <class T>
void zscore_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods);

extern template void zscore_series<double>(const Context&, Out<double>, In<double>, std::uint64_t);
extern template void zscore_series<float>(const Context&, Out<float>, In<float>, std::uint64_t);

}  // namespace algo
