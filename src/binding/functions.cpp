// The table of computing functions: one row each, with its parameters, docstring, binding
// pattern and library entries.

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "algo/algo.hpp"
#include "binding/module.hpp"
#include "binding/patterns.hpp"

namespace binding {

namespace {

using namespace algo;

const FunctionRow functions[] = {
    // Moving average and product
    row<"ma", "r, input, periods", one_input, ta_ma<double>, ta_ma<float>>(
        "Simple Moving Average, also known as arithmetic moving average"),
    row<"ma_v", "r, input, periods", period_array, ta_ma_v<double>, ta_ma_v<float>>(
        "Simple Moving Average with variable periods"),
    row<"product", "r, input, periods", one_input, ta_product<double>, ta_product<float>>(
        "Calculate product of values in preceding `periods` window"),

    // Window statistics: variance, deviation, z-score, higher moments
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

    // Exponential and linear-weighted averages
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

    // Window quantile, rank and entropy; cross-sectional rank, z-score and bins
    row<"bins", "r, input, bins", one_input, ta_bins<double>, ta_bins<float>>(
        "Discretize the input into n bins, the ctx.groups() is the number of groups"),
    row<"cc_rank", "r, input", one_input, ta_cc_rank<double>, ta_cc_rank<float>>(
        "Calculate rank percentage cross group dimension, the ctx.groups() is the number of "
        "groups"),
    row<"cc_zscore", "r, input", one_input, ta_cc_zscore<double>, ta_cc_zscore<float>>(
        "Calculate cross-sectional Z-Score across groups at each time step"),
    row<"entropy", "r, input, periods, bins", one_input, ta_entropy<double>, ta_entropy<float>>(
        "Calculate rolling Shannon entropy over a moving window"),
    row<"quantile", "r, input, periods, q", one_input, ta_quantile<double>, ta_quantile<float>>(
        "Calculate rolling quantile over a moving window"),
    row<"rank", "r, input, periods", one_input, ta_rank<double>, ta_rank<float>>(
        "Calculate rank in a sliding window with size `periods`"),

    // Window extremes, range and drawdown
    row<"hhv", "r, input, periods", one_input, ta_hhv<double>, ta_hhv<float>>(
        "Find highest value in a preceding `periods` window"),
    row<"hhv_v", "r, input, periods", period_array, ta_hhv_v<double>, ta_hhv_v<float>>(
        "Find highest value in a preceding variable `periods` window"),
    row<"hhvbars", "r, input, periods", one_input, ta_hhvbars<double>, ta_hhvbars<float>>(
        "The number of periods that have passed since the array reached its `periods` period high"),
    row<"hhvbars_v", "r, input, periods", period_array, ta_hhvbars_v<double>, ta_hhvbars_v<float>>(
        "The number of periods that have passed since the array reached its variable `periods` "
        "period high"),
    row<"llv", "r, input, periods", one_input, ta_llv<double>, ta_llv<float>>(
        "Find lowest value in a preceding `periods` window"),
    row<"llv_v", "r, input, periods", period_array, ta_llv_v<double>, ta_llv_v<float>>(
        "Find lowest value in a preceding variable `periods` window"),
    row<"llvbars", "r, input, periods", one_input, ta_llvbars<double>, ta_llvbars<float>>(
        "The number of periods that have passed since the array reached its periods period low"),
    row<"llvbars_v", "r, input, periods", period_array, ta_llvbars_v<double>, ta_llvbars_v<float>>(
        "The number of periods that have passed since the array reached its variable `periods` "
        "period low"),
    row<"max_drawdown", "r, input, periods", one_input, ta_max_drawdown<double>,
        ta_max_drawdown<float>>("Rolling Maximum Drawdown."),
    row<"min_max_diff", "r, input, periods", one_input, ta_min_max_diff<double>,
        ta_min_max_diff<float>>(
        "Calculate rolling min-max difference (range) over a moving window"),
};

// Method definitions must outlive the module; they are built once per process.
std::once_flag definitions_built;
std::deque<std::string> docstrings;
std::vector<PyMethodDef> definitions;

void build_definitions()
{
    std::vector<const FunctionRow*> rows;
    for (const FunctionRow& function : functions) rows.push_back(&function);
    std::sort(rows.begin(), rows.end(), [](const FunctionRow* a, const FunctionRow* b) {
        return std::string_view(a->name) < std::string_view(b->name);
    });
    for (const FunctionRow* row : rows) {
        const FunctionRow& function = *row;
        docstrings.push_back(std::string(function.name) + "(" + function.parameters + ")\n--\n\n" +
                             function.doc);
        definitions.push_back(
            {function.name,
             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function.function)),
             METH_FASTCALL | METH_KEYWORDS, docstrings.back().c_str()});
    }
}

bool add_function(PyObject* module, PyMethodDef* definition)
{
    PyRef name = PyRef::steal(PyModule_GetNameObject(module));
    if (!name) return false;
    PyRef function = PyRef::steal(PyCFunction_NewEx(definition, nullptr, name.get()));
    return function && PyModule_AddObjectRef(module, definition->ml_name, function.get()) == 0;
}

}  // namespace

bool register_functions(PyObject* module, PyMethodDef* set_ctx)
{
    std::call_once(definitions_built, build_definitions);
    // After `ema` and `set_ctx`, the functions are added in the order of their names.
    auto is_ema = [](const PyMethodDef& d) { return std::string_view(d.ml_name) == "ema"; };
    for (PyMethodDef& definition : definitions)
        if (is_ema(definition) && !add_function(module, &definition)) return false;
    if (!add_function(module, set_ctx)) return false;
    for (PyMethodDef& definition : definitions)
        if (!is_ema(definition) && !add_function(module, &definition)) return false;
    return true;
}

}  // namespace binding
