#include "algo/context.hpp"

#include <algorithm>

namespace algo {

namespace {

// len + offset for a negative offset, formed in 32-bit arithmetic on the low bits of len, or 0
// when that is not positive.
std::size_t from_end(std::size_t len, std::int32_t offset)
{
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(len));
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(low) +
                                               static_cast<std::uint32_t>(offset));
    return sum > 0 ? static_cast<std::size_t>(sum) : 0;
}

}  // namespace

std::size_t Context::start(std::size_t len) const
{
    if (len == 0) return 0;
    if (start_offset < 0) return from_end(len, start_offset);
    return std::min(static_cast<std::size_t>(start_offset), len - 1);
}

std::size_t Context::end(std::size_t len) const
{
    if (len == 0) return 0;
    if (end_offset == 0) return len;
    if (end_offset < 0) return from_end(len, end_offset);
    return std::min(static_cast<std::size_t>(end_offset), len);
}

std::string Context::display() const
{
    return "Context { start: " + std::to_string(start_offset) +
           ", groups: " + std::to_string(groups) + ", flags: " + std::to_string(flags) + " }";
}

}  // namespace algo
