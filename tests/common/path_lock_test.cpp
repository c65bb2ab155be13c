#include "core/common/path_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tolvex::common {
namespace {

// Two spellings of one folder must share a lock, or two writers could still interleave.
TEST(PathLock, SpellingsOfOnePathShareOneLock) {
    auto base = std::filesystem::temp_directory_path() / "tolvex-path-lock";
    auto held = lock_path(base / "mods");
    for (const auto& other : {base / "mods" / "", base / "." / "mods", base / "x" / ".." / "mods"}) {
        SCOPED_TRACE(other.string());
        std::atomic<bool> got{false};
        std::jthread probe([&] {
            auto guard = lock_path(other);
            got = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(got.load());
        held.unlock();
        probe.join();
        EXPECT_TRUE(got.load());
        held.lock();
    }
    // A different path is not held back.
    EXPECT_TRUE(lock_path(base / "other").owns_lock());
}

TEST(PathLock, ReadModifyWriteUnderTheLockLosesNothing) {
    auto path = std::filesystem::temp_directory_path() / "tolvex-path-lock-counter";
    int counter = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    auto guard = lock_path(path);
                    int read = counter;
                    std::this_thread::yield();
                    counter = read + 1;
                }
            });
    }
    EXPECT_EQ(counter, 8000);
}

} // namespace
} // namespace tolvex::common
