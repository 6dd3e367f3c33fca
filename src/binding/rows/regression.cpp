// Regression on time, two-series statistics and return measures.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

std::span<const RowRef> regression_rows()
{
    return {};
}

}  // namespace binding
