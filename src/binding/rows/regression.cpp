// Regression on time, two-series statistics and return measures.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Returns the regression family's ten rows.
std::span<const RowRef> regression_rows()
{
    // Names bind by position, so order matters: cov and corr2 take x then y, while regbeta and
    // regresi take y then x, matching each entry's argument order. corr names a single input under
    // one_input, unlike corr2's two-series form.
    static constexpr RowRef rows[] = {
        row<"slope", "r, input, periods", one_input, ta_slope<double>, ta_slope<float>>(
            "Linear Regression Slope"),
        row<"intercept", "r, input, periods", one_input, ta_intercept<double>, ta_intercept<float>>(
            "Linear Regression Intercept"),
        row<"corr", "r, input, periods", one_input, ta_corr<double>, ta_corr<float>>(
            "Time Series Correlation in moving window on self"),
        row<"cov", "r, x, y, periods", two_input, ta_cov<double>, ta_cov<float>>(
            "Calculate Covariance over a moving window"),
        row<"corr2", "r, x, y, periods", two_input, ta_corr2<double>, ta_corr2<float>>(
            "Calculate two series correlation over a moving window"),
        row<"regbeta", "r, y, x, periods", two_input, ta_regbeta<double>, ta_regbeta<float>>(
            "Calculate Regression Coefficient (Beta) of Y on X over a moving window"),
        row<"regresi", "r, y, x, periods", two_input, ta_regresi<double>, ta_regresi<float>>(
            "Calculate Regression Residual of Y on X over a moving window"),
        row<"alpha", "r, input, benchmark, periods", two_input, ta_alpha<double>, ta_alpha<float>>(
            "Rolling Jensen's Alpha of asset returns against benchmark returns."),
        row<"beta", "r, input, benchmark, periods", two_input, ta_beta<double>, ta_beta<float>>(
            "Rolling Beta coefficient of asset returns against benchmark returns."),
        row<"sharpe", "r, input, periods", one_input, ta_sharpe<double>, ta_sharpe<float>>(
            "Rolling Sharpe Ratio of returns."),
    };
    // Each entry's scalar parameters become ScalarKind unsigned64 or float64 at compile time, so a
    // periods parameter's kind is fixed by the entry, not by this row.
    return rows;
}

}  // namespace binding
