#pragma once

#include <Python.h>

#include <string>

#include "algo/function_ref.hpp"

namespace binding {

enum class Level : int { trace = 5, debug = 10, info = 20, warning = 30, error = 40 };

// Connects the module's log records to Python's `logging`; once per process, when the module is
// first executed. False with an exception set when `logging` cannot be used.
bool install_log_bridge();

// Hands a record with the given target ("veltra::algo_impl") to the Python logger of the same
// name with "::" replaced by ".". The logger is asked on every record whether it is enabled for
// the level, so levels set at any time are honoured; the message is built only when it is.
// Records finer than DEBUG never reach Python. Never fails: a failing handler is reported as
// unraisable.
void log(Level level, const char* target, const char* file, int line,
         algo::FunctionRef<std::string()> message);

}  // namespace binding
