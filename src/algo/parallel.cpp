#include "algo/parallel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace algo {

namespace {

// A positive decimal number from the environment, or `otherwise`.
std::size_t size_from_environment(const char* name, std::size_t otherwise)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return otherwise;
    char* end = nullptr;
    const unsigned long long wanted = std::strtoull(text, &end, 10);
    if (*end != '\0' || wanted == 0) return otherwise;
    return static_cast<std::size_t>(wanted);
}

// One arena for the whole process: every calling thread, and every nested pass, shares its
// workers. No slot is kept for calling threads, since a calling thread that polls for a stop
// request waits outside the arena; the process-wide worker limit is raised to match. Created
// on first use and never torn down.
tbb::task_arena& pool()
{
    static tbb::task_arena* arena = [] {
        const int workers = static_cast<int>(worker_count());
        new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                static_cast<std::size_t>(workers) + 1);
        return new tbb::task_arena(workers, 0);
    }();
    return *arena;
}

constexpr auto poll_interval = std::chrono::milliseconds(20);

}  // namespace

void CancelScope::State::poll_if_due()
{
    // Once stopped, the stop stands: a later poll would find no new signal.
    if (stop.load(std::memory_order_relaxed)) return;
    // The first ask only starts the clock: a call that ends within one interval never polls.
    const auto now = std::chrono::steady_clock::now();
    const bool first = next_poll == std::chrono::steady_clock::time_point{};
    if (now < next_poll) return;
    next_poll = now + poll_interval;
    if (!first && poll()) stop.store(true, std::memory_order_relaxed);
}

namespace {

// The call whose units this thread runs, and the call this thread started, if any.
thread_local CancelScope::State* running = nullptr;
thread_local CancelScope::State* owned = nullptr;

// Runs body(lo, hi) with `state` as the running call of this thread.
struct RunAs {
    CancelScope::State* state;
    CancelScope::State* saved;
    explicit RunAs(CancelScope::State* s) : state(s), saved(running) { running = s; }
    ~RunAs() { running = saved; }
};

void pool_for(std::size_t count, std::size_t grain,
              FunctionRef<void(std::size_t, std::size_t)> body, CancelScope::State* state)
{
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const RunAs as(state);
                          if (state == nullptr || !state->stop.load(std::memory_order_relaxed))
                              body(range.begin(), range.end());
                      });
}

// The calling thread hands the pass to the pool and waits for it outside, polling its scope.
// The task owns the signal it sends, so the waiter may return as soon as it sees it.
void pool_for_polling(std::size_t count, std::size_t grain,
                      FunctionRef<void(std::size_t, std::size_t)> body, CancelScope::State* state)
{
    struct Signal {
        std::mutex lock;
        std::condition_variable done_cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto signal = std::make_shared<Signal>();
    pool().enqueue([signal, count, grain, body, state] {
        std::exception_ptr error;
        try {
            pool_for(count, grain, body, state);
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard guard(signal->lock);
        signal->error = error;
        signal->done = true;
        signal->done_cv.notify_one();
    });
    std::unique_lock guard(signal->lock);
    while (!signal->done) {
        signal->done_cv.wait_for(guard, poll_interval);
        if (signal->done) break;
        guard.unlock();
        state->poll_if_due();
        guard.lock();
    }
    if (signal->error) std::rethrow_exception(signal->error);
}

}  // namespace

std::size_t serial_elements()
{
    static const std::size_t threshold =
        size_from_environment("VELTRA_SERIAL_ELEMENTS", std::size_t{1} << 15);
    return threshold;
}

bool pair_series()
{
    static const bool pairing = [] {
        const char* text = std::getenv("VELTRA_PAIR_SERIES");
        return text == nullptr || std::string_view(text) != "0";
    }();
    return pairing;
}

std::size_t worker_count()
{
    static const std::size_t count = [] {
        const auto machine = static_cast<std::size_t>(tbb::info::default_concurrency());
        return std::min(machine, size_from_environment("VELTRA_NUM_THREADS", machine));
    }();
    return count;
}

void parallel_for(std::size_t count, std::size_t grain,
                  FunctionRef<void(std::size_t, std::size_t)> body)
{
    if (count == 0) return;
    if (worker_count() <= 1 || count <= grain) {
        body(0, count);
        return;
    }
    CancelScope::State* state = running;
    if (state != nullptr && state == owned)
        pool_for_polling(count, grain, body, state);
    else
        pool().execute([&] { pool_for(count, grain, body, state); });
}

CancelScope::CancelScope(FunctionRef<bool()> poll) : state_(poll), outer_(owned)
{
    owned = &state_;
    running = &state_;
}

CancelScope::~CancelScope()
{
    owned = outer_;
    running = outer_;
}

bool cancelled()
{
    CancelScope::State* state = running;
    if (state == nullptr) return false;
    if (state == owned) state->maybe_poll();
    return state->stop.load(std::memory_order_relaxed);
}

}  // namespace algo
