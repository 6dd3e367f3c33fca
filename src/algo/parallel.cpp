#include "algo/parallel.hpp"

#include <cstdlib>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace algo {

namespace {

std::size_t threads_from_environment()
{
    const std::size_t machine = static_cast<std::size_t>(tbb::info::default_concurrency());
    const char* text = std::getenv("VELTRA_NUM_THREADS");
    if (text == nullptr || *text == '\0') return machine;
    char* end = nullptr;
    const unsigned long long wanted = std::strtoull(text, &end, 10);
    if (*end != '\0' || wanted == 0) return machine;  // not a positive number: ignore it
    return std::min<std::size_t>(machine, static_cast<std::size_t>(wanted));
}

// One arena for the whole process: every calling thread, and every nested pass, shares its
// workers. Created on first use and never torn down.
tbb::task_arena& pool()
{
    static tbb::task_arena arena(static_cast<int>(worker_count()));
    return arena;
}

}  // namespace

std::size_t worker_count()
{
    static const std::size_t count = threads_from_environment();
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
    pool().execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              body(range.begin(), range.end());
                          });
    });
}

}  // namespace algo
