// The one machine behind every computing function: bind the arguments, convert the scalars,
// take the context, recognise the arrays of a form (64-bit, 32-bit, then lists), check their
// layout, and call the library entry with the interpreter free for other threads.

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "algo/parallel.hpp"
#include "binding/errors.hpp"
#include "binding/module.hpp"
#include "binding/pyref.hpp"
#include "binding/table.hpp"

namespace binding {

namespace {

PyObject* raise_value_error(const char* message)
{
    PyErr_SetString(PyExc_ValueError, message);
    return nullptr;
}

// Runs work() with this thread's interpreter state released, so that other Python threads run
// while the pool computes, and with a cancel scope whose poll runs the interpreter's signal
// handlers. False, with the handler's exception set, when one raised: the call is then
// abandoned (its units stop early) and the exception ends it.
template <class Work>
bool run_released(Work&& work)
{
    struct Released {
        PyThreadState* state = PyEval_SaveThread();
        ~Released() { PyEval_RestoreThread(state); }
    } released;
    bool raised = false;
    // A raised signal handler's exception stays set until the call returns, so once one is
    // raised no later poll may report the call as clean.
    auto poll = [&] {
        if (raised) return true;
        PyEval_RestoreThread(released.state);
        raised = PyErr_CheckSignals() != 0;
        released.state = PyEval_SaveThread();
        return raised;
    };
    const algo::CancelScope scope(poll);
    work();
    return !raised;
}

bool convert_scalars(const Function& function, PyObject* const* bound, Scalar* scalars)
{
    for (std::size_t j = 0; j < function.scalars; ++j) {
        const std::size_t i = function.arrays + j;
        const char* name = function.names->name(i);
        const bool converted = function.scalar_kinds[j] == ScalarKind::float64
                                   ? to_f64(bound[i], name, scalars[j].f)
                                   : to_u64(bound[i], name, scalars[j].u);
        if (!converted) return false;
    }
    return true;
}

enum class Fit { yes, no, failed };

// Recognises and claims array parameter i of `form` from `object`: the result exclusively, the
// inputs shared. `failed` has the exception set.
Fit fit_array(const Form& form, std::size_t i, PyObject* object, ArrayRef& array, Claims& claims)
{
    if (!recognise(object, form.dtypes[i], array)) return Fit::no;
    return claims.take(array, i == 0) ? Fit::yes : Fit::failed;
}

// Recognises objects[0 .. arrays) as the arrays of one form. `no` leaves no claim behind.
Fit fit_form(const Function& function, const Form& form, PyObject* const* objects, ArrayRef* arrays,
             Claims& claims)
{
    for (std::size_t i = 0; i < function.arrays; ++i)
        if (!recognise(objects[i], form.dtypes[i], arrays[i])) return Fit::no;
    for (std::size_t i = 0; i < function.arrays; ++i)
        if (!claims.take(arrays[i], i == 0)) return Fit::failed;
    return Fit::yes;
}

// The contiguity message for the first non-contiguous array, result first; nullptr if none.
const char* contiguity_failure(const ArrayRef* arrays, std::size_t count,
                               const ContiguityMessages& messages)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!arrays[i].contiguous()) return i == 0 ? messages.result : messages.input;
    return nullptr;
}

PyObject* run_single(const Function& function, const Form& form, const ContiguityMessages& messages,
                     const algo::Context& ctx, const ArrayRef* arrays, const Scalar* scalars)
{
    if (const char* failure = contiguity_failure(arrays, function.arrays, messages))
        return raise_value_error(failure);
    algo::Status status;
    if (!run_released([&] { status = form.invoke(ctx, arrays, scalars); })) return nullptr;
    if (status) return raise_error(*status);
    Py_RETURN_NONE;
}

// The elements of equally long lists, held as strong references while the call runs.
struct ListArguments {
    std::size_t length = 0;
    std::vector<PyRef> items;  // position-major: items[k * lists + i]
};

// The list form applies when every array argument is a list: their items, or nothing when
// some argument is not a list. Sets "length mismatch" and `failed` when the lengths differ.
std::optional<ListArguments> list_arguments(PyObject* const* objects, std::size_t lists,
                                            bool& failed)
{
    for (std::size_t i = 0; i < lists; ++i)
        if (!PyList_Check(objects[i])) return std::nullopt;
    ListArguments arguments;
    arguments.length = static_cast<std::size_t>(PyList_GET_SIZE(objects[0]));
    for (std::size_t i = 1; i < lists; ++i) {
        if (static_cast<std::size_t>(PyList_GET_SIZE(objects[i])) != arguments.length) {
            raise_value_error("length mismatch");
            failed = true;
            return std::nullopt;
        }
    }
    arguments.items.reserve(arguments.length * lists);
    for (std::size_t k = 0; k < arguments.length; ++k) {
        for (std::size_t i = 0; i < lists; ++i) {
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
            arguments.items.push_back(std::move(item));
        }
    }
    return arguments;
}

// Recognises every list position as the arrays of one form; positions[k * arrays + i]. With
// `conditions_last`, the boolean lists are taken after all the others, and one of their
// elements that is not a boolean array fails with a TypeError of its own.
Fit fit_lists(const Function& function, const Form& form, const ListArguments& lists,
              std::vector<ArrayRef>& positions, Claims& claims)
{
    const std::size_t arrays = function.arrays;
    const std::size_t mark = claims.size();
    positions.assign(lists.length * arrays, ArrayRef{});
    const bool conditions_last = function.pattern->conditions_last;
    for (const bool conditions : {false, true}) {
        for (std::size_t k = 0; k < lists.length; ++k) {
            for (std::size_t i = 0; i < arrays; ++i) {
                const bool is_condition = form.dtypes[i] == Dtype::boolean;
                if (conditions_last ? is_condition != conditions : conditions) continue;
                const Fit fit = fit_array(form, i, lists.items[k * arrays + i].get(),
                                          positions[k * arrays + i], claims);
                if (fit == Fit::failed) return fit;
                if (fit == Fit::yes) continue;
                if (conditions_last && is_condition) {
                    PyErr_Format(PyExc_TypeError,
                                 "argument '%s': item %zu of the list is not a one-dimensional "
                                 "bool array",
                                 function.names->name(i), k);
                    return Fit::failed;
                }
                claims.release_from(mark);
                return Fit::no;
            }
        }
    }
    return Fit::yes;
}

// Runs every list position as a single call. Positions run in parallel and all run to the end;
// the failure of the lowest position is raised. In-order patterns stop at the first failure.
PyObject* run_lists(const Function& function, const Form& form, const algo::Context& ctx,
                    const std::vector<ArrayRef>& positions, std::size_t count,
                    const Scalar* scalars)
{
    const Pattern& pattern = *function.pattern;
    const std::size_t arrays = function.arrays;
    algo::Context call_ctx = ctx;
    if (pattern.list_as_one_series) call_ctx.groups = 1;
    if (pattern.list_in_order) {
        for (std::size_t k = 0; k < count; ++k) {
            PyObject* result = run_single(function, form, pattern.list_pair, call_ctx,
                                          &positions[k * arrays], scalars);
            if (result == nullptr) return nullptr;
            Py_DECREF(result);
        }
        Py_RETURN_NONE;
    }
    std::vector<const char*> contiguity(count);
    std::vector<algo::Status> statuses(count);
    std::size_t elements = 0;
    for (std::size_t k = 0; k < count; ++k) {
        contiguity[k] = contiguity_failure(&positions[k * arrays], arrays, pattern.list_pair);
        elements += positions[k * arrays].length;
    }
    const bool finished = run_released([&] {
        algo::for_each_position(count, elements, [&](std::size_t k) {
            if (contiguity[k] == nullptr)
                statuses[k] = form.invoke(call_ctx, &positions[k * arrays], scalars);
        });
    });
    if (!finished) return nullptr;
    for (std::size_t k = 0; k < count; ++k) {
        if (contiguity[k] != nullptr) return raise_value_error(contiguity[k]);
        if (statuses[k]) return raise_error(*statuses[k]);
    }
    Py_RETURN_NONE;
}

const ContiguityMessages& form_messages(const Pattern& pattern, std::size_t form)
{
    return form == 0 ? pattern.form64 : pattern.form32;
}

}  // namespace

PyObject* dispatch(const Function& function, const algo::Context* given, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return guarded([&]() -> PyObject* {
        const Pattern& pattern = *function.pattern;
        PyObject* bound[max_parameters];
        if (!function.names->bind(args, nargs, kwnames, bound)) return nullptr;
        Scalar scalars[max_scalars];
        if (!convert_scalars(function, bound, scalars)) return nullptr;
        const algo::Context ctx = given != nullptr ? *given : snapshot();
        Claims claims;

        std::array<ArrayRef, max_arrays> arrays;
        for (std::size_t f = 0; f < function.form_count; ++f) {
            const Form& form = function.forms[f];
            const Fit fit = fit_form(function, form, bound, arrays.data(), claims);
            if (fit == Fit::failed) return nullptr;
            if (fit == Fit::yes)
                return run_single(function, form, form_messages(pattern, f), ctx, arrays.data(),
                                  scalars);
        }
        if (pattern.list_no_form == nullptr) return raise_value_error(pattern.no_form);

        bool failed = false;
        const auto lists = list_arguments(bound, function.arrays, failed);
        if (failed) return nullptr;
        if (!lists) return raise_value_error(pattern.no_form);
        std::vector<ArrayRef> positions;
        for (std::size_t f = 0; f < function.form_count; ++f) {
            const Form& form = function.forms[f];
            const Fit fit = fit_lists(function, form, *lists, positions, claims);
            if (fit == Fit::failed) return nullptr;
            if (fit == Fit::yes)
                return run_lists(function, form, ctx, positions, lists->length, scalars);
        }
        return raise_value_error(pattern.list_no_form);
    });
}

namespace {

// A context tuple (start, end, groups, flags, options): each an integer in its field's range.
bool context_from(PyObject* object, algo::Context& ctx)
{
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 5) {
        PyErr_SetString(PyExc_TypeError,
                        "argument 'ctx': expected a tuple (start, end, groups, flags, options)");
        return false;
    }
    auto field = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(object, i); };
    return to_i32(field(0), "ctx.start", ctx.start_offset) &&
           to_i32(field(1), "ctx.end", ctx.end_offset) &&
           to_u32(field(2), "ctx.groups", ctx.groups) && to_u64(field(3), "ctx.flags", ctx.flags) &&
           to_u64(field(4), "ctx.options", ctx.options);
}

}  // namespace

PyObject* dispatch_in_context(const Function& function, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) noexcept
{
    if (nargs < 1) {
        PyErr_Format(PyExc_TypeError, "%s() missing the context argument 'ctx'", function.name);
        return nullptr;
    }
    algo::Context ctx;
    if (!context_from(args[0], ctx)) return nullptr;
    return dispatch(function, &ctx, args + 1, nargs - 1, kwnames);
}

}  // namespace binding
