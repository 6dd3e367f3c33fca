#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "algo/types.hpp"

namespace binding {

// Imports NumPy's C API; false with the exception set.
bool init_numpy();

enum class Dtype { float64, float32, boolean, uint64 };

template <class Element>
constexpr Dtype dtype_of()
{
    using E = std::remove_const_t<Element>;
    if constexpr (std::is_same_v<E, double>)
        return Dtype::float64;
    else if constexpr (std::is_same_v<E, float>)
        return Dtype::float32;
    else if constexpr (std::is_same_v<E, algo::Bool>)
        return Dtype::boolean;
    else {
        static_assert(std::is_same_v<E, std::uint64_t>, "no array kind for this element type");
        return Dtype::uint64;
    }
}

// A one-dimensional NumPy array of a recognised kind, described by plain values.
struct ArrayRef {
    PyObject* object = nullptr;  // borrowed from the caller's arguments
    char* data = nullptr;
    std::size_t length = 0;
    std::ptrdiff_t stride = 0;  // in bytes
    std::size_t itemsize = 0;
    bool writeable = false;

    // A view is contiguous when it holds fewer than two elements or its stride is one element.
    bool contiguous() const
    {
        return length < 2 || stride == static_cast<std::ptrdiff_t>(itemsize);
    }

    template <class Element>
    std::span<Element> span() const
    {
        return {reinterpret_cast<Element*>(data), length};
    }
};

// The array when `object` is a NumPy array (or subclass) with one dimension and exactly the
// dtype asked for, in native byte order; false otherwise. Nothing is copied or cast.
bool recognise(PyObject* object, Dtype dtype, ArrayRef& out);

// The claims one call holds on array memory: exclusive for a result, shared for an input.
// Shared claims coexist; an exclusive claim conflicts with any overlapping claim of this or any
// other call. Released when the set is destroyed.
class Claims {
public:
    Claims() = default;
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;
    ~Claims() { release(); }

    // Registers a claim. On a conflict, or an exclusive claim on a read-only array, sets the
    // internal-error exception and returns false.
    bool take(const ArrayRef& array, bool exclusive);
    // Drops every claim taken since `mark` (a value of size()).
    void release_from(std::size_t mark);
    void release() { release_from(0); }
    std::size_t size() const { return ids_.size(); }

private:
    std::vector<std::uint64_t> ids_;
};

}  // namespace binding
