#pragma once

// Formulas written once for one value (T) or for two states at once in vector lanes (Pair<T>),
// so that a window driver's value_pair gives exactly the bits of value(): the arithmetic and
// comparison operators act lane by lane on Pair<T> (a scalar operand is taken for both lanes,
// a comparison gives a lane mask that selects with ?:), and root() is correctly rounded in
// both.

#include <cmath>

#include "algo/types.hpp"

namespace algo {

inline double root(double v)
{
    return std::sqrt(v);
}
inline float root(float v)
{
    return std::sqrt(v);
}
inline Pair<double> root(Pair<double> v)
{
    return sqrt_lanes<double>(v);
}
inline Pair<float> root(Pair<float> v)
{
    return sqrt_lanes<float>(v);
}

// Whether |v| > bound, lane by lane (false for NaN).
template <class V, class T>
auto magnitude_above(V v, T bound)
{
    return (v > bound) | (v < -bound);
}

}  // namespace algo
