#pragma once
// Bounded concurrency for work that waits on the network or the disk.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tolvex::common {

// Calls fn(i) for every i in [0, count) on at most `limit` threads and returns when all are done.
// fn must be safe to call concurrently; it is called once per index.
inline void parallel_for(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& fn) {
    if (count == 0) return;
    limit = std::clamp<std::size_t>(limit, 1, count);
    if (limit == 1) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    workers.reserve(limit);
    for (std::size_t w = 0; w < limit; ++w)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) fn(i);
        });
}

} // namespace tolvex::common
