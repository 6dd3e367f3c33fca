#include "binding/log_bridge.hpp"

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/pyref.hpp"

namespace binding {

namespace {

// Objects of the `logging` module and names used on every record, fetched once.
struct Bridge {
    PyObject* get_logger = nullptr;
    PyObject* is_enabled_for = nullptr;
    PyObject* make_record = nullptr;
    PyObject* handle = nullptr;
};
Bridge bridge;

// Logger objects by target. Python is never called while the lock is held.
std::mutex loggers_lock;
std::vector<std::pair<std::string, PyObject*>> loggers;

std::string logger_name(std::string_view target)
{
    std::string name;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target.compare(i, 2, "::") == 0) {
            name += '.';
            ++i;
        } else {
            name += target[i];
        }
    }
    return name;
}

PyObject* find_logger(const char* target)
{
    std::lock_guard guard(loggers_lock);
    for (const auto& [known, logger] : loggers)
        if (known == target) return logger;
    return nullptr;
}

// The cached logger of a target, fetched from `logging` on first use; a borrowed reference.
PyObject* logger_for(const char* target)
{
    if (PyObject* logger = find_logger(target)) return logger;
    PyRef fetched =
        PyRef::steal(PyObject_CallFunction(bridge.get_logger, "s", logger_name(target).c_str()));
    if (!fetched) return nullptr;
    std::lock_guard guard(loggers_lock);
    for (const auto& [known, logger] : loggers)
        if (known == target) return logger;  // another thread cached it meanwhile
    loggers.emplace_back(target, fetched.get());
    return fetched.release();  // kept for the life of the process
}

bool emit(Level level, const char* target, const char* file, int line,
          algo::FunctionRef<std::string()> message)
{
    PyObject* logger = logger_for(target);
    if (logger == nullptr) return false;
    PyRef level_number = PyRef::steal(PyLong_FromLong(static_cast<long>(level)));
    if (!level_number) return false;
    PyObject* check_args[] = {logger, level_number.get()};
    PyRef enabled = PyRef::steal(PyObject_VectorcallMethod(
        bridge.is_enabled_for, check_args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!enabled) return false;
    const int truth = PyObject_IsTrue(enabled.get());
    if (truth <= 0) return truth == 0;

    PyRef name = PyRef::steal(PyObject_GetAttrString(logger, "name"));
    PyRef path = PyRef::steal(PyUnicode_FromString(file));
    PyRef line_number = PyRef::steal(PyLong_FromLong(line));
    PyRef text = PyRef::steal(PyUnicode_FromString(message().c_str()));
    PyRef no_args = PyRef::steal(PyTuple_New(0));
    if (!name || !path || !line_number || !text || !no_args) return false;
    PyObject* record_args[] = {
        logger,        name.get(), level_number.get(), path.get(), line_number.get(), text.get(),
        no_args.get(), Py_None};
    PyRef record = PyRef::steal(PyObject_VectorcallMethod(
        bridge.make_record, record_args, 8 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!record) return false;
    PyObject* handle_args[] = {logger, record.get()};
    PyRef handled = PyRef::steal(PyObject_VectorcallMethod(
        bridge.handle, handle_args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return static_cast<bool>(handled);
}

}  // namespace

// Runs when the module executes, under its import lock: no C++ once-guard, which would hold
// other threads outside the interpreter's reach while `logging` is imported.
bool install_log_bridge()
{
    if (bridge.get_logger != nullptr) return true;
    PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
    if (!logging) return false;
    Bridge fetched;
    fetched.get_logger = PyObject_GetAttrString(logging.get(), "getLogger");
    fetched.is_enabled_for = PyUnicode_InternFromString("isEnabledFor");
    fetched.make_record = PyUnicode_InternFromString("makeRecord");
    fetched.handle = PyUnicode_InternFromString("handle");
    if (!fetched.get_logger || !fetched.is_enabled_for || !fetched.make_record || !fetched.handle)
        return false;
    bridge = fetched;
    return true;
}

void log(Level level, const char* target, const char* file, int line,
         algo::FunctionRef<std::string()> message)
{
    if (level < Level::debug || bridge.get_logger == nullptr) return;
    if (!emit(level, target, file, line, message)) PyErr_WriteUnraisable(nullptr);
}

}  // namespace binding
