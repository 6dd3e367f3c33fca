// Window quantile, rank and entropy.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Returns the three order-statistic rows.
std::span<const RowRef> order_statistic_rows()
{
    // entropy and quantile name four parameters, so their entries take four; at most two may be
    // scalars, placed after the arrays, each an unsigned 64-bit integer or a double.
    static constexpr RowRef rows[] = {
        row<"entropy", "r, input, periods, bins", one_input, ta_entropy<double>, ta_entropy<float>>(
            "Calculate rolling Shannon entropy over a moving window"),
        row<"quantile", "r, input, periods, q", one_input, ta_quantile<double>, ta_quantile<float>>(
            "Calculate rolling quantile over a moving window"),
        row<"rank", "r, input, periods", one_input, ta_rank<double>, ta_rank<float>>(
            "Calculate rank in a sliding window with size `periods`"),
    };
    return rows;
}

}  // namespace binding
