#pragma once
// A bounded wait instead of bare sleeps: polls `condition` until it holds or `limit` passes.
#include <chrono>
#include <thread>

namespace tolvex::test {

template <class F>
[[nodiscard]] bool wait_for(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                            std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace tolvex::test
