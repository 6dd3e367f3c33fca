#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace algo {

inline constexpr std::uint64_t FLAG_SKIP_NAN = 1;
inline constexpr std::uint64_t FLAG_STRICT = 2;

// Options: running sums kept so that rounding does not build up along a series.
inline constexpr std::uint64_t OPTION_PRECISE = 1;

// The per-call computation context: which index range of each series is computed, how many
// series a flat array holds, and how windows treat NaN. Calls work on a copy (the snapshot).
struct Context {
    std::int32_t start_offset = 0;  // negative counts from the series end
    std::int32_t end_offset = 0;    // 0 means the series end; negative counts from the end
    std::uint32_t groups = 0;       // 0 is treated as 1
    std::uint64_t flags = 0;
    // Choices beyond the flags, given per call through the package's own door only: the
    // process-wide context never sets them, so every result of the module's functions stays
    // as its flags define it.
    std::uint64_t options = 0;

    // First computed position of a series of length len.
    std::size_t start(std::size_t len) const;
    // One past the last computed position of a series of length len.
    std::size_t end(std::size_t len) const;

    bool skip_nan() const { return (flags & FLAG_SKIP_NAN) != 0; }
    bool strict() const { return (flags & FLAG_STRICT) != 0; }
    bool precise() const { return (options & OPTION_PRECISE) != 0; }

    // "Context { start: -20, groups: 500, flags: 3 }"; the end is not shown.
    std::string display() const;
};

// Series length for a flat array of n elements cut by `groups`; the last series may be shorter.
inline std::size_t series_length(std::size_t n, std::uint32_t groups)
{
    const std::size_t g = groups > 1 ? groups : 1;
    return n < g ? 1 : n / g;
}

}  // namespace algo
