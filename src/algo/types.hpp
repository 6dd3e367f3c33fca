#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <span>

namespace algo {

// One element of a boolean array. Any non-zero byte reads as true, so memory that holds bytes
// other than 0 and 1 can never become an invalid C++ bool.
struct Bool {
    std::uint8_t byte;

    constexpr operator bool() const { return byte != 0; }
    constexpr Bool& operator=(bool value)
    {
        byte = value ? 1 : 0;
        return *this;
    }
};
static_assert(sizeof(Bool) == 1);

template <class T>
using Out = std::span<T>;
template <class T>
using In = std::span<const T>;

// Two values of T in vector lanes: element-wise arithmetic on them is the scalar arithmetic of
// each lane, done by one instruction.
template <class T>
struct PairOf;
template <>
struct PairOf<double> {
    typedef double type __attribute__((vector_size(16)));
};
template <>
struct PairOf<float> {
    typedef float type __attribute__((vector_size(8)));
};
template <class T>
using Pair = typename PairOf<T>::type;

// Square roots of both lanes; correctly rounded, so each lane equals std::sqrt of it.
template <class T>
Pair<T> sqrt_lanes(Pair<T> v)
{
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, double>) {
        return reinterpret_cast<Pair<T>>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
    }
#endif
    return Pair<T>{std::sqrt(v[0]), std::sqrt(v[1])};
}

template <class T>
inline constexpr T nan_v = std::numeric_limits<T>::quiet_NaN();

template <class T>
constexpr bool is_valid(T v)
{
    return v == v;
}

}  // namespace algo
