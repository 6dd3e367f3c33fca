#pragma once

#include <Python.h>

#include "algo/context.hpp"

namespace binding {

// The snapshot every computing call takes once, after its scalars are converted and before its
// arrays are looked at: a whole copy of the current context. Logs it at DEBUG.
algo::Context snapshot();

// Adds every computing function to the module, `ema` first and `set_ctx` (given) second, as
// the module has always listed them; false with the exception set.
bool register_functions(PyObject* module, PyMethodDef* set_ctx);

}  // namespace binding
