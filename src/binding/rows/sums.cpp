// Window sums and counts; shifts and fills.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

std::span<const RowRef> sum_rows()
{
    return {};
}

}  // namespace binding
