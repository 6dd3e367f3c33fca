// Category-group statistics.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Returns the three category-group rows.
std::span<const RowRef> group_rows()
{
    // All three take "r, category, input" under two_input; names bind by position, so each entry
    // takes category before input, and r must be its first array and the only one not const.
    static constexpr RowRef rows[] = {
        row<"group_rank", "r, category, input", two_input, ta_group_rank<double>,
            ta_group_rank<float>>(
            "Calculate rank percentage within each category group at each time step"),
        row<"group_zscore", "r, category, input", two_input, ta_group_zscore<double>,
            ta_group_zscore<float>>(
            "Calculate Z-Score within each category group at each time step"),
        row<"neutralize", "r, category, input", two_input, ta_neutralize<double>,
            ta_neutralize<float>>(
            "Neutralize the effect of a categorical variable on a numeric variable"),
    };
    return rows;
}

}  // namespace binding
