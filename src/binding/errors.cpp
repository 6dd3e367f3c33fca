/*
 * Holds the module's internal-error type and turns library errors into Python exceptions. The type
 * is created at most once per process and handed out without a new reference.
 */
#include "binding/errors.hpp"

namespace binding {

namespace {
PyObject* internal_error_type = nullptr;  // created once, kept for the life of the process
}

PyObject* internal_error()
{
    return internal_error_type;
}

bool create_internal_error()
{
    // Both modules call this, so the second execution reuses the first one's type and both expose
    // the same class.
    if (internal_error_type != nullptr) return true;
    internal_error_type = PyErr_NewExceptionWithDoc(
        "_algo.InternalError", "Misuse of array memory or a failure inside the module.",
        PyExc_BaseException, nullptr);
    return internal_error_type != nullptr;
}

PyObject* raise_error(const algo::Error& error)
{
    PyErr_SetString(PyExc_ValueError, error.message().c_str());
    return nullptr;
}

}  // namespace binding
