// Registration of the computing functions: every family's rows, their parameter names and
// method definitions, built when the module first executes.

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "binding/errors.hpp"
#include "binding/module.hpp"
#include "binding/pyref.hpp"
#include "binding/rows.hpp"

namespace binding {

namespace {

// Every row of every family, in the order of their names.
std::vector<RowRef> all_rows()
{
    std::vector<RowRef> rows;
    for (const auto family : families)
        for (const RowRef& row : family()) rows.push_back(row);
    std::sort(rows.begin(), rows.end(), [](const RowRef& a, const RowRef& b) {
        return std::string_view(a.function->name) < std::string_view(b.function->name);
    });
    return rows;
}

// Method definitions must outlive the modules; they are built once per process, under the
// import lock of a module's first execution. `engine` takes a context first.
struct Definitions {
    std::deque<std::string> docstrings;
    std::vector<PyMethodDef> methods;
    bool built = false;
};
Definitions module_definitions, engine_definitions;

PyMethodDef method(const char* name, FastCall call, const std::string& doc)
{
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call)),
            METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
}

bool fill(Definitions& definitions, bool engine)
{
    try {
        for (const RowRef& row : all_rows()) {
            const Function& function = *row.function;
            if (!function.names->build(function.name, function.parameters)) return false;
            const std::string context = engine ? "ctx, " : "";
            definitions.docstrings.push_back(std::string(function.name) + "(" + context +
                                             function.parameters + ")\n--\n\n" + row.doc);
            definitions.methods.push_back(method(function.name,
                                                 engine ? function.call_in_context : function.call,
                                                 definitions.docstrings.back()));
        }
    } catch (const std::exception&) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

bool build(Definitions& definitions, bool engine)
{
    if (definitions.built) return true;
    definitions.built = fill(definitions, engine);
    if (!definitions.built) {
        definitions.docstrings.clear();
        definitions.methods.clear();
    }
    return definitions.built;
}

bool add_function(PyObject* module, PyMethodDef* definition)
{
    PyRef name = PyRef::steal(PyModule_GetNameObject(module));
    if (!name) return false;
    PyRef function = PyRef::steal(PyCFunction_NewEx(definition, nullptr, name.get()));
    return function && PyModule_AddObjectRef(module, definition->ml_name, function.get()) == 0;
}

}  // namespace

bool register_functions(PyObject* module, PyMethodDef* set_ctx)
{
    if (!build(module_definitions, false)) return false;
    // After `ema` and `set_ctx`, the functions are added in the order of their names.
    auto is_ema = [](const PyMethodDef& d) { return std::string_view(d.ml_name) == "ema"; };
    for (PyMethodDef& definition : module_definitions.methods)
        if (is_ema(definition) && !add_function(module, &definition)) return false;
    if (!add_function(module, set_ctx)) return false;
    for (PyMethodDef& definition : module_definitions.methods)
        if (!is_ema(definition) && !add_function(module, &definition)) return false;
    return true;
}

bool register_engine_functions(PyObject* module)
{
    if (!build(engine_definitions, true)) return false;
    for (PyMethodDef& definition : engine_definitions.methods)
        if (!add_function(module, &definition)) return false;
    return true;
}

}  // namespace binding
