#include "platform/process_control.hpp"
#include "support/standin_game.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvex::platform {
namespace {

pid_t spawn(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

TEST(ProcessControl, LivenessCountsAZombieAsEnded) {
    EXPECT_FALSE(is_process_running(0));
    EXPECT_FALSE(is_process_running(4294967295u));
    EXPECT_TRUE(is_process_running(static_cast<std::uint32_t>(::getpid())));

    pid_t quick = spawn({"true"});
    auto qp = static_cast<std::uint32_t>(quick);
    // Not reaped yet: the process table still holds it as a zombie.
    EXPECT_TRUE(test::wait_for([&] { return !is_process_running(qp); }));
    EXPECT_EQ(::kill(quick, 0), 0); // the zombie is still there
    ::waitpid(quick, nullptr, 0);
    EXPECT_FALSE(is_process_running(qp));
}

TEST(ProcessControl, IdentityAndTreeKill) {
    auto self = process_identity(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->image.substr(0, 11), "test_launch");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(self->started_at, static_cast<std::uint64_t>(now) + 1);
    EXPECT_EQ(self->parent, static_cast<std::uint32_t>(::getppid()));

    pid_t root = spawn({"sh", "-c", "sleep 30 & sleep 30 & wait"});
    auto rp = static_cast<std::uint32_t>(root);
    ASSERT_TRUE(test::wait_for([&] { return process_tree(rp).size() == 3; }));
    auto tree = process_tree(rp);
    EXPECT_EQ(tree.front(), rp);
    ASSERT_TRUE(kill_process_tree(rp));
    ::waitpid(root, nullptr, 0);
    for (auto p : tree) EXPECT_TRUE(test::wait_for([&] { return !is_process_running(p); })) << p;
    EXPECT_TRUE(process_tree(rp).empty());
    // A tree that is already gone is no failure.
    EXPECT_TRUE(kill_process_tree(rp));
}

// The launch waits on this until Java has read its options; every answer it can get is here.
TEST(ProcessControl, WhatAProcessHasLoadedIsReadFromItsMap) {
    pid_t sleeper = spawn({"sleep", "30"});
    auto sp = static_cast<std::uint32_t>(sleeper);
    ASSERT_TRUE(test::wait_for([&] { return process_has_loaded(sp, "libc.so") == std::optional<bool>(true); }));
    EXPECT_EQ(process_has_loaded(sp, "libjvm"), std::optional<bool>(false));
    EXPECT_EQ(process_has_loaded(sp, ""), std::nullopt);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(process_has_loaded(sp, "libc.so"), std::nullopt);
    EXPECT_EQ(process_has_loaded(0, "libc.so"), std::nullopt);

    if (test::java_program().empty()) GTEST_SKIP() << "java not available";
    pid_t java = spawn({test::java_program().string(), "-Xshare:auto", "-version"});
    auto jp = static_cast<std::uint32_t>(java);
    // Java either shows its JVM while it runs, or has ended (nothing to know) before a look found it.
    EXPECT_TRUE(test::wait_for([&] { return process_has_loaded(jp, "libjvm") != std::optional<bool>(false); }));
    ::waitpid(java, nullptr, 0);
}

TEST(ProcessControl, TotalMemory) {
    auto mb = total_memory_mb();
    ASSERT_TRUE(mb);
    EXPECT_GT(*mb, 64u);
}

} // namespace
} // namespace tolvex::platform
