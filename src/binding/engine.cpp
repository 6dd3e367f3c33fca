// The package's engine module: the same functions as `_algo`, each taking its context as the
// first argument instead of reading the process-wide one, so that calls with different
// settings never see each other's.

#include <Python.h>

#include "binding/errors.hpp"
#include "binding/module.hpp"

namespace binding {

namespace {

int exec_engine(PyObject* module) noexcept
{
    return run_guarded([&] {
        if (!create_internal_error() || !init_runtime()) return false;
        if (!register_engine_functions(module)) return false;
        return PyModule_AddObjectRef(module, "InternalError", internal_error()) == 0;
    });
}

PyModuleDef engine_def = {
    PyModuleDef_HEAD_INIT,
    "veltra._engine",
    "The computing functions with a context per call: f(ctx, r, ...), ctx = (start, end, "
    "groups, flags, options).",
    0,
    nullptr,
    module_slots<exec_engine>,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* engine_module()
{
    return PyModuleDef_Init(&engine_def);
}

}  // namespace binding
