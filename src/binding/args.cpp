/*
 * Converts a vectorcall's arguments into parameter slots and C scalars, raising the same
 * TypeErrors a Python def would. Parameters::build parses a comma-separated name list once and
 * interns each name, and bind then uses those names. bind fills the slots from positional
 * arguments, matches each keyword first by identity and then by equality, and checks the
 * positional count. The scalar converters use the index protocol, or float conversion for to_f64,
 * and reword a conversion TypeError so that it names the argument.
 */
#include "binding/args.hpp"

#include <limits>
#include <string>
#include <utility>

#include "binding/pyref.hpp"

namespace binding {

namespace {

std::string quoted(const std::string& name)
{
    return "'" + name + "'";
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's list of missing names.
std::string name_list(const std::vector<std::string>& names)
{
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " and " + quoted(names[1]);
    std::string text;
    // For {"a", "b", "c"} the loop yields "'a', 'b', " and the return appends "and 'c'".
    for (std::size_t i = 0; i + 1 < names.size(); ++i) text += quoted(names[i]) + ", ";
    return text + "and " + quoted(names.back());
}

// Replaces a TypeError raised by a conversion with "argument '<name>': <message>".
void prefix_type_error(const char* name)
{
    // Only a TypeError is reworded; an OverflowError or any other error passes through unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalising turns value into an exception instance, so its str() is the interpreter's own
    // message.
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type), owned_traceback = PyRef::steal(traceback);
    PyRef owned_value = PyRef::steal(value);
    // If str() itself fails, its error is left set instead of the original TypeError.
    PyRef text = PyRef::steal(value ? PyObject_Str(value) : nullptr);
    if (!text) return;
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
}

// The integer value of an object with an index conversion, as a new reference.
PyRef index_of(PyObject* value, const char* name)
{
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) prefix_type_error(name);
    return index;
}

}  // namespace

bool Parameters::build(std::string_view function, std::string_view names, bool optional)
{
    // A later call keeps the first build and ignores its own arguments.
    if (!interned_.empty()) return true;
    std::vector<std::string> parsed;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        parsed.emplace_back(name);
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    std::vector<PyObject*> interned;
    for (const std::string& name : parsed) {
        PyObject* text = PyUnicode_InternFromString(name.c_str());
        if (text == nullptr) return false;
        interned.push_back(text);  // kept for the life of the process
    }
    function_ = function;
    names_ = std::move(parsed);
    optional_ = optional;
    // interned_ is assigned last; after a failed interning it stays empty, so a later build parses
    // again.
    interned_ = std::move(interned);
    return true;
}

bool Parameters::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PyObject** bound) const
{
    const std::size_t count = names_.size();
    const std::size_t given = static_cast<std::size_t>(nargs);
    // Positionals fill the leading slots; any beyond count are ignored here and rejected by the
    // count check below.
    for (std::size_t i = 0; i < count; ++i) bound[i] = i < given ? args[i] : nullptr;

    // Keywords are matched before the positional count is checked, as the interpreter does.
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        std::size_t slot = count;
        // The pointer match hits when the caller's keyword is the interned string; the equality
        // loop catches keywords built at run time.
        for (std::size_t i = 0; i < count && slot == count; ++i)
            if (keyword == interned_[i]) slot = i;
        for (std::size_t i = 0; i < count && slot == count; ++i) {
            const int equal = PyObject_RichCompareBool(keyword, interned_[i], Py_EQ);
            if (equal < 0) return false;
            if (equal) slot = i;
        }
        if (slot == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                         function_.c_str(), keyword);
            return false;
        }
        if (bound[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                         function_.c_str(), names_[slot].c_str());
            return false;
        }
        // In the vectorcall layout, keyword values follow the positionals, so keyword k's value is
        // at nargs + k.
        bound[slot] = args[nargs + k];
    }

    if (given > count) {
        const std::string takes =
            optional_ ? "from 0 to " + std::to_string(count) : std::to_string(count);
        const bool plural = optional_ || count != 1;
        PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd %s given",
                     function_.c_str(), takes.c_str(), plural ? "s" : "", nargs,
                     given == 1 ? "was" : "were");
        return false;
    }
    // Optional parameters are never reported missing; absent ones stay nullptr in bound.
    if (optional_) return true;

    std::vector<std::string> missing;
    for (std::size_t i = 0; i < count; ++i)
        if (bound[i] == nullptr) missing.push_back(names_[i]);
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s",
                     function_.c_str(), missing.size(), missing.size() == 1 ? "" : "s",
                     name_list(missing).c_str());
        return false;
    }
    return true;
}

bool to_u64(PyObject* value, const char* name, std::uint64_t& out)
{
    PyRef index = index_of(value, name);
    if (!index) return false;
    const unsigned long long result = PyLong_AsUnsignedLongLong(index.get());
    // Because -1 is also a valid result, only a pending error marks failure; a negative int raises
    // OverflowError here.
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = result;
    return true;
}

bool to_u32(PyObject* value, const char* name, std::uint32_t& out)
{
    std::uint64_t wide = 0;
    if (!to_u64(value, name, wide)) return false;
    // to_u64 accepts the full 64-bit range, so the narrower limit is enforced here.
    if (wide > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C unsigned int");
        return false;
    }
    out = static_cast<std::uint32_t>(wide);
    return true;
}

bool to_i32(PyObject* value, const char* name, std::int32_t& out)
{
    PyRef index = index_of(value, name);
    if (!index) return false;
    int overflow = 0;
    const long long wide = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (wide == -1 && PyErr_Occurred()) return false;
    // An overflow flag does not set an exception, so both it and a value outside int32 raise the
    // same OverflowError.
    if (overflow != 0 || wide < std::numeric_limits<std::int32_t>::min() ||
        wide > std::numeric_limits<std::int32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return false;
    }
    out = static_cast<std::int32_t>(wide);
    return true;
}

bool to_f64(PyObject* value, const char* name, double& out)
{
    // No index step is used, so floats and other objects convertible to float are accepted; as
    // with -1 above, only a pending error marks failure.
    const double result = PyFloat_AsDouble(value);
    if (result == -1.0 && PyErr_Occurred()) {
        prefix_type_error(name);
        return false;
    }
    out = result;
    return true;
}

}  // namespace binding
