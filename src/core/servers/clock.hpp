#pragma once
// The clocks the quick-join code reads, behind one seam: the wall clock, which the memos compare
// with files' modification times, and the monotonic clock, which spaces the writes of the server
// caches. Tests put fakes in their place.
#include <chrono>
#include <functional>

namespace tolvex::servers {

struct Clocks {
    std::function<std::chrono::system_clock::time_point()> wall;
    std::function<std::chrono::steady_clock::time_point()> steady;
};

// Puts `clocks` in place (an empty member stands for the system's clock) and answers the ones
// before. Any thread.
Clocks set_clocks(Clocks clocks);

// The time now by each clock. Any thread.
[[nodiscard]] std::chrono::system_clock::time_point wall_now();
[[nodiscard]] std::chrono::steady_clock::time_point steady_now();

} // namespace tolvex::servers
