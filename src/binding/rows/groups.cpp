// Category-group statistics.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

std::span<const RowRef> group_rows()
{
    return {};
}

}  // namespace binding
