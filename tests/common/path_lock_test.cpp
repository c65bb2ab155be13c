#include "core/common/path_lock.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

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

// The lock holds other processes back (a forked child here), and its note outlives a holder that
// was killed, for the next holder or the start-up visit to settle.
TEST(ProcessLock, HoldsProcessesBackAndKeepsTheNoteOfAKilledHolder) {
    test::Sandbox sandbox;
    const auto item = sandbox.root() / "saves" / "World";
    int to_parent[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = ProcessLock::acquire(item);
        if (!lock || !lock->set_note("half done")) ::_exit(1);
        (void)!::write(to_parent[1], "x", 1);
        ::pause(); // killed while holding the lock
        ::_exit(0);
    }
    char got = 0;
    ASSERT_EQ(::read(to_parent[0], &got, 1), 1);
    // While the child holds it, the visit passes the lock over and another holder waits.
    int visited = 0;
    ProcessLock::visit_abandoned([&](ProcessLock&) { ++visited; });
    EXPECT_EQ(visited, 0);
    std::atomic<bool> acquired{false};
    std::jthread waiter([&] {
        auto lock = ProcessLock::acquire(item);
        acquired = lock.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    waiter.join();
    EXPECT_TRUE(acquired.load());
    std::string note;
    ProcessLock::visit_abandoned([&](ProcessLock& lock) {
        note = lock.note();
        EXPECT_TRUE(lock.set_note(""));
    });
    EXPECT_EQ(note, "half done");
    visited = 0;
    ProcessLock::visit_abandoned([&](ProcessLock&) { ++visited; });
    EXPECT_EQ(visited, 0);
    ::close(to_parent[0]);
    ::close(to_parent[1]);
}

// A lock file goes when its holder lets go without a note, so the locks folder does not keep one
// file per path ever locked; holders still take turns while files are removed and made again.
TEST(ProcessLock, LockFilesGoWithTheirLastHolderAndTurnsStayExclusive) {
    test::Sandbox sandbox;
    const auto locks = sandbox.app_dir() / "locks";
    auto count_files = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(locks, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    };
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(ProcessLock::acquire(sandbox.root() / std::to_string(i)));
    EXPECT_EQ(count_files(), 0u);
    {
        auto noted = ProcessLock::acquire(sandbox.root() / "noted");
        ASSERT_TRUE(noted);
        ASSERT_TRUE(noted->set_note("half done"));
    }
    EXPECT_EQ(count_files(), 1u);

    // Each turn removes the file another thread may be waiting on; no two turns overlap.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    auto lock = ProcessLock::acquire(sandbox.root() / "shared");
                    if (!lock) {
                        overlapped = true;
                        return;
                    }
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                }
            });
    }
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(count_files(), 1u);
}

} // namespace
} // namespace tolvex::common
