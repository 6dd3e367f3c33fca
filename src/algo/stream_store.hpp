#pragma once

// Writing results much larger than the caches. An ordinary store first reads the line it writes
// into the cache; a streaming store goes around the cache and skips that read, which is a
// quarter of the memory traffic of an element-wise operation on two inputs. Small results are
// better left in the cache, where the next call finds them.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace algo {

// Results of at least this many bytes are written around the caches: more than the last-level
// cache of common machines holds.
inline constexpr std::size_t stream_bytes = std::size_t{32} << 20;

template <class T>
bool streams(std::size_t length)
{
    return length >= stream_bytes / sizeof(T);
}

// Fills out[s, e) with value(i) for each i. With `stream`, the values are computed a block at a
// time into a small buffer, where the compiler can compute them in vector lanes, and the buffer
// is streamed out; the stores are fenced before returning, so that they are seen by whoever
// waits for this call.
template <class T, class Value>
void write_each(T* out, std::size_t s, std::size_t e, bool stream, Value&& value)
{
    std::size_t i = s;
#if defined(__SSE2__)
    constexpr std::size_t lane = 16 / sizeof(T);
    constexpr std::size_t block = 1024 / sizeof(T);
    if (stream && e - s >= 2 * block) {  // at least one whole block, so the fence pays
        for (; i < e && reinterpret_cast<std::uintptr_t>(out + i) % 16 != 0; ++i) out[i] = value(i);
        alignas(64) T buffer[block];
        for (; e - i >= block; i += block) {
            for (std::size_t k = 0; k < block; ++k) buffer[k] = value(i + k);
            for (std::size_t k = 0; k < block; k += lane) {
                if constexpr (std::is_same_v<T, double>)
                    _mm_stream_pd(out + i + k, _mm_load_pd(buffer + k));
                else
                    _mm_stream_ps(out + i + k, _mm_load_ps(buffer + k));
            }
        }
        _mm_sfence();
    }
#endif
    for (; i < e; ++i) out[i] = value(i);
}

}  // namespace algo
