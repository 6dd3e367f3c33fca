// Crossing signals and condition state.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Returns the signal family's eleven rows.
std::span<const RowRef> signal_rows()
{
    // The crossing and boolean rows pass a single entry and leave Entry32 as nullptr: two_forms is
    // false, form_count is 1 and the second Form stays empty with a null invoke, so these
    // functions accept only the dtypes of their one entry. barslast, barssince and last instead
    // pass both a double and a float entry.
    static constexpr RowRef rows[] = {
        row<"cross", "r, a, b", crossing, ta_cross>(
            "For 2 arrays A and B, return true if A[i-1] < B[i-1] and A[i] >= B[i]"),
        row<"rcross", "r, a, b", crossing, ta_rcross>(
            "For 2 arrays A and B, return true if A[i-1] > B[i-1] and A[i] <= B[i]"),
        row<"longcross", "r, a, b, n", crossing, ta_longcross>(
            "For 2 arrays A and B, return true if previous N periods A < B, Current A >= B"),
        row<"rlongcross", "r, a, b, n", crossing, ta_rlongcross>(
            "For 2 arrays A and B, return true if previous N periods A > B, Current A <= B"),
        row<"barslast", "r, input", one_input, ta_barslast<double>, ta_barslast<float>>(
            "Calculate number of bars since last condition true"),
        row<"barssince", "r, input", one_input, ta_barssince<double>, ta_barssince<float>>(
            "Calculate number of bars since first condition true"),
        row<"last", "r, condition", one_input, ta_last<double>, ta_last<float>>(
            "Count consecutive periods where condition is true up to the current bar"),
        row<"all", "r, condition, periods", boolean, ta_all>(
            "Check if condition is always true within moving window of `periods` (or cumulative "
            "if `periods` is 0)"),
        row<"any", "r, condition, periods", boolean, ta_any>(
            "Check if condition is true at least once within moving window of `periods` (or "
            "cumulative if `periods` is 0)"),
        row<"filter", "r, condition, periods", boolean, ta_filter>(
            "Filter consecutive signals: once condition is true, set subsequent `periods` periods "
            "to false"),
        row<"backset", "r, condition, periods", boolean, ta_backset>(
            "If condition is true, set current position and previous `periods - 1` periods "
            "(total `periods` bars) to true"),
    };
    // For longcross, "r, a, b, n" counts four, so ta_longcross must take four parameters after the
    // context; if n is a scalar, it must be an unsigned 64-bit integer or a double.
    return rows;
}

}  // namespace binding
