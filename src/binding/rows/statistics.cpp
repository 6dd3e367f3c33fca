// Window variance, deviation, z-score and higher moments.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Returns the six moment-based rows.
std::span<const RowRef> statistic_rows()
{
    // moment adds k after periods, so ta_moment takes four parameters; like every scalar, k must
    // be an unsigned 64-bit integer or a double, and scalar_as reads it from the union's u or f
    // member accordingly.
    static constexpr RowRef rows[] = {
        row<"kurtosis", "r, input, periods", one_input, ta_kurtosis<double>, ta_kurtosis<float>>(
            "Calculate rolling sample excess Kurtosis over a moving window"),
        row<"moment", "r, input, periods, k", one_input, ta_moment<double>, ta_moment<float>>(
            "Calculate rolling k-th central moment over a moving window"),
        row<"skewness", "r, input, periods", one_input, ta_skewness<double>, ta_skewness<float>>(
            "Calculate rolling sample Skewness over a moving window"),
        row<"stddev", "r, input, periods", one_input, ta_stddev<double>, ta_stddev<float>>(
            "Calculate Standard Deviation over a moving window"),
        row<"var", "r, input, periods", one_input, ta_var<double>, ta_var<float>>(
            "Calculate Variance over a moving window"),
        row<"zscore", "r, input, periods", one_input, ta_zscore<double>, ta_zscore<float>>(
            "Calculate rolling Z-Score over a moving window"),
    };
    // The span covers exactly the six initializers; its extent is taken from the array.
    return rows;
}

}  // namespace binding
