#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <string>

#include "algo/error.hpp"

namespace binding {

// The module's internal-error exception: derives from BaseException, not Exception, because it
// reports misuse of array memory that ordinary error handling should not swallow. Created when
// the module is first executed.
PyObject* internal_error();
bool create_internal_error();

// The internal-error exception, or RuntimeError before it exists.
inline PyObject* failure_type()
{
    return internal_error() != nullptr ? internal_error() : PyExc_RuntimeError;
}

// Raises an Error of the library as ValueError with its message; returns nullptr.
PyObject* raise_error(const algo::Error& error);

// Runs a call body so that no C++ exception reaches the interpreter: out-of-memory becomes
// MemoryError, anything else the internal-error exception.
template <class Body>
PyObject* guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(failure_type(), e.what());
    } catch (...) {
        PyErr_SetString(failure_type(), "unexpected failure");
    }
    return nullptr;
}

}  // namespace binding
