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

namespace {

// The element's kind and size: a dtype fits when it stores the same kind of value in the same
// number of bytes, so aliases of one C type (uint64 from 'Q' or 'L') are all the same array.
bool same_kind(const PyArray_Descr* descr, Dtype dtype)
{
    const auto size = PyDataType_ELSIZE(descr);
    switch (dtype) {
    case Dtype::float64: return descr->kind == 'f' && size == 8;
    case Dtype::float32: return descr->kind == 'f' && size == 4;
    case Dtype::boolean: return descr->type_num == NPY_BOOL;
    case Dtype::uint64: return descr->kind == 'u' && size == 8;
    }
    return false;
}

std::size_t alignment_of(Dtype dtype)
{
    switch (dtype) {
    case Dtype::float64: return alignof(double);
    case Dtype::float32: return alignof(float);
    case Dtype::boolean: return 1;
    case Dtype::uint64: return alignof(std::uint64_t);
    }
    return 1;
}

}  // namespace

bool recognise(PyObject* object, Dtype dtype, ArrayRef& out)
{
    if (!PyArray_Check(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1) return false;
    const PyArray_Descr* descr = PyArray_DESCR(array);
    if (!PyArray_ISNBO(descr->byteorder) || !same_kind(descr, dtype)) return false;
    // An element at a misaligned address cannot be read as its C++ type.
    char* data = static_cast<char*>(PyArray_DATA(array));
    if (reinterpret_cast<std::uintptr_t>(data) % alignment_of(dtype) != 0) return false;
    out.object = object;
    out.data = data;
    out.length = static_cast<std::size_t>(PyArray_DIM(array, 0));
    out.stride = PyArray_STRIDE(array, 0);
    out.itemsize = static_cast<std::size_t>(PyDataType_ELSIZE(descr));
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
