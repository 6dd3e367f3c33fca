#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace binding {

// The parameter list of one function, with its names interned once so that keyword lookups
// are mostly pointer comparisons. Built when the module executes, never during a call (a first
// call must not run Python code under a C++ initialisation guard), and kept for the process.
class Parameters {
public:
    Parameters() = default;

    // names: "r, input, periods". With optional set, every parameter defaults to None. Builds
    // once; false with the exception set when a name cannot be interned.
    bool build(std::string_view function, std::string_view names, bool optional = false);

    std::size_t size() const { return names_.size(); }

    // Binds positional and keyword arguments into bound[0..size()) (borrowed; nullptr where an
    // optional parameter is absent). On failure sets the TypeError a Python def with the same
    // parameters would raise and returns false.
    bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** bound) const;

    const char* name(std::size_t i) const { return names_[i].c_str(); }

private:
    std::string function_;
    std::vector<std::string> names_;
    std::vector<PyObject*> interned_;
    bool optional_;
};

// Scalar conversions. Each returns false with the Python exception set; a value of the wrong
// type raises TypeError "argument '<name>': <the interpreter's message>", a value out of range
// the interpreter's OverflowError.
bool to_u64(PyObject* value, const char* name, std::uint64_t& out);
bool to_u32(PyObject* value, const char* name, std::uint32_t& out);
bool to_i32(PyObject* value, const char* name, std::int32_t& out);
bool to_f64(PyObject* value, const char* name, double& out);

// Dispatch on the C++ type of a scalar parameter.
inline bool to_scalar(PyObject* value, const char* name, std::uint64_t& out)
{
    return to_u64(value, name, out);
}
inline bool to_scalar(PyObject* value, const char* name, double& out)
{
    return to_f64(value, name, out);
}

}  // namespace binding
