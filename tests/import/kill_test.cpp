// Fault injection: tolvex-invoke runs an "overwrite" apply of a world and is killed at random
// moments. Whenever it dies, the world under its own name must be the old one, whole, or the new
// one, complete; the next apply settles whatever the killed one left beside it. And a merge into a
// servers.dat shared by a hard link, killed while it writes the list through.
#include "core/common/files.hpp"
#include "core/import/import.hpp"
#include "core/servers/items.hpp"
#include "core/servers/nbt.hpp"
#include "import/kit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// The list is written into the file itself when it has a second name (another game folder's), so
// a merge killed half-way through that write leaves both names torn. The list as it was is kept
// beside the game's name first: the next reader finds the file torn (it begins with NUL until the
// write is done, so it never reads as a list) and writes it again, whole, from the copy, under both
// names. Without the copy the list read 1,500 of its 3,000 servers, mixed with another's, or none.
TEST(KillDuringWriteThrough, TheListComesBackWholeFromItsCopy) {
    test::Sandbox sandbox;
    const fs::path own = sandbox.app_dir() / "minecraft" / "servers.dat";
    const fs::path other = sandbox.home() / "second-game" / "servers.dat";
    const fs::path theirs = sandbox.home() / "other" / "servers.dat";
    servers::ServersDat list;
    for (int i = 0; i < 3000; ++i)
        list.servers.push_back({fmt::format("Server {}", i), fmt::format("s{}.test", i), std::string("AAAA")});
    const std::string before = *servers::write_servers_dat(list);
    test::write_file(own, before);
    fs::create_directories(other.parent_path());
    fs::create_hard_link(own, other);
    servers::ServersDat source;
    source.servers.push_back({"Renamed", "s1.test", std::nullopt}); // an overwrite shifts what follows
    source.servers.push_back({"New", "new.test", std::nullopt});
    test::write_file(theirs, *servers::write_servers_dat(source));
    const std::vector<ItemDecision> decisions = {{"s1.test", ImportResolution::Overwrite},
                                                 {"new.test", ImportResolution::Copy}};

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed once half of the list's bytes are in the file.
        (void)common::set_write_through_calls({.write_at = [](int fd, const char* data, std::size_t size,
                                                              std::uint64_t offset) -> long {
            if (size > 1) {
                (void)::pwrite(fd, data, size / 2, static_cast<off_t>(offset));
                ::raise(SIGKILL);
            }
            return ::pwrite(fd, data, size, static_cast<off_t>(offset));
        }});
        (void)merge_import_servers(theirs, decisions);
        ::_exit(0);
    }
    const int status = wait_exit(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Torn under both names: neither reads as a list.
    for (const fs::path& name : {own, other}) {
        SCOPED_TRACE(name.string());
        auto bytes = servers::read_maybe_gzipped_file(name);
        ASSERT_TRUE(bytes);
        EXPECT_NE(*bytes, before);
        EXPECT_FALSE(servers::parse_servers_dat(*bytes));
    }

    // The quick-join list reads the servers from the copy and puts them back under both names.
    auto rows = servers::read_server_items(own);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 3000u);
    EXPECT_EQ(test::read_file(own), before);
    EXPECT_EQ(test::read_file(other), before);
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);

    // The merge, run again, completes under both names.
    auto merged = merge_import_servers(theirs, decisions);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, 2u);
    auto dat = servers::parse_servers_dat(test::read_file(other));
    ASSERT_TRUE(dat) << dat.error();
    ASSERT_EQ(dat->servers.size(), 3001u);
    EXPECT_EQ(dat->servers[1].name, "Renamed");
    EXPECT_EQ(dat->servers.back().ip, "new.test");
    EXPECT_EQ(test::read_file(own), test::read_file(other));
}

} // namespace
} // namespace tolvex::import
