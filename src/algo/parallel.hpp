#pragma once

// The parallel passes every entry runs on: over the series of a panel, over blocks of time
// indices, and over the positions of a list call. Each verb decides by the amount of work
// whether to hand it to the shared worker pool or to run it on the calling thread, and stops
// handing out work once the call is cancelled (see CancelScope).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "algo/context.hpp"
#include "algo/function_ref.hpp"

namespace algo {

// Below this many elements a pass runs on the calling thread: handing out tasks costs more
// than the work. Tests may lower it through VELTRA_SERIAL_ELEMENTS, read once, so that small
// panels reach the pool too.
std::size_t serial_elements();
// Whether window statistics run series of one length two at a time (for_each_series_pair);
// VELTRA_PAIR_SERIES=0, read once, runs them one at a time, so that both can be timed.
bool pair_series();
// The least number of elements one task of a pass is given.
inline constexpr std::size_t task_elements = std::size_t{1} << 12;

// The number of threads the pool may use (the VELTRA_NUM_THREADS cap, or the machine's).
std::size_t worker_count();

// Runs body(lo, hi) over subranges that cover [0, count) exactly once, on the shared worker
// pool, and returns when all are done. A nested call from inside a body is allowed: the waiting
// thread keeps working on other tasks. Runs inline when the pool is capped to one thread.
// A calling thread that opened a CancelScope does not join the work: it waits, polling its
// scope, so that a stop request is seen while the pool computes.
void parallel_for(std::size_t count, std::size_t grain,
                  FunctionRef<void(std::size_t, std::size_t)> body);

// Cooperative cancellation of one call. The thread that starts a call opens a scope with a
// poll that says whether its caller wants the call to stop; the poll runs on that thread only,
// a few times a second at most. Units of the call, on whatever thread, ask `cancelled()`
// between pieces of work and return early once it is true; what they have written by then is
// left as it is.
class CancelScope {
public:
    explicit CancelScope(FunctionRef<bool()> poll);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // Whether the call was cancelled.
    bool cancelled() const { return state_.stop.load(std::memory_order_relaxed); }

    // The stop request, shared by the calling thread and every unit it hands out.
    struct State {
        std::atomic<bool> stop{false};
        FunctionRef<bool()> poll;
        std::chrono::steady_clock::time_point next_poll{};
        unsigned until_clock = 0;  // asks left before the clock is read again

        explicit State(FunctionRef<bool()> p) : poll(p) {}
        // Asks the caller, at most a few times a second; on the calling thread only. The clock
        // is read at every 16th ask, so that asking once per short series costs next to
        // nothing.
        void maybe_poll()
        {
            if (until_clock-- != 0) return;
            until_clock = 15;
            poll_if_due();
        }
        void poll_if_due();
    };

private:
    State state_;
    State* outer_;
};

// Whether the call running on this thread was cancelled; false outside any scope. Cheap enough
// to ask once per series or per few thousand positions.
bool cancelled();

// Working memory of n values for one series. Up to `kept_bytes`, each thread keeps it for the
// next series (one buffer per element type and tag, and a fresh one while that is in use):
// mapping fresh pages for every one of many short series costs more than computing them.
// Larger needs are allocated and freed each time, so no thread holds on to much.
template <class T, int tag = 0>
class Scratch {
public:
    static constexpr std::size_t kept_bytes = std::size_t{1} << 20;

    explicit Scratch(std::size_t n)
    {
        Kept& kept = kept_buffer();
        if (kept.busy || n > kept_bytes / sizeof(T)) {
            owned_ = std::make_unique_for_overwrite<T[]>(n);
            data_ = owned_.get();
            return;
        }
        if (kept.size < n) {
            kept.values = std::make_unique_for_overwrite<T[]>(n);
            kept.size = n;
        }
        kept.busy = true;
        uses_kept_ = true;
        data_ = kept.values.get();
    }
    ~Scratch()
    {
        if (uses_kept_) kept_buffer().busy = false;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T* data() const { return data_; }
    T& operator[](std::size_t k) const { return data_[k]; }

private:
    struct Kept {
        std::unique_ptr<T[]> values;
        std::size_t size = 0;
        bool busy = false;
    };
    static Kept& kept_buffer()
    {
        thread_local Kept kept;
        return kept;
    }

    std::unique_ptr<T[]> owned_;
    T* data_ = nullptr;
    bool uses_kept_ = false;
};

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
        for (std::size_t unit = lo; unit < hi && !cancelled(); ++unit) {
            const std::size_t begin = unit * len;
            const std::size_t size = std::min(len, n - begin);
            kernel(first.subspan(begin, size), rest.subspan(begin, size)...);
        }
    };
    if (units == 1 || n < serial_elements()) {
        run(0, units);
        return;
    }
    parallel_for(units, std::max<std::size_t>(1, task_elements / len), run);
}

// As for_each_series, over n elements, two series at a time: two(begin_a, begin_b, size) for
// two series of one length, one(begin, size) for a series left without a partner (the last of
// an odd number, or a shorter last one).
template <class One, class Two>
void for_each_series_pair(const Context& ctx, std::size_t n, One&& one, Two&& two)
{
    if (n == 0) return;
    const std::size_t len = series_length(n, ctx.groups);
    const std::size_t units = (n + len - 1) / len;
    const std::size_t pairs = (units + 1) / 2;
    auto run = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi && !cancelled(); ++k) {
            const std::size_t a = 2 * k * len;
            const std::size_t b = a + len;
            if (b + len <= n) {
                two(a, b, len);
                continue;
            }
            one(a, std::min(len, n - a));
            if (b < n) one(b, n - b);
        }
    };
    if (pairs == 1 || n < serial_elements()) {
        run(0, pairs);
        return;
    }
    parallel_for(pairs, std::max<std::size_t>(1, task_elements / (2 * len)), run);
}

// The least number of consecutive indices in one block of a cross-sectional pass: a full cache
// line of every series for 64-bit and 32-bit elements.
inline constexpr std::size_t index_block = 16;

// Runs body(lo, hi) over blocks of consecutive indices of [0, count), where one index touches
// about `elements_per_index` elements; used by the passes that work across series at each time
// index, so a block reads neighbouring memory of every series together. A block spans
// `index_block` indices, or more when a block of that many would hold fewer than
// task_elements elements; the scratch a body keeps for one block grows with its width times
// the number of series.
template <class Body>
void for_each_index(std::size_t count, std::size_t elements_per_index, Body&& body)
{
    if (count == 0) return;
    const std::size_t per_index = std::max<std::size_t>(1, elements_per_index);
    const std::size_t block = std::max(index_block, task_elements / per_index);
    const std::size_t blocks = (count + block - 1) / block;
    auto run = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t b = lo; b < hi && !cancelled(); ++b)
            body(b * block, std::min(count, (b + 1) * block));
    };
    if (blocks == 1 || count * per_index < serial_elements()) {
        run(0, blocks);
        return;
    }
    parallel_for(blocks, 1, run);
}

// Runs body(k) for every list position k in [0, count), where the positions hold `elements`
// elements in all; each position is a whole call that may start its own passes.
template <class Body>
void for_each_position(std::size_t count, std::size_t elements, Body&& body)
{
    auto run = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) body(k);
    };
    if (count < 2 || elements < serial_elements()) {
        run(0, count);
        return;
    }
    parallel_for(count, 1, run);
}

}  // namespace algo
