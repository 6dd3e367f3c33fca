#pragma once

#include <algorithm>
#include <cstddef>
#include "algo/context.hpp"
#include "algo/function_ref.hpp"

namespace algo {

// Below this many elements a pass runs on the calling thread: handing out tasks costs more
// than the work.
inline constexpr std::size_t serial_elements = std::size_t{1} << 15;
// The least number of elements one task of a pass is given.
inline constexpr std::size_t task_elements = std::size_t{1} << 12;

// Runs body(lo, hi) over subranges that cover [0, count) exactly once, on the shared worker
// pool, and returns when all are done. A nested call from inside a body is allowed: the waiting
// thread keeps working on other tasks. Runs inline when the pool is capped to one thread.
void parallel_for(std::size_t count, std::size_t grain,
                  FunctionRef<void(std::size_t, std::size_t)> body);

// The number of threads the pool may use (the VELTRA_NUM_THREADS cap, or the machine's).
std::size_t worker_count();

// Cuts the spans (all of one length) into the series of the context's partition and runs
// kernel(series of each span...) on every series, in parallel for large inputs.
template <class Kernel, class First, class... Rest>
void for_each_series(const Context& ctx, Kernel&& kernel, First first, Rest... rest)
{
    const std::size_t n = first.size();
    if (n == 0) return;
    const std::size_t len = series_length(n, ctx.groups);
    const std::size_t units = (n + len - 1) / len;
    auto run = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t unit = lo; unit < hi; ++unit) {
            const std::size_t begin = unit * len;
            const std::size_t size = std::min(len, n - begin);
            kernel(first.subspan(begin, size), rest.subspan(begin, size)...);
        }
    };
    if (units == 1 || n < serial_elements) {
        run(0, units);
        return;
    }
    parallel_for(units, std::max<std::size_t>(1, task_elements / len), run);
}

// The least number of consecutive indices in one block of a cross-sectional pass: a full cache
// line of every series for 64-bit and 32-bit elements.
inline constexpr std::size_t index_block = 16;

// Runs body(lo, hi) over blocks of consecutive indices of [0, count), where one index touches
// about `elements_per_index` elements; used by the passes that work across series at each time
// index, so a block reads neighbouring memory of every series together. A block spans at least
// `index_block` indices and at most about task_elements elements (or `index_block` indices,
// whichever is more), so a body's scratch for one block stays cache-sized.
template <class Body>
void for_each_index(std::size_t count, std::size_t elements_per_index, Body&& body)
{
    if (count == 0) return;
    const std::size_t per_index = std::max<std::size_t>(1, elements_per_index);
    const std::size_t block = std::max(index_block, task_elements / per_index);
    const std::size_t blocks = (count + block - 1) / block;
    auto run = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t b = lo; b < hi; ++b) body(b * block, std::min(count, (b + 1) * block));
    };
    if (blocks == 1 || count * per_index < serial_elements) {
        run(0, blocks);
        return;
    }
    parallel_for(blocks, 1, run);
}

// Runs body(k) for every list position k in [0, count) in parallel; each position is a whole
// call that may start its own passes.
template <class Body>
void for_each_position(std::size_t count, Body&& body)
{
    parallel_for(count, 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) body(k);
    });
}

}  // namespace algo
