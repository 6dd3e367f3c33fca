// Element-wise operations and scans; split and dividend adjustment; future return.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Returns the element-wise family's eleven rows; the array is static, so the returned span never
// dangles.
std::span<const RowRef> elementwise_rows()
{
    // Every row here passes both a double and a float entry, so each Function gets two forms,
    // 64-bit first, and form_count 2. The split rows name six parameters, and each entry must take
    // exactly six, with all its spans ahead of at most two scalars. In every row, r must be the
    // first array and the only one that is not const, or result_first stops the build.
    static constexpr RowRef rows[] = {
        row<"abs", "r, input", one_input, ta_abs<double>, ta_abs<float>>(
            "Calculate absolute value of input elements"),
        row<"min", "r, a, b", two_input, ta_min<double>, ta_min<float>>(
            "Calculate element-wise minimum of two arrays"),
        row<"max", "r, a, b", two_input, ta_max<double>, ta_max<float>>(
            "Calculate element-wise maximum of two arrays"),
        row<"where", "r, condition, a, b", selection, ta_where<double>, ta_where<float>>(
            "Choose elements from a or b depending on condition"),
        row<"scan_add", "r, input, condition", conditional, ta_scan_add<double>,
            ta_scan_add<float>>(
            "Conditional cumulative add: r[t] = r[t-1] + (cond[t] ? input[t] : 0)"),
        row<"scan_mul", "r, input, condition", conditional, ta_scan_mul<double>,
            ta_scan_mul<float>>(
            "Conditional cumulative multiply: r[t] = r[t-1] * (cond[t] ? input[t] : 1)"),
        row<"fw_split", "r, price, dividend, transfer_shares, right_shares, right_price",
            single_form, ta_fw_split<double>, ta_fw_split<float>>(
            "Forward split and dividend adjustment"),
        row<"bw_split", "r, price, dividend, transfer_shares, right_shares, right_price",
            single_form, ta_bw_split<double>, ta_bw_split<float>>(
            "Backward split and dividend adjustment"),
        row<"fw_split_factor", "r, price, dividend, transfer_shares, right_shares, right_price",
            single_form, ta_fw_split_factor<double>, ta_fw_split_factor<float>>(
            "Forward split factor calculation"),
        row<"bw_split_factor", "r, price, dividend, transfer_shares, right_shares, right_price",
            single_form, ta_bw_split_factor<double>, ta_bw_split_factor<float>>(
            "Backward split factor calculation"),
        row<"fret", "r, open, close, is_calc, delay, periods", single_form, ta_fret<double>,
            ta_fret<float>>("Future Return"),
    };
    // The span's size is taken from the array's length, so adding a row to the initializer needs
    // no other change here.
    return rows;
}

}  // namespace binding
