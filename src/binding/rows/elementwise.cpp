// Element-wise operations and scans; split and dividend adjustment; future return.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

std::span<const RowRef> elementwise_rows()
{
    return {};
}

}  // namespace binding
