// Window extremes, range and drawdown.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Returns the window-extreme family's ten rows, arranged as fixed-window rows each followed by its
// `_v` partner, then drawdown and range.
std::span<const RowRef> extreme_rows()
{
    // Each `_v` row shares its parameter string with its fixed partner and differs only in entry
    // and pattern, period_array instead of one_input. Since the names match, "r, input, periods"
    // counts 3 for both, so both entries take three parameters; which of them are arrays comes
    // from the entries' span types, not from the names.
    static constexpr RowRef rows[] = {
        row<"hhv", "r, input, periods", one_input, ta_hhv<double>, ta_hhv<float>>(
            "Find highest value in a preceding `periods` window"),
        row<"hhv_v", "r, input, periods", period_array, ta_hhv_v<double>, ta_hhv_v<float>>(
            "Find highest value in a preceding variable `periods` window"),
        row<"hhvbars", "r, input, periods", one_input, ta_hhvbars<double>, ta_hhvbars<float>>(
            "The number of periods that have passed since the array reached its `periods` period "
            "high"),
        row<"hhvbars_v", "r, input, periods", period_array, ta_hhvbars_v<double>,
            ta_hhvbars_v<float>>(
            "The number of periods that have passed since the array reached its variable `periods` "
            "period high"),
        row<"llv", "r, input, periods", one_input, ta_llv<double>, ta_llv<float>>(
            "Find lowest value in a preceding `periods` window"),
        row<"llv_v", "r, input, periods", period_array, ta_llv_v<double>, ta_llv_v<float>>(
            "Find lowest value in a preceding variable `periods` window"),
        row<"llvbars", "r, input, periods", one_input, ta_llvbars<double>, ta_llvbars<float>>(
            "The number of periods that have passed since the array reached its periods period "
            "low"),
        row<"llvbars_v", "r, input, periods", period_array, ta_llvbars_v<double>,
            ta_llvbars_v<float>>(
            "The number of periods that have passed since the array reached its variable `periods` "
            "period low"),
        row<"max_drawdown", "r, input, periods", one_input, ta_max_drawdown<double>,
            ta_max_drawdown<float>>("Rolling Maximum Drawdown."),
        row<"min_max_diff", "r, input, periods", one_input, ta_min_max_diff<double>,
            ta_min_max_diff<float>>(
            "Calculate rolling min-max difference (range) over a moving window"),
    };
    // Both forms of every row here must agree on parameter count, array count and scalar kinds, or
    // forms_agree stops the build.
    return rows;
}

}  // namespace binding
