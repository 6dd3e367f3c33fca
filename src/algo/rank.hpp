#pragma once

#include <cstdint>

#include "algo/context.hpp"
#include "algo/types.hpp"

namespace algo {

// The window rank of one series (the cross-sectional rank runs it on a panel of one group).
template <class T>
void rank_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t periods);

}  // namespace algo
