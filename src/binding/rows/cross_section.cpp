// Cross-sectional rank, z-score and bins.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Hands out the cross-sectional table as a span over static storage, valid for the whole program;
// it holds three rows.
std::span<const RowRef> cross_section_rows()
{
    // "r, input, bins" has two commas, so count_names gives 3, and the row compiles only if
    // ta_bins takes three parameters after the context.
    static constexpr RowRef rows[] = {
        row<"bins", "r, input, bins", one_input, ta_bins<double>, ta_bins<float>>(
            "Discretize the input into n bins, the ctx.groups() is the number of groups"),
        row<"cc_rank", "r, input", one_input, ta_cc_rank<double>, ta_cc_rank<float>>(
            "Calculate rank percentage cross group dimension, the ctx.groups() is the number of "
            "groups"),
        row<"cc_zscore", "r, input", one_input, ta_cc_zscore<double>, ta_cc_zscore<float>>(
            "Calculate cross-sectional Z-Score across groups at each time step"),
    };
    return rows;
}

}  // namespace binding
