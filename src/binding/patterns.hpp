#pragma once

// The binding patterns: how a computing function's Python arguments become one call of its
// library entry. A function is described by a row (functions.cpp); everything here is shared.

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "algo/context.hpp"
#include "algo/error.hpp"
#include "algo/parallel.hpp"
#include "binding/args.hpp"
#include "binding/arrays.hpp"
#include "binding/errors.hpp"
#include "binding/module.hpp"
#include "binding/pyref.hpp"

namespace binding {

// What a non-contiguous view is told, for the result and for the other arrays.
struct ContiguityMessages {
    const char* result;
    const char* input;
};

inline constexpr ContiguityMessages slice_messages{"failed to get mutable slice",
                                                   "failed to get slice"};
inline constexpr ContiguityMessages invalid_input_messages{"invalid input", "invalid input"};

struct Pattern {
    const char* no_form;                 // the arrays fit no form
    const char* list_no_form = nullptr;  // the list elements fit no form; nullptr: no list form
    ContiguityMessages form64 = slice_messages;
    ContiguityMessages form32 = slice_messages;
    ContiguityMessages list_pair = slice_messages;
    bool list_as_one_series = false;  // each list element is computed as a single series
    bool list_in_order = false;       // list positions run one after another; first failure stops
};

inline constexpr Pattern one_input{.no_form = "invalid input",
                                   .list_no_form = "invalid input",
                                   .form32 = invalid_input_messages,
                                   .list_pair = invalid_input_messages,
                                   .list_as_one_series = true};
inline constexpr Pattern two_input{.no_form = "invalid input",
                                   .list_no_form = "invalid input list"};
inline constexpr Pattern period_array{.no_form = "invalid input (expected float, float, int)",
                                      .list_no_form = "invalid input list"};
inline constexpr Pattern period_array_bool{.no_form = "invalid input (expected float, bool, int)",
                                           .list_no_form = "invalid input list"};
inline constexpr Pattern boolean{.no_form = "invalid input (expected bool, bool)",
                                 .list_no_form = "invalid input list (expected bool, bool)",
                                 .list_pair = invalid_input_messages,
                                 .list_as_one_series = true};
inline constexpr Pattern crossing{.no_form = "invalid input (expected bool, float, float)"};
inline constexpr Pattern conditional{.no_form = "invalid input (expected float, float, bool)"};
inline constexpr Pattern single_form{.no_form = "invalid input"};
inline constexpr Pattern selection{
    .no_form = "invalid input (expected float, bool, float, float)",
    .list_no_form = "invalid list input (expected float, bool, float, float)",
    .list_in_order = true};

// A string usable as a template argument, so that each row instantiates its own call.
template <std::size_t N>
struct FixedString {
    char text[N];
    constexpr FixedString(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT
};

template <class T>
inline constexpr bool is_span_v = false;
template <class E, std::size_t X>
inline constexpr bool is_span_v<std::span<E, X>> = true;

// The parameters of a library entry: its leading spans are the arrays, the rest are scalars.
template <class Entry>
struct Signature;

template <class... A>
struct Signature<algo::Status (*)(const algo::Context&, A...)> {
    using Args = std::tuple<A...>;
    static constexpr std::size_t size = sizeof...(A);
    static constexpr std::size_t arrays = (std::size_t{is_span_v<A>} + ... + 0);

    template <std::size_t... I>
    static auto scalars_of(std::index_sequence<I...>)
        -> std::tuple<std::tuple_element_t<arrays + I, Args>...>;
    using Scalars = decltype(scalars_of(std::make_index_sequence<size - arrays>{}));

    template <std::size_t I>
    using Element = typename std::tuple_element_t<I, Args>::element_type;

    static constexpr bool spans_lead()
    {
        constexpr bool is_array[] = {is_span_v<A>..., false};
        for (std::size_t i = 0; i < size; ++i)
            if (is_array[i] != (i < arrays)) return false;
        return true;
    }
    static_assert(spans_lead(), "array parameters come before scalar parameters");
};

template <class Sig>
using Arrays = std::array<ArrayRef, Sig::arrays>;

enum class Fit { yes, no, failed };

// Recognises objects[0 .. arrays) as the arrays of one form and claims them: the result
// exclusively, the inputs shared. `no` leaves no claim behind; `failed` has the exception set.
template <class Sig>
Fit fit_form(PyObject* const* objects, Arrays<Sig>& arrays, Claims& claims)
{
    const bool recognised = [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return (recognise(objects[I], dtype_of<typename Sig::template Element<I>>(), arrays[I]) &&
                ...);
    }
    (std::make_index_sequence<Sig::arrays>{});
    if (!recognised) return Fit::no;
    const bool claimed = [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return (claims.take(arrays[I], !std::is_const_v<typename Sig::template Element<I>>) && ...);
    }
    (std::make_index_sequence<Sig::arrays>{});
    return claimed ? Fit::yes : Fit::failed;
}

// The contiguity message for the first non-contiguous array, result first; nullptr if none.
template <std::size_t N>
const char* contiguity_failure(const std::array<ArrayRef, N>& arrays,
                               const ContiguityMessages& messages)
{
    for (std::size_t i = 0; i < N; ++i)
        if (!arrays[i].contiguous()) return i == 0 ? messages.result : messages.input;
    return nullptr;
}

template <auto Entry>
algo::Status call_entry(const algo::Context& ctx, const Arrays<Signature<decltype(Entry)>>& arrays,
                        const typename Signature<decltype(Entry)>::Scalars& scalars)
{
    using Sig = Signature<decltype(Entry)>;
    return [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::apply(
            [&](auto... scalar) {
                return Entry(ctx, arrays[I].template span<typename Sig::template Element<I>>()...,
                             scalar...);
            },
            scalars);
    }
    (std::make_index_sequence<Sig::arrays>{});
}

inline PyObject* raise_value_error(const char* message)
{
    PyErr_SetString(PyExc_ValueError, message);
    return nullptr;
}

template <auto Entry>
PyObject* run_single(const ContiguityMessages& messages, const algo::Context& ctx,
                     const Arrays<Signature<decltype(Entry)>>& arrays,
                     const typename Signature<decltype(Entry)>::Scalars& scalars)
{
    if (const char* failure = contiguity_failure(arrays, messages))
        return raise_value_error(failure);
    if (const algo::Status status = call_entry<Entry>(ctx, arrays, scalars))
        return raise_error(*status);
    Py_RETURN_NONE;
}

// The elements of equally long lists, held as strong references while the call runs.
struct ListArguments {
    std::size_t length = 0;
    std::vector<PyRef> items;  // position-major: items[k * lists + i]
};

// The list form applies when every array argument is a list: their items, or nothing when
// some argument is not a list. Sets "length mismatch" and `failed` when the lengths differ.
template <std::size_t Lists>
std::optional<ListArguments> list_arguments(PyObject* const* objects, bool& failed)
{
    for (std::size_t i = 0; i < Lists; ++i)
        if (!PyList_Check(objects[i])) return std::nullopt;
    ListArguments lists;
    lists.length = static_cast<std::size_t>(PyList_GET_SIZE(objects[0]));
    for (std::size_t i = 1; i < Lists; ++i) {
        if (static_cast<std::size_t>(PyList_GET_SIZE(objects[i])) != lists.length) {
            raise_value_error("length mismatch");
            failed = true;
            return std::nullopt;
        }
    }
    lists.items.reserve(lists.length * Lists);
    for (std::size_t k = 0; k < lists.length; ++k) {
        for (std::size_t i = 0; i < Lists; ++i) {
            const auto index = static_cast<Py_ssize_t>(k);
#if PY_VERSION_HEX >= 0x030D0000
            PyRef item = PyRef::steal(PyList_GetItemRef(objects[i], index));
#else
            PyRef item = PyRef::borrow(PyList_GetItem(objects[i], index));
#endif
            if (!item) {  // the list shrank under us
                failed = true;
                return std::nullopt;
            }
            lists.items.push_back(std::move(item));
        }
    }
    return lists;
}

template <class Sig>
Fit fit_lists(const ListArguments& lists, std::vector<Arrays<Sig>>& positions, Claims& claims)
{
    const std::size_t mark = claims.size();
    positions.resize(lists.length);
    std::array<PyObject*, Sig::arrays> objects;
    for (std::size_t k = 0; k < lists.length; ++k) {
        for (std::size_t i = 0; i < Sig::arrays; ++i)
            objects[i] = lists.items[k * Sig::arrays + i].get();
        const Fit fit = fit_form<Sig>(objects.data(), positions[k], claims);
        if (fit != Fit::yes) {
            if (fit == Fit::no) claims.release_from(mark);
            return fit;
        }
    }
    return Fit::yes;
}

// Runs every list position as a single call. Positions run in parallel and all run to the end;
// the failure of the lowest position is raised. In-order patterns stop at the first failure.
template <auto Entry>
PyObject* run_lists(const Pattern& pattern, const algo::Context& ctx,
                    const std::vector<Arrays<Signature<decltype(Entry)>>>& positions,
                    const typename Signature<decltype(Entry)>::Scalars& scalars)
{
    algo::Context call_ctx = ctx;
    if (pattern.list_as_one_series) call_ctx.groups = 1;
    const std::size_t count = positions.size();
    if (pattern.list_in_order) {
        for (const auto& arrays : positions) {
            PyObject* result = run_single<Entry>(pattern.list_pair, call_ctx, arrays, scalars);
            if (result == nullptr) return nullptr;
            Py_DECREF(result);
        }
        Py_RETURN_NONE;
    }
    std::vector<const char*> contiguity(count);
    std::vector<algo::Status> statuses(count);
    std::size_t elements = 0;
    for (std::size_t k = 0; k < count; ++k) {
        contiguity[k] = contiguity_failure(positions[k], pattern.list_pair);
        elements += positions[k][0].length;
    }
    auto run = [&](std::size_t k) {
        if (contiguity[k] == nullptr)
            statuses[k] = call_entry<Entry>(call_ctx, positions[k], scalars);
    };
    if (elements < algo::serial_elements)
        for (std::size_t k = 0; k < count; ++k) run(k);
    else
        algo::for_each_position(count, run);
    for (std::size_t k = 0; k < count; ++k) {
        if (contiguity[k] != nullptr) return raise_value_error(contiguity[k]);
        if (statuses[k]) return raise_error(*statuses[k]);
    }
    Py_RETURN_NONE;
}

template <auto Entry>
inline constexpr bool has_entry = !std::is_same_v<decltype(Entry), std::nullptr_t>;

template <class Sig>
bool convert_scalars(const Parameters& parameters, PyObject* const* bound,
                     typename Sig::Scalars& scalars)
{
    return std::apply(
        [&](auto&... scalar) {
            std::size_t i = Sig::arrays;
            return ((to_scalar(bound[i], parameters.name(i), scalar) && (++i, true)) && ...);
        },
        scalars);
}

// One computing function: bind, convert the scalars, take the snapshot, then try the 64-bit
// form, the 32-bit form and the list form in that order.
template <FixedString Name, FixedString Params, const Pattern& pattern, auto Entry64, auto Entry32>
PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    using Sig = Signature<decltype(Entry64)>;
    return guarded([&]() -> PyObject* {
        static const Parameters parameters(Name.text, Params.text);
        PyObject* bound[Sig::size];
        if (!parameters.bind(args, nargs, kwnames, bound)) return nullptr;
        typename Sig::Scalars scalars{};
        if (!convert_scalars<Sig>(parameters, bound, scalars)) return nullptr;
        const algo::Context ctx = snapshot();
        Claims claims;

        Arrays<Sig> arrays;
        if (const Fit fit = fit_form<Sig>(bound, arrays, claims); fit != Fit::no)
            return fit == Fit::yes ? run_single<Entry64>(pattern.form64, ctx, arrays, scalars)
                                   : nullptr;
        if constexpr (has_entry<Entry32>) {
            using Sig32 = Signature<decltype(Entry32)>;
            static_assert(std::is_same_v<typename Sig32::Scalars, typename Sig::Scalars>);
            Arrays<Sig32> arrays32;
            if (const Fit fit = fit_form<Sig32>(bound, arrays32, claims); fit != Fit::no)
                return fit == Fit::yes ? run_single<Entry32>(pattern.form32, ctx, arrays32, scalars)
                                       : nullptr;
        }
        if (pattern.list_no_form != nullptr) {
            bool failed = false;
            const auto lists = list_arguments<Sig::arrays>(bound, failed);
            if (failed) return nullptr;
            if (lists) {
                std::vector<Arrays<Sig>> positions;
                if (const Fit fit = fit_lists<Sig>(*lists, positions, claims); fit != Fit::no)
                    return fit == Fit::yes ? run_lists<Entry64>(pattern, ctx, positions, scalars)
                                           : nullptr;
                if constexpr (has_entry<Entry32>) {
                    using Sig32 = Signature<decltype(Entry32)>;
                    std::vector<Arrays<Sig32>> positions32;
                    if (const Fit fit = fit_lists<Sig32>(*lists, positions32, claims);
                        fit != Fit::no)
                        return fit == Fit::yes
                                   ? run_lists<Entry32>(pattern, ctx, positions32, scalars)
                                   : nullptr;
                }
                return raise_value_error(pattern.list_no_form);
            }
        }
        return raise_value_error(pattern.no_form);
    });
}

// A row of the function table.
struct FunctionRow {
    const char* name;
    const char* parameters;
    const char* doc;
    PyObject* (*function)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;
};

template <FixedString Name, FixedString Params, const Pattern& pattern, auto Entry64,
          auto Entry32 = nullptr>
constexpr FunctionRow row(const char* doc)
{
    return {Name.text, Params.text, doc, &call<Name, Params, pattern, Entry64, Entry32>};
}

}  // namespace binding
