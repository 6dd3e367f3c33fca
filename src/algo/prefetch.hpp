#pragma once

// Software prefetch for the streaming loops. On some machines the hardware prefetcher does not
// follow a kernel's streams well enough, and the kernel waits on memory instead of computing;
// asking for each stream a fixed distance ahead keeps it fed.

#include <cstddef>
#include <cstdint>

namespace algo {

// How far ahead of the current position the loops ask for memory.
inline constexpr std::size_t prefetch_bytes = 1024;

// The address is formed as an integer: a prefetch never faults, so it may point past the end
// of an array, but pointer arithmetic may not.
inline const void* address_ahead(const void* base, std::size_t offset)
{
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base) + offset);
}

// Element i + prefetch_bytes of a stream that is read, or written.
template <class T>
void prefetch_read(const T* data, std::size_t i)
{
    __builtin_prefetch(address_ahead(data, i * sizeof(T) + prefetch_bytes), 0);
}
template <class T>
void prefetch_write(T* data, std::size_t i)
{
    __builtin_prefetch(address_ahead(data, i * sizeof(T) + prefetch_bytes), 1);
}

}  // namespace algo
