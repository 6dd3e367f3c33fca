#pragma once

// Running sums over the pairs of two aligned series, for the window drivers: a pair counts only
// when both of its values are valid. The two-series statistics and the return measures read
// the same sums in their own ways. The precise form sums deviations from a centre of each
// series (centred.hpp).

#include <cstddef>

#include "algo/centred.hpp"
#include "algo/prefetch.hpp"
#include "algo/types.hpp"

namespace algo {

// Σx, Σy, Σxy, and Σx² / Σy² where a reading needs them (a sum never read is not kept).
template <class T, bool keep_xx, bool keep_yy, bool Precise>
struct PairSums : Centring<T, Precise, 4, 2> {
    T sx = 0;
    T sy = 0;
    T sxy = 0;
    T sxx = 0;
    T syy = 0;

    bool valid(std::size_t i) const { return is_valid(this->x[i]) && is_valid(this->y[i]); }
    void clear() { sx = sy = sxy = sxx = syy = 0; }
    void enter(std::size_t i)
    {
        const T a = this->deviation(i), b = this->y_deviation(i);
        sy = sy + b;
        sx = sx + a;
        sxy = sxy + a * b;
        if constexpr (keep_xx) sxx = sxx + a * a;
        if constexpr (keep_yy) syy = syy + b * b;
    }
    void add(std::size_t i)
    {
        enter(i);
        this->entered(*this, i);
    }
    void remove(std::size_t i)
    {
        const T a = this->deviation(i), b = this->y_deviation(i);
        sy = sy - b;
        sx = sx - a;
        sxy = sxy - a * b;
        if constexpr (keep_xx) sxx = sxx - a * a;
        if constexpr (keep_yy) syy = syy - b * b;
        this->left(i);
    }
    void prefetch(std::size_t i) const
    {
        __builtin_prefetch(address_ahead(this->x.data(), i * sizeof(T)));
        __builtin_prefetch(address_ahead(this->y.data(), i * sizeof(T)));
    }
};

}  // namespace algo
