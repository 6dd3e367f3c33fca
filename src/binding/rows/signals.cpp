// Crossing signals and condition state.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

std::span<const RowRef> signal_rows()
{
    return {};
}

}  // namespace binding
