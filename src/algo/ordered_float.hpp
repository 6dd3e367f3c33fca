#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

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

// Sorts items[0, n) by key_of(item), an OrderedFloat, keeping equal keys in their order: an LSD
// radix sort, one digit of the key per pass, skipping the passes in which every key has the same
// digit (the high digits of values of one magnitude). Wider digits take fewer passes over the
// items but larger count tables, which pays on long inputs only. `scratch` holds n items.
template <unsigned digit_bits = 8, class Item, class KeyOf>
void sort_by_key(Item* items, Item* scratch, std::size_t n, KeyOf key_of)
{
    using Key = decltype(key_of(*items).key);
    // Wide tables count in 32 bits to stay small on the stack.
    using Count = std::conditional_t<(digit_bits > 8), std::uint32_t, std::size_t>;
    constexpr std::size_t digits = (8 * sizeof(Key) + digit_bits - 1) / digit_bits;
    constexpr std::size_t radix = std::size_t{1} << digit_bits;
    constexpr Key mask = static_cast<Key>(radix - 1);
    if (n < 2) return;
    if constexpr (digit_bits > 8) {
        if (n > UINT32_MAX) return sort_by_key<8>(items, scratch, n, key_of);
    }
    std::array<std::array<Count, radix>, digits> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        const Key key = key_of(items[i]).key;
        for (std::size_t d = 0; d < digits; ++d) ++counts[d][(key >> (digit_bits * d)) & mask];
    }
    Item* from = items;
    Item* to = scratch;
    for (std::size_t d = 0; d < digits; ++d) {
        auto& offsets = counts[d];
        if (offsets[(key_of(*from).key >> (digit_bits * d)) & mask] == n) continue;
        Count sum = 0;
        for (Count& count : offsets) sum += std::exchange(count, sum);
        for (std::size_t i = 0; i < n; ++i)
            to[offsets[(key_of(from[i]).key >> (digit_bits * d)) & mask]++] = from[i];
        std::swap(from, to);
    }
    if (from != items) std::copy(from, from + n, items);
}

}  // namespace algo
