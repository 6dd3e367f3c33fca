// Simple, exponential and linear-weighted averages.

#include "algo/algo.hpp"
#include "binding/rows.hpp"

namespace binding {

using namespace algo;

// Lists the twelve average functions. Each row gives the function's name, its parameter list, its
// binding pattern, and its double and float kernels, with the docstring as the call's argument.
std::span<const RowRef> average_rows()
{
    // The array is static and constant, so the returned span stays valid for the whole process.
    // `all_rows` sorts the rows by name, so the order here does not decide the order in which the
    // functions are registered. `dma_v` uses `two_input` where the other `_v` rows use
    // `period_array`, so its error for mismatched arrays is plain "invalid input", without the
    // expected types.
    static constexpr RowRef rows[] = {
        row<"ma", "r, input, periods", one_input, ta_ma<double>, ta_ma<float>>(
            "Simple Moving Average, also known as arithmetic moving average"),
        row<"ma_v", "r, input, periods", period_array, ta_ma_v<double>, ta_ma_v<float>>(
            "Simple Moving Average with variable periods"),
        row<"product", "r, input, periods", one_input, ta_product<double>, ta_product<float>>(
            "Calculate product of values in preceding `periods` window"),

        row<"dma", "r, input, weight", one_input, ta_dma<double>, ta_dma<float>>(
            "Exponential Moving Average"),
        row<"dma_v", "r, input, weight", two_input, ta_dma_v<double>, ta_dma_v<float>>(
            "Exponential Moving Average with variable weight"),
        row<"ema", "r, input, periods", one_input, ta_ema<double>, ta_ema<float>>(
            "Exponential Moving Average (variant of EMA)\n\n"
            "alpha = 2 / (n + 1)\n\n"
            "https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average\n"),
        row<"ema_v", "r, input, periods", period_array, ta_ema_v<double>, ta_ema_v<float>>(
            "Exponential Moving Average with variable periods"),
        row<"lwma", "r, input, periods", one_input, ta_lwma<double>, ta_lwma<float>>(
            "Linear Weighted Moving Average"),
        row<"lwma_v", "r, input, periods", period_array, ta_lwma_v<double>, ta_lwma_v<float>>(
            "Linear Weighted Moving Average with variable periods"),
        row<"sma", "r, input, n, m", one_input, ta_sma<double>, ta_sma<float>>(
            "Exponential Moving Average (variant of well-known EMA) weight = m / n"),
        row<"sma_v", "r, input, ns, m", period_array, ta_sma_v<double>, ta_sma_v<float>>(
            "Exponential Moving Average (variant of well-known EMA) weight = m / n with variable "
            "periods"),
        row<"weighted_delay", "r, input, periods", one_input, ta_weighted_delay<double>,
            ta_weighted_delay<float>>("Calculate weighted delay (exponentially weighted lag)"),
    };
    // The span covers the whole array, and through `families` each row here reaches both modules.
    return rows;
}

}  // namespace binding
