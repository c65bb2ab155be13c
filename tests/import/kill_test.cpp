// Fault injection: tolvex-invoke runs an "overwrite" apply of a world and is killed at random
// moments. Whenever it dies, the world under its own name must be the old one, whole, or the new
// one, complete; the next apply settles whatever the killed one left beside it.
#include "import/kit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tolvex::import {
namespace {

namespace fs = std::filesystem;

// Starts tolvex-invoke with the arguments and returns its pid.
pid_t start_invoke(const std::string& name, const std::string& payload) {
    std::string program = std::string(TOLVEX_BINARY_DIR) + "/src/tolvex-invoke";
    std::vector<std::string> args = {program, name, payload};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(KillDuringApply, TheWorldIsAlwaysOldOrNew) {
    test::Sandbox sandbox;
    const fs::path source = sandbox.home() / "other" / "saves";
    const fs::path saves = sandbox.app_dir() / "minecraft" / "saves";
    const fs::path pristine_old = sandbox.root() / "old-template";
    // Enough files that the copy takes a while: kills land before, inside and after it.
    std::map<std::string, std::string> new_files, old_files;
    for (int i = 0; i < 400; ++i) {
        new_files[fmt::format("region/n{}.mca", i)] = std::string(16384, static_cast<char>('a' + i % 26));
        old_files[fmt::format("region/o{}.mca", i)] = std::string(8192, static_cast<char>('A' + i % 26));
    }
    old_files["old-only.dat"] = "old";
    test::make_world(source, "World", new_files);
    test::make_world(pristine_old, "World", old_files);
    const auto new_tree = test::tree_sha1(source / "World");
    const auto old_tree = test::tree_sha1(pristine_old / "World");
    ASSERT_NE(new_tree, old_tree);

    const std::string payload =
        fmt::format(R"({{"savesDir":{},"decisions":[["World","overwrite"]]}})", test::quoted(source));
    auto reset_old = [&] {
        fs::remove_all(saves);
        fs::create_directories(saves);
        fs::copy(pristine_old / "World", saves / "World", fs::copy_options::recursive);
    };

    // One whole run tells how long an apply takes here.
    reset_old();
    auto began = std::chrono::steady_clock::now();
    pid_t pid = start_invoke("cmd_apply_import_worlds", payload);
    ASSERT_GT(pid, 0);
    int status = wait_exit(pid);
    auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(test::tree_sha1(saves / "World"), new_tree);

    std::mt19937 random(20260101);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    int old_seen = 0, new_seen = 0;
    constexpr int Kills = 16;
    for (int round = 0; round < Kills; ++round) {
        SCOPED_TRACE(round);
        reset_old();
        std::uniform_int_distribution<long> at(0, span + span / 5);
        pid = start_invoke("cmd_apply_import_worlds", payload);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
        ::kill(pid, SIGKILL);
        (void)wait_exit(pid);
        auto tree = test::tree_sha1(saves / "World");
        bool is_old = tree == old_tree;
        bool is_new = tree == new_tree;
        EXPECT_TRUE(is_old || is_new) << "a world with " << tree.size() << " files";
        old_seen += is_old;
        new_seen += is_new;
        // The next apply settles what was left beside the world and completes the import.
        pid = start_invoke("cmd_apply_import_worlds", payload);
        status = wait_exit(pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(test::tree_sha1(saves / "World"), new_tree);
        EXPECT_EQ(test::entry_names(saves), (std::vector<std::string>{"World"}));
    }
    std::printf("kills: %d with the old world, %d with the new one\n", old_seen, new_seen);
}

} // namespace
} // namespace tolvex::import
