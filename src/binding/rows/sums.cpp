// Window sums and counts; shifts and fills.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Returns nine rows: six window sums and counts, then two shifts and a fill.
std::span<const RowRef> sum_rows()
{
    // sumif puts condition before periods, and count_v uses period_array_bool rather than the
    // period_array of ref_v; the parameter string only names positions, so the entry's span
    // element types decide each array's required dtype through dtype_of.
    static constexpr RowRef rows[] = {
        row<"sum", "r, input, periods", one_input, ta_sum<double>, ta_sum<float>>(
            "Calculate sum of values in preceding `periods` window"),
        row<"sumif", "r, input, condition, periods", conditional, ta_sumif<double>,
            ta_sumif<float>>(
            "Calculate sum of values in preceding `periods` window where `condition` is true"),
        row<"sumbars", "r, input, amount", one_input, ta_sumbars<double>, ta_sumbars<float>>(
            "Calculate number of periods (bars) backwards until the sum of values is greater "
            "than or equal to `amount`"),
        row<"count", "r, input, periods", one_input, ta_count<double>, ta_count<float>>(
            "Calculate number of periods where condition is true in passed `periods` window"),
        row<"count_v", "r, input, periods", period_array_bool, ta_count_v<double>,
            ta_count_v<float>>(
            "Calculate number of periods where condition is true in passed variable `periods` "
            "window"),
        row<"count_nans", "r, input, periods", one_input, ta_count_nans<double>,
            ta_count_nans<float>>("Count number of NaN values in a rolling window"),

        row<"ref", "r, input, periods", one_input, ta_ref<double>, ta_ref<float>>(
            "Right shift input array by `periods`, r[i] = input[i - periods]"),
        row<"ref_v", "r, input, periods", period_array, ta_ref_v<double>, ta_ref_v<float>>(
            "Right shift input array by variable `periods`, r[i] = input[i - periods[i]]"),
        row<"backfill", "r, input", one_input, ta_backfill<double>, ta_backfill<float>>(
            "Forward-fill NaN values with the last valid observation"),
    };
    // Each row's Function is a static constexpr member of its Row instantiation, so the RowRef
    // pointers stored here stay valid after this returns.
    return rows;
}

}  // namespace binding
