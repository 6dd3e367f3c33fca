#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <type_traits>

#include "algo/types.hpp"

namespace algo {

// A float as a sort key of the ranking order: every NaN first, then the numbers ascending, with
// -0 equal to +0. The key is an unsigned integer of the float's width, so sorting compares
// integers only.
template <class T>
struct OrderedFloat {
    using Key = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    static constexpr Key sign = Key{1} << (8 * sizeof(T) - 1);

    Key key;

    constexpr OrderedFloat() : key(0) {}
    constexpr explicit OrderedFloat(T v) : key(key_of(v)) {}

    // NaNs share the lowest key; callers that must keep them apart check is_nan.
    constexpr bool is_nan() const { return key == 0; }

    friend constexpr auto operator<=>(OrderedFloat, OrderedFloat) = default;

private:
    static constexpr Key key_of(T v)
    {
        if (!is_valid(v)) return 0;
        // Negative numbers have their bits flipped so they ascend; -inf still lands above 0.
        const Key bits = std::bit_cast<Key>(v == 0 ? T(0) : v);
        return (bits & sign) != 0 ? ~bits : bits | sign;
    }
};

}  // namespace algo
