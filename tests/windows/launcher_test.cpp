// tolvex-launcher.exe as a user starts it, under wine: the debug switches with their output, the
// start-up up to the window (the sweep of a killed import's leftovers and of stale temporary
// files, the re-adoption of a game left running) with the window host's one line, and a second
// start that hands its arguments to the first instance over the pipe and ends.
#include "core/common/data_dir.hpp"
#include "core/common/path_lock.hpp"
#include "kit.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/process_control.hpp"
#include "platform/single_instance.hpp"
#include "support/sandbox.hpp"

#include <tolvex_version.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>

namespace tolvex::test::windows {
namespace {

namespace fs = std::filesystem;

fs::path launcher_path() { return helper_path().parent_path() / TOLVEX_LAUNCHER_RELATIVE; }

// Wine itself can take a while to start a program on a loaded machine.
platform::ProcessOutput run_launcher(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    platform::RunOptions options;
    options.timeout = std::chrono::seconds(180);
    if (!cwd.empty()) options.working_dir = cwd;
    auto run = platform::run_process(platform::path_to_utf8(launcher_path()), args, options);
    if (!run) {
        ADD_FAILURE() << "cannot run the launcher: " << run.error().message;
        return {.exit_code = -1};
    }
    return *run;
}

std::vector<std::string> lines_of(const std::string& text);

// The launcher run with `args` from a console of its own, as from a command prompt (through the
// helper's "console" mode): its exit code and the console's text afterwards, the rows of one line
// that the console wrapped joined again.
struct ConsoleRun {
    int exit_code = -1;
    std::string text;
};
ConsoleRun run_launcher_in_console(const std::vector<std::string>& args) {
    TempFolder folder;
    const fs::path report = folder.path() / "console.txt";
    std::vector<std::string> helper_args{"console", platform::path_to_utf8(report), platform::path_to_utf8(launcher_path())};
    helper_args.insert(helper_args.end(), args.begin(), args.end());
    std::wstring cmd = platform::win::command_line(platform::path_to_utf8(helper_path()), helper_args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(helper_path().c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                          nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start the helper: " << platform::win::last_error_text();
        return {};
    }
    ::CloseHandle(pi.hThread);
    Helper helper;
    helper.process.reset(pi.hProcess);
    helper.pid = pi.dwProcessId;
    EXPECT_EQ(helper.wait(180000), 0) << "the console helper failed";
    const auto rows = lines_of(slurp(report));
    if (rows.empty()) return {};
    ConsoleRun run{std::stoi(rows[0]), {}};
    for (std::size_t i = 1; i < rows.size(); ++i) run.text += rows[i].empty() ? "\n" : rows[i];
    return run;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        at = end + 1;
    }
    return out;
}

// The pid of a process that has ended (a helper run to its end).
std::uint32_t ended_pid() {
    auto helper = start_helper({"sleep", "0"});
    EXPECT_EQ(helper.wait(), 0);
    return helper.pid;
}

// The name of a temporary file that a process which has ended wrote: its pid and its start. Wine
// hands the pid out again soon, often to a process the test starts next; the start tells them apart.
std::string ended_writers_temp_name(int counter) {
    auto helper = start_helper({"sleep", "60000"});
    const auto mark = platform::process_start_mark(helper.pid);
    EXPECT_TRUE(mark) << "no start of the helper";
    EXPECT_TRUE(::TerminateProcess(helper.process.get(), 0));
    EXPECT_EQ(helper.wait(), 0);
    return fmt::format(".tolvex-{}-{}-{}.tmp", helper.pid, mark.value_or(0), counter);
}

std::string instance_json(std::uint32_t pid, std::string_view version, std::uint64_t started_at) {
    return fmt::format(R"({{"pid":{},"module_id":"global","version_id":"{}","loader":"fabric","started_at":{},)"
                       R"("account_username":"Jörg","account_type":"offline"}})",
                       pid, version, started_at);
}

TEST(LauncherWindows, DebugSwitchesPrintTheirResultAndNeedNoWindowOrGuard) {
    Sandbox sandbox;
    // A running launcher does not stop a debug run, which never asks for the guard.
    auto running = platform::SingleInstance::acquire(TOLVEX_IDENTIFIER, {}, "C:\\");
    ASSERT_TRUE(running) << running.error();
    ASSERT_TRUE(running->has_value()) << "another launcher holds the guard";

    auto mods = run_launcher({"--debug-mods", "1.20.1"});
    EXPECT_EQ(mods.exit_code, 0) << mods.err;
    // The mods of a version nobody has set up: the empty list, one line (text mode: CR LF).
    EXPECT_EQ(mods.out, "[]\r\n");
    EXPECT_EQ(mods.err, "");

    // The version is not installed: one failure line, status 1, nothing on the standard output.
    auto launch = run_launcher({"--debug-launch", "9.9.9-missing"});
    EXPECT_EQ(launch.exit_code, 1);
    EXPECT_EQ(launch.out, "");
    auto err = lines_of(launch.err);
    ASSERT_EQ(err.size(), 1u) << launch.err;
    EXPECT_TRUE(err[0].starts_with("Debug launch failed: ")) << err[0];
    // The debug launch signed in the offline account it needed, for the next run too.
    EXPECT_NE(slurp(common::app_data_dir() / "accounts.json").find("DebugPlayer"), std::string::npos);
    EXPECT_FALSE((**running)->accept_one()) << "a debug run handed over to the running launcher";
}

TEST(LauncherWindows, DebugSwitchesStartedFromAConsolePrintThere) {
    Sandbox sandbox;
    // The result on the standard output, a failure line on the standard error stream.
    auto mods = run_launcher_in_console({"--debug-mods", "1.20.1"});
    EXPECT_EQ(mods.exit_code, 0);
    EXPECT_EQ(mods.text, "[]\n");
    auto launch = run_launcher_in_console({"--debug-launch", "9.9.9-missing"});
    EXPECT_EQ(launch.exit_code, 1);
    EXPECT_TRUE(launch.text.starts_with("Debug launch failed: ")) << launch.text;
}

TEST(LauncherWindows, StartUpSettlesSweepsAndReAdoptsThenSaysItHasNoWindow) {
    Sandbox sandbox;
    const fs::path data = common::app_data_dir();
    const fs::path saves = common::minecraft_dir() / "saves";
    const std::uint32_t dead = ended_pid();

    // An "overwrite" import of World killed while the old world was set aside: the lock's note
    // names the world, the unfinished new copy and the old world's temporary name.
    const fs::path fresh = saves / fmt::format(".tolvex-{}-0.new", dead);
    const fs::path aside = saves / fmt::format(".tolvex-{}-1.old", dead);
    write_file(fresh / "level.dat", "half of the new world");
    write_file(aside / "level.dat", "the old world");
    {
        auto lock = common::ProcessLock::acquire(saves / "World");
        ASSERT_TRUE(lock) << lock.error();
        std::string note;
        for (const fs::path& p : {saves / "World", fresh, aside}) {
            note += platform::path_to_utf8(p);
            note.push_back('\0');
        }
        ASSERT_TRUE(lock->set_note(note));
    }
    // A temporary file of a launcher that died mid-write, and one of a running process (this test).
    const fs::path stale = data / ended_writers_temp_name(7);
    const auto own_mark = platform::process_start_mark(::GetCurrentProcessId());
    ASSERT_TRUE(own_mark);
    const fs::path live_temp = data / fmt::format(".tolvex-{}-{}-7.tmp", ::GetCurrentProcessId(), *own_mark);
    write_file(stale, "x");
    write_file(live_temp, "x");
    // What an import of a read-only pack killed part-way left beside the packs: its temporary copy,
    // hidden and read-only as the pack was (earlier builds copied the mark with the bytes).
    const fs::path pack_part = common::minecraft_dir() / "resourcepacks" / ended_writers_temp_name(9);
    write_file(pack_part, "half of a pack");
    ASSERT_TRUE(::SetFileAttributesW(pack_part.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN))
        << platform::win::last_error_text();
    // A game the last launcher session left running (the helper under the game's program name,
    // recorded as started after its process), and one that has ended since.
    TempFolder runtime;
    fs::copy_file(helper_path(), runtime.path() / "javaw.exe");
    auto game = start_program(runtime.path() / "javaw.exe", {"sleep", "120000"});
    const auto started = static_cast<std::uint64_t>(std::time(nullptr));
    write_file(data / "running_instances.json",
               "[" + instance_json(dead, "1.20.1", started) + "," + instance_json(game.pid, "1.21.1", started) + "]");
    // A dead writer's file whose pid the system has given to another process since (the game).
    const fs::path reused = data / fmt::format(".tolvex-{}-{}-8.tmp", game.pid,
                                               platform::process_start_mark(game.pid).value_or(1) - 1);
    write_file(reused, "x");

    auto run = run_launcher({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    auto err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_EQ(err[0], "Tolvex Launcher: cannot open the main window: the window needs the WebView2 host, which this "
                      "build does not have");

    EXPECT_EQ(slurp(saves / "World" / "level.dat"), "the old world");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(pack_part));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(live_temp));

    const std::string kept = slurp(data / "running_instances.json");
    EXPECT_NE(kept.find(fmt::format("\"pid\":{},", game.pid)), std::string::npos) << kept;
    EXPECT_EQ(kept.find(fmt::format("\"pid\":{},", dead)), std::string::npos) << kept;
    EXPECT_NE(slurp(common::launch_debug_log_path())
                  .find("Re-adopted 1 still-running instance(s) from a previous launcher session"),
              std::string::npos);
    EXPECT_EQ(game.wait(0), -1) << "the re-adopted game must keep running";
}

TEST(LauncherWindows, SecondStartHandsItsArgumentsToTheFirstAndEnds) {
    // The user's profile as the system names it, and so the folders below it: the test's own, and
    // a profile whose name is outside ASCII, as a user named so has it.
    for (const std::string profile : {"", "Jörg", "山田太郎"}) {
        SCOPED_TRACE(profile.empty() ? std::string("the test's profile") : profile);
        Sandbox sandbox;
        if (!profile.empty()) {
            const fs::path home = sandbox.root() / "Users" / platform::path_from_utf8(profile);
            const fs::path roaming = home / "AppData" / "Roaming";
            fs::create_directories(roaming);
            fs::create_directories(home / "AppData" / "Local");
            sandbox.set_env("USERPROFILE", platform::path_to_utf8(home));
            sandbox.set_env("APPDATA", platform::path_to_utf8(roaming));
            sandbox.set_env("LOCALAPPDATA", platform::path_to_utf8(home / "AppData" / "Local"));
            // The data folder in the profile's roaming folder, where the system's known folder puts it.
            sandbox.set_env("TOLVEX_ROAMING_DIR", platform::path_to_utf8(roaming));
        }
        auto first = platform::SingleInstance::acquire(TOLVEX_IDENTIFIER, {}, "C:\\");
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(first->has_value()) << "another launcher holds the guard";
        // A second start ends in the guard, before the start-up's sweep.
        const fs::path stale = common::app_data_dir() / fmt::format(".tolvex-{}-3.tmp", ended_pid());
        write_file(stale, "x");
        TempFolder cwd;
        const fs::path where = cwd.path() / platform::path_from_utf8("Jörg");
        fs::create_directories(where);

        const std::vector<std::string> args{"--open", "山田太郎", "a b"};
        auto second = run_launcher(args, where);
        EXPECT_EQ(second.exit_code, 0) << second.err;
        // The one line a second start writes, seen here because its output is redirected.
        EXPECT_EQ(second.out + second.err,
                  "Tolvex Launcher is already running: its window comes to the front.\r\n");
        auto handed = (**first)->accept_one();
        ASSERT_TRUE(handed) << "nothing reached the first instance";
        EXPECT_EQ(handed->args, args);
        EXPECT_EQ(platform::path_from_utf8(handed->cwd), where);
        EXPECT_TRUE(fs::exists(stale));
    }
}

} // namespace
} // namespace tolvex::test::windows
