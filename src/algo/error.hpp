#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace algo {

// The library's failure value. Entries return it instead of throwing; the binding turns it into
// a Python exception.
struct Error {
    enum class Kind { LengthMismatch, InvalidParameter, InvalidPeriod };

    Kind kind;
    std::size_t result_length = 0;  // LengthMismatch: the length of r
    std::size_t other_length = 0;   // LengthMismatch: the input or expected length
    std::string text;               // InvalidParameter / InvalidPeriod

    static Error length_mismatch(std::size_t result, std::size_t other)
    {
        return {Kind::LengthMismatch, result, other, {}};
    }
    static Error invalid_parameter(std::string what)
    {
        return {Kind::InvalidParameter, 0, 0, std::move(what)};
    }
    static Error invalid_period(std::string what)
    {
        return {Kind::InvalidPeriod, 0, 0, std::move(what)};
    }

    std::string message() const
    {
        switch (kind) {
        case Kind::LengthMismatch:
            return "result length (" + std::to_string(result_length) +
                   ") should be the same as as input length (" + std::to_string(other_length) + ")";
        case Kind::InvalidParameter: return "invalid parameter: " + text;
        case Kind::InvalidPeriod: return "invalid period: " + text;
        }
        return {};
    }
};

// What every library entry returns: nothing on success, else the error.
using Status = std::optional<Error>;
inline constexpr std::nullopt_t ok = std::nullopt;

// LengthMismatch naming the result length and the first other length, in parameter order, that
// differs from it; nothing when all agree.
template <class Result, class... Inputs>
Status check_lengths(const Result& r, const Inputs&... inputs)
{
    Status status;
    ((!status && inputs.size() != r.size()
          ? void(status = Error::length_mismatch(r.size(), inputs.size()))
          : void()),
     ...);
    return status;
}

}  // namespace algo
