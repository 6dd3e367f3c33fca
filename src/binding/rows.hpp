#pragma once

// The families of computing functions, each a list of rows in a file of its own under rows/.

#include <span>

#include "binding/table.hpp"

namespace binding {

using Family = std::span<const RowRef> (*)();

std::span<const RowRef> average_rows();
std::span<const RowRef> statistic_rows();
std::span<const RowRef> order_statistic_rows();
std::span<const RowRef> cross_section_rows();
std::span<const RowRef> extreme_rows();
std::span<const RowRef> regression_rows();
std::span<const RowRef> group_rows();
std::span<const RowRef> signal_rows();
std::span<const RowRef> sum_rows();
std::span<const RowRef> elementwise_rows();

inline constexpr Family families[] = {
    average_rows,    statistic_rows, order_statistic_rows, cross_section_rows, extreme_rows,
    regression_rows, group_rows,     signal_rows,          sum_rows,           elementwise_rows,
};

}  // namespace binding
