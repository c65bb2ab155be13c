// Process checks, identity, trees and stopping, and the detached start through CreateProcessW.
#include "platform/process_control.hpp"
#include "platform/windows/process_tree_windows.hpp"

#include "kit.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace tolvex::platform {
namespace {

using test::wait_for;
namespace fs = std::filesystem;

std::uint64_t now_unix() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(ProcessCheck, RunningEndedAndImpossiblePids) {
    auto helper = test::windows::start_helper({"sleep", "20000"});
    ASSERT_NE(helper.pid, 0u);
    EXPECT_TRUE(is_process_running(helper.pid));
    EXPECT_TRUE(is_process_running(::GetCurrentProcessId()));
    // Windows would open the process for an id with its low bits set; that is another id.
    EXPECT_FALSE(is_process_running(helper.pid + 1));
    EXPECT_FALSE(is_process_running(helper.pid + 3));
    EXPECT_FALSE(is_process_running(0));
    EXPECT_FALSE(is_process_running(0xFFFFFFFCu));

    ::TerminateProcess(helper.process.get(), 0);
    ASSERT_EQ(helper.wait(), 0);
    EXPECT_FALSE(is_process_running(helper.pid)) << "an ended process whose handle is still open counts as ended";
}

TEST(ProcessCheck, IdentityNamesTheImageTheStartAndTheParent) {
    const auto before = now_unix();
    auto helper = test::windows::start_helper({"sleep", "20000"});
    auto id = process_identity(helper.pid);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->image, std::string(TOLVEX_WIN_HELPER));
    EXPECT_GE(id->started_at + 2, before);
    EXPECT_LE(id->started_at, now_unix() + 2);
    EXPECT_EQ(id->parent, ::GetCurrentProcessId());
    EXPECT_FALSE(process_identity(0));
}

TEST(ProcessStop, KillsTheProcessAndItsChildren) {
    test::windows::TempFolder dir;
    const fs::path child_file = dir.path() / "child.pid";
    auto parent = test::windows::start_helper({"tree", child_file.string()});
    // The helper renames the file into place whole; its line is waited for all the same.
    std::string child_text;
    ASSERT_TRUE(wait_for([&] {
        child_text = test::windows::slurp(child_file);
        return !child_text.empty() && child_text.back() == '\n';
    })) << "the helper did not start its child";
    std::uint32_t child = static_cast<std::uint32_t>(std::stoul(child_text));
    ASSERT_TRUE(is_process_running(child));

    // The tree may hold the console host Windows starts for a console program, too.
    auto tree = process_tree(parent.pid);
    ASSERT_GE(tree.size(), 2u);
    EXPECT_EQ(tree[0], parent.pid);
    EXPECT_NE(std::find(tree.begin(), tree.end(), child), tree.end());

    auto k = kill_process_tree(parent.pid);
    ASSERT_TRUE(k) << k.error();
    EXPECT_NE(parent.wait(60000), -1);
    EXPECT_TRUE(wait_for([&] { return !is_process_running(child); }));
    EXPECT_TRUE(process_tree(parent.pid).empty());
    // A process that has ended is stopped already.
    EXPECT_TRUE(kill_process_tree(parent.pid));
}

// After the tree's members have ended, the processes that still name one of them as parent. An id
// alone names no one: the test program itself once named, as its parent, the ended starter whose
// id a killed helper had been given, and was ended with the helper's tree.
TEST(ProcessStop, WhatAnEndedMemberLeftBehindGoesByCreationTimes) {
    using win::ListedProcess;
    const std::vector<win::TreeMember> ended = {{.pid = 100, .created = 1000}, {.pid = 110, .created = 1100}};
    struct Case {
        const char* name;
        std::vector<ListedProcess> listed;
        std::vector<std::uint32_t> taken;
    };
    const std::vector<Case> cases = {
        {"a child created after its ended parent", {{200, 100, 1500}, {210, 110, 1100}}, {200, 210}},
        {"older than the ended member it names: its parent had that id before", {{300, 100, 500}}, {}},
        {"creation unknown (it has ended too)", {{400, 100, std::nullopt}}, {}},
        {"the member's id held by a new process: the children are its own",
         {{100, 7, 2000}, {500, 100, 2500}, {510, 110, 1200}}, {510}},
        {"the member still listed as it ends", {{100, 7, 1000}, {600, 100, 1200}}, {600}},
        {"a member naming a member is no newcomer", {{110, 100, 1100}}, {}},
        {"unrelated processes", {{700, 7, 1500}, {710, 0, 1500}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> taken;
        for (const auto& m : win::left_behind(ended, c.listed)) {
            // Each is taken with its own creation time, which the next round judges its children by.
            const auto listed = std::ranges::find(c.listed, m.pid, &ListedProcess::pid);
            ASSERT_TRUE(listed != c.listed.end());
            EXPECT_EQ(m.created, listed->created);
            taken.push_back(m.pid);
        }
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(DetachedStart, CreateProcessPassesEveryArgumentAndLetsGo) {
    test::windows::TempFolder dir;
    const fs::path report = dir.path() / "argv.txt";
    const std::vector<std::string> args = {"argv", report.string(), "with space", "", "q\"uote", "end\\",
                                           "\xC3\x9C" "ber"};
    auto started = spawn_detached(test::windows::helper_path().string(), args);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for([&] { return fs::exists(report); }));
    std::istringstream lines(test::windows::slurp(report));
    std::string pid_line;
    std::getline(lines, pid_line);
    const auto pid = static_cast<std::uint32_t>(std::stoul(pid_line));
    EXPECT_TRUE(is_process_running(pid));
    for (std::size_t i = 2; i < args.size(); ++i) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, args[i]);
    }
    auto k = kill_process_tree(pid);
    EXPECT_TRUE(k) << k.error();
    EXPECT_TRUE(wait_for([&] { return !is_process_running(pid); }));
}

TEST(DetachedStart, AMissingProgramFailsWithTheSystemsText) {
    auto started = spawn_detached("C:\\no\\such\\program.exe", {});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().ends_with("(os error 3)") || started.error().ends_with("(os error 2)")) << started.error();
}

} // namespace
} // namespace tolvex::platform
