#pragma once

#include <Python.h>

#include "algo/context.hpp"
#include "algo/function_ref.hpp"

// The native core is one shared library behind two extension modules: `_algo`, whose functions
// read the process-wide context, and the package's `veltra._engine`, whose functions take a
// context per call. Both share the context, the claims on array memory and the worker pool.
#define VELTRA_EXPORT __attribute__((visibility("default")))

namespace binding {

// The module definitions, for the modules' init functions.
VELTRA_EXPORT PyObject* algo_module();
VELTRA_EXPORT PyObject* engine_module();

// The slots of a module with the execution step Exec. The modules' shared state (the context,
// the claims, interned names) is the process's, so neither is offered to sub-interpreters;
// neither needs the GIL.
template <int (*Exec)(PyObject*) noexcept>
inline PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// Runs a module's execution step so that no C++ exception escapes it: -1 with the exception
// set when body() fails or throws, else 0.
int run_guarded(algo::FunctionRef<bool()> body) noexcept;

// What both modules need before their functions can run: NumPy's C API. False with the
// exception set.
bool init_runtime();

// The snapshot every computing call takes once, after its scalars are converted and before its
// arrays are looked at: a whole copy of the current context. Logs it at DEBUG.
algo::Context snapshot();

// Adds every computing function to the module, `ema` first and `set_ctx` (given) second, as
// the module has always listed them; false with the exception set.
bool register_functions(PyObject* module, PyMethodDef* set_ctx);

// Adds every computing function to the engine module, in the order of their names, each taking
// a context tuple first; false with the exception set.
bool register_engine_functions(PyObject* module);

}  // namespace binding
