// The module `_algo`: its creation, the process-wide context and `set_ctx`.

#include <Python.h>

#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "binding/args.hpp"
#include "binding/arrays.hpp"
#include "binding/errors.hpp"
#include "binding/log_bridge.hpp"
#include "binding/module.hpp"

namespace binding {

namespace {

// The context every call starts from. Readers and the writer wait for each other, but only
// for the copy of four fields, so a snapshot is always a whole, current context and `set_ctx`
// never fails for a concurrent call.
std::shared_mutex context_lock;
// Changed only by `set_ctx` under the exclusive lock, and read only by `snapshot` under the shared
// one.
algo::Context current_context;

Parameters set_ctx_parameters;  // built when the module executes

// Each argument may be given by position or keyword. An absent or None argument leaves its field
// unchanged, so set_ctx(end=5) alters only end_offset.
PyObject* set_ctx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return guarded([&]() -> PyObject* {
        PyObject* bound[4];
        if (!set_ctx_parameters.bind(args, nargs, kwnames, bound)) return nullptr;
        auto given = [&](int i) { return bound[i] != nullptr && bound[i] != Py_None; };
        std::int32_t start = 0, end = 0;
        std::uint32_t groups = 0;
        std::uint64_t flags = 0;
        // All given values are converted before the lock is taken, so a bad one raises without
        // changing any field.
        if ((given(0) && !to_i32(bound[0], "start", start)) ||
            (given(1) && !to_i32(bound[1], "end", end)) ||
            (given(2) && !to_u32(bound[2], "groups", groups)) ||
            (given(3) && !to_u64(bound[3], "flags", flags)))
            return nullptr;
        // Taking the lock can throw std::system_error. It is reported here as ValueError, rather
        // than reaching `guarded`, which would raise the internal-error exception.
        try {
            std::unique_lock guard(context_lock);
            if (given(0)) current_context.start_offset = start;
            if (given(1)) current_context.end_offset = end;
            if (given(2)) current_context.groups = groups;
            if (given(3)) current_context.flags = flags;
        } catch (const std::system_error&) {
            PyErr_SetString(PyExc_ValueError, "failed to set context");
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

PyMethodDef set_ctx_def = {"set_ctx",
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(set_ctx)),
                           METH_FASTCALL | METH_KEYWORDS,
                           "set_ctx(start=None, end=None, groups=None, flags=None)\n--\n\n"};

// The exception type is created first because a logging failure is raised as it. The parameters of
// `set_ctx` are built before the module's functions are added.
bool run_module_body(PyObject* module)
{
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "_algo can only be executed in a module object");
        return false;
    }
    if (!create_internal_error()) return false;
    if (!install_log_bridge()) {
        // The error from `logging` is replaced by the module's own exception.
        PyErr_Clear();
        PyErr_SetString(internal_error(), "Failed to initialize python logging");
        return false;
    }
    if (!init_runtime()) return false;
    if (!set_ctx_parameters.build("set_ctx", "start, end, groups, flags", true)) return false;
    if (!register_functions(module, &set_ctx_def)) return false;
    return PyModule_AddObjectRef(module, "InternalError", internal_error()) == 0;
}

int exec_module(PyObject* module) noexcept
{
    return run_guarded([&] { return run_module_body(module); });
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,     "_algo", "",      0,       nullptr,
    module_slots<exec_module>, nullptr, nullptr, nullptr,
};

}  // namespace

// A false result and a thrown exception both become -1 with an exception set. The None returned on
// success only marks success and is released at once.
int run_guarded(algo::FunctionRef<bool()> body) noexcept
{
    PyObject* done = guarded([&]() -> PyObject* {
        if (!body()) return nullptr;
        Py_RETURN_NONE;
    });
    if (done == nullptr) return -1;
    Py_DECREF(done);
    return 0;
}

bool init_runtime()
{
    return init_numpy();
}

PyObject* algo_module()
{
    return PyModuleDef_Init(&module_def);
}

// The copy is made under the shared lock, and the context is logged only after the lock is
// released, so no Python call is made while the lock is held.
algo::Context snapshot()
{
    algo::Context context;
    {
        std::shared_lock guard(context_lock);
        context = current_context;
    }
    log(Level::debug, "veltra::algo_impl", "py-binding/src/lib", 26,
        [&] { return "current " + context.display(); });
    return context;
}

}  // namespace binding
