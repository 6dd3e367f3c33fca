#include "binding/arrays.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL veltra_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_25_API_VERSION
#define NPY_TARGET_VERSION NPY_1_25_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <mutex>

#include "binding/errors.hpp"

namespace binding {

bool init_numpy()
{
    return PyArray_ImportNumPyAPI() >= 0;
}

bool recognise(PyObject* object, Dtype dtype, ArrayRef& out)
{
    if (!PyArray_Check(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1) return false;
    PyArray_Descr* descr = PyArray_DESCR(array);
    if (!PyArray_ISNBO(descr->byteorder)) return false;
    int wanted = NPY_DOUBLE;
    switch (dtype) {
    case Dtype::float64: wanted = NPY_DOUBLE; break;
    case Dtype::float32: wanted = NPY_FLOAT; break;
    case Dtype::boolean: wanted = NPY_BOOL; break;
    case Dtype::uint64: wanted = NPY_UINT64; break;
    }
    if (descr->type_num != wanted) return false;
    out.object = object;
    out.data = static_cast<char*>(PyArray_DATA(array));
    out.length = static_cast<std::size_t>(PyArray_DIM(array, 0));
    out.stride = PyArray_STRIDE(array, 0);
    out.itemsize = static_cast<std::size_t>(PyArray_ITEMSIZE(array));
    out.writeable = PyArray_ISWRITEABLE(array);
    return true;
}

namespace {

// The registry of claims held by running calls, keyed by the byte range a view covers. Two
// arrays that share memory conflict whatever objects they are.
struct Claim {
    std::uint64_t id;
    std::uintptr_t low, high;  // [low, high)
    bool exclusive;
};

std::mutex registry_lock;
std::vector<Claim> registry;
std::uint64_t next_id = 1;

void byte_range(const ArrayRef& array, std::uintptr_t& low, std::uintptr_t& high)
{
    const auto base = reinterpret_cast<std::uintptr_t>(array.data);
    if (array.length == 0) {
        low = high = base;
        return;
    }
    const std::ptrdiff_t span = static_cast<std::ptrdiff_t>(array.length - 1) * array.stride;
    low = span < 0 ? base + span : base;
    high = (span < 0 ? base : base + span) + array.itemsize;
}

void raise_claim_error(const char* reason)
{
    PySys_WriteStderr("_algo: array memory is already in use by this or another call (%s)\n",
                      reason);
    PyErr_Format(internal_error(), "cannot access array memory: %s", reason);
}

}  // namespace

bool Claims::take(const ArrayRef& array, bool exclusive)
{
    if (exclusive && !array.writeable) {
        raise_claim_error("NotWriteable");
        return false;
    }
    std::uintptr_t low = 0, high = 0;
    byte_range(array, low, high);
    {
        std::lock_guard guard(registry_lock);
        const bool conflict =
            low < high && std::any_of(registry.begin(), registry.end(), [&](const Claim& c) {
                return (exclusive || c.exclusive) && c.low < high && low < c.high;
            });
        if (!conflict) {
            const std::uint64_t id = next_id++;
            registry.push_back({id, low, high, exclusive});
            ids_.push_back(id);
            return true;
        }
    }
    raise_claim_error("AlreadyBorrowed");
    return false;
}

void Claims::release_from(std::size_t mark)
{
    if (mark >= ids_.size()) return;
    std::lock_guard guard(registry_lock);
    for (std::size_t k = mark; k < ids_.size(); ++k) {
        const auto it = std::find_if(registry.begin(), registry.end(),
                                     [&](const Claim& c) { return c.id == ids_[k]; });
        if (it != registry.end()) {
            *it = registry.back();
            registry.pop_back();
        }
    }
    ids_.resize(mark);
}

}  // namespace binding
