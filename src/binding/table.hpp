#pragma once

// A computing function as data: its name, parameters, docstring, binding pattern and the library
// entries of its forms, each entry reached through a small typed thunk. One runtime machine
// (dispatch.cpp) binds, converts, recognises and calls for every row; a row costs the compiler
// two thunks, not a copy of the machine.
//
//   row<"ma", "r, input, periods", one_input, ta_ma<double>, ta_ma<float>>("docstring")
//
// The parameter names are checked against the entry's arity when the row compiles.

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "algo/context.hpp"
#include "algo/error.hpp"
#include "algo/types.hpp"
#include "binding/args.hpp"
#include "binding/arrays.hpp"
#include "binding/patterns.hpp"

namespace binding {

inline constexpr std::size_t max_arrays = 6;
inline constexpr std::size_t max_scalars = 2;
inline constexpr std::size_t max_parameters = max_arrays + max_scalars;

// A converted scalar argument: an unsigned integer or a float, as the row says.
union Scalar {
    std::uint64_t u;
    double f;
};
enum class ScalarKind : std::uint8_t { unsigned64, float64 };

// Calls one library entry with the recognised arrays and converted scalars.
using Invoke = algo::Status (*)(const algo::Context&, const ArrayRef* arrays,
                                const Scalar* scalars);

// One form of a function: the dtype each array parameter must have, and its entry.
struct Form {
    std::array<Dtype, max_arrays> dtypes{};
    Invoke invoke = nullptr;
};

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;

struct Function {
    const char* name;
    const char* parameters;  // "r, input, periods"
    const Pattern* pattern;
    std::uint8_t arrays;  // the leading parameters are arrays, the rest scalars
    std::uint8_t scalars;
    std::array<ScalarKind, max_scalars> scalar_kinds;
    std::array<Form, 2> forms;  // 64-bit, then 32-bit if form_count is 2
    std::uint8_t form_count;
    Parameters* names;         // filled when the module executes
    FastCall call;             // the module's function: the process-wide context
    FastCall call_in_context;  // the engine's: a context tuple, then the same arguments
};

// Runs one call of `function` (dispatch.cpp). `ctx` is the caller's context, or nullptr to take
// the snapshot of the process-wide one after the scalars are converted.
PyObject* dispatch(const Function& function, const algo::Context* ctx, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames) noexcept;

// As dispatch, with the context given as the first positional argument: a tuple (start, end,
// groups, flags, options) of integers.
PyObject* dispatch_in_context(const Function& function, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) noexcept;

// ----------------------------------------------------------------------- compile-time rows

// A string usable as a template argument.
template <std::size_t N>
struct FixedString {
    char text[N];
    constexpr FixedString(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT
};

template <std::size_t N>
constexpr std::size_t count_names(const FixedString<N>& names)
{
    std::size_t count = 1;
    for (char c : names.text) count += c == ',' ? 1 : 0;
    return count;
}

template <class T>
inline constexpr bool is_span_v = false;
template <class E, std::size_t X>
inline constexpr bool is_span_v<std::span<E, X>> = true;

template <class E>
constexpr ScalarKind scalar_kind_of()
{
    static_assert(std::is_same_v<E, std::uint64_t> || std::is_same_v<E, double>,
                  "scalar parameters are unsigned 64-bit integers or doubles");
    return std::is_same_v<E, double> ? ScalarKind::float64 : ScalarKind::unsigned64;
}

// The parameters of a library entry: its leading spans are the arrays, the rest are scalars.
template <class Entry>
struct Signature;

template <class... A>
struct Signature<algo::Status (*)(const algo::Context&, A...)> {
    using Args = std::tuple<A...>;
    static constexpr std::size_t size = sizeof...(A);
    static constexpr std::size_t arrays = (std::size_t{is_span_v<A>} + ... + 0);
    static constexpr std::size_t scalars = size - arrays;

    template <std::size_t I>
    using Type = std::tuple_element_t<I, Args>;
    template <std::size_t I>
    using Element = typename Type<I>::element_type;

    static constexpr bool spans_lead()
    {
        constexpr bool is_array[] = {is_span_v<A>..., false};
        for (std::size_t i = 0; i < size; ++i)
            if (is_array[i] != (i < arrays)) return false;
        return true;
    }
    static_assert(spans_lead(), "array parameters come before scalar parameters");
    static_assert(arrays >= 1 && arrays <= max_arrays && scalars <= max_scalars);

    static constexpr std::array<Dtype, max_arrays> dtypes()
    {
        std::array<Dtype, max_arrays> out{};
        [&]<std::size_t... I>(std::index_sequence<I...>)
        {
            ((out[I] = dtype_of<Element<I>>()), ...);
        }
        (std::make_index_sequence<arrays>{});
        return out;
    }
    static constexpr std::array<ScalarKind, max_scalars> scalar_kinds()
    {
        std::array<ScalarKind, max_scalars> out{};
        [&]<std::size_t... J>(std::index_sequence<J...>)
        {
            ((out[J] = scalar_kind_of<Type<arrays + J>>()), ...);
        }
        (std::make_index_sequence<scalars>{});
        return out;
    }
};

template <class E>
E scalar_as(const Scalar& scalar)
{
    if constexpr (std::is_same_v<E, double>)
        return scalar.f;
    else
        return scalar.u;
}

template <auto Entry>
algo::Status invoke(const algo::Context& ctx, const ArrayRef* arrays, const Scalar* scalars)
{
    using Sig = Signature<decltype(Entry)>;
    return [&]<std::size_t... I, std::size_t... J>(std::index_sequence<I...>,
                                                   std::index_sequence<J...>)
    {
        return Entry(ctx, arrays[I].template span<typename Sig::template Element<I>>()...,
                     scalar_as<typename Sig::template Type<Sig::arrays + J>>(scalars[J])...);
    }
    (std::make_index_sequence<Sig::arrays>{}, std::make_index_sequence<Sig::scalars>{});
}

// The form of an entry; none for a row without a 32-bit entry.
template <auto Entry>
constexpr Form form_of()
{
    if constexpr (std::is_same_v<decltype(Entry), std::nullptr_t>)
        return {};
    else
        return {Signature<decltype(Entry)>::dtypes(), &invoke<Entry>};
}

template <FixedString Name, FixedString Params, const Pattern& pattern, auto Entry64, auto Entry32>
struct Row {
    using Sig = Signature<decltype(Entry64)>;
    static constexpr bool two_forms = !std::is_same_v<decltype(Entry32), std::nullptr_t>;
    static_assert(count_names(Params) == Sig::size,
                  "the row names as many parameters as its entry takes");

    static constexpr bool forms_agree()
    {
        if constexpr (two_forms) {
            using Sig32 = Signature<decltype(Entry32)>;
            if (Sig32::size != Sig::size || Sig32::arrays != Sig::arrays) return false;
            return Sig32::scalar_kinds() == Sig::scalar_kinds();
        }
        return true;
    }
    static_assert(forms_agree(), "both forms take the same parameters");

    static constexpr bool result_first()
    {
        if (std::is_const_v<typename Sig::template Element<0>>) return false;
        bool inputs_read_only = true;
        [&]<std::size_t... I>(std::index_sequence<I...>)
        {
            ((inputs_read_only =
                  inputs_read_only && std::is_const_v<typename Sig::template Element<I + 1>>),
             ...);
        }
        (std::make_index_sequence<Sig::arrays - 1>{});
        return inputs_read_only;
    }
    static_assert(result_first(), "the result is the first array and the only one written");

    static inline Parameters names;

    static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept;
    static PyObject* call_in_context(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept;

    static constexpr Function function = {
        Name.text,
        Params.text,
        &pattern,
        static_cast<std::uint8_t>(Sig::arrays),
        static_cast<std::uint8_t>(Sig::scalars),
        Sig::scalar_kinds(),
        {form_of<Entry64>(), form_of<Entry32>()},
        static_cast<std::uint8_t>(two_forms ? 2 : 1),
        &names,
        &call,
        &call_in_context,
    };
};

template <FixedString Name, FixedString Params, const Pattern& pattern, auto Entry64, auto Entry32>
PyObject* Row<Name, Params, pattern, Entry64, Entry32>::call(PyObject*, PyObject* const* args,
                                                             Py_ssize_t nargs,
                                                             PyObject* kwnames) noexcept
{
    return dispatch(function, nullptr, args, nargs, kwnames);
}

template <FixedString Name, FixedString Params, const Pattern& pattern, auto Entry64, auto Entry32>
PyObject* Row<Name, Params, pattern, Entry64, Entry32>::call_in_context(PyObject*,
                                                                        PyObject* const* args,
                                                                        Py_ssize_t nargs,
                                                                        PyObject* kwnames) noexcept
{
    return dispatch_in_context(function, args, nargs, kwnames);
}

// A row of a family's table: the function and its docstring.
struct RowRef {
    const Function* function;
    const char* doc;
};

template <FixedString Name, FixedString Params, const Pattern& pattern, auto Entry64,
          auto Entry32 = nullptr>
constexpr RowRef row(const char* doc)
{
    return {&Row<Name, Params, pattern, Entry64, Entry32>::function, doc};
}

}  // namespace binding
