#pragma once
// A bounded wait instead of bare sleeps: polls `condition` until it holds or `limit` passes. The
// default bound is generous, as the wait ends at the state: a loaded machine may take long to get there.
#include <chrono>
#include <thread>

namespace tolvex::test {

template <class F>
[[nodiscard]] bool wait_for(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(60),
                            std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace tolvex::test
