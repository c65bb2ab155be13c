#include "core/common/data_dir.hpp"
#include "core/launch/detached_start.hpp"
#include "core/launch/start_script.hpp"
#include "core/launch/status.hpp"
#include "support/sandbox.hpp"
#include "support/standin_game.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::launch {
namespace {
namespace fs = std::filesystem;

std::uint32_t parent_of(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    char state;
    std::uint32_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

std::vector<std::string> fd_targets(std::uint32_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        out.push_back(fs::read_symlink(e.path(), ec).string());
    return out;
}

class DetachedStartTest : public test::SandboxTest {
protected:
    std::vector<std::string> standin_args(const std::string& mode, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = {"-Xmx256M", "-cp", test::standin_jar().string(), "StandinGame",
                                      "--standin-report", report().string(), "--standin-mode", mode};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    fs::path report() const { return sandbox.root() / "report.txt"; }
    void release() const { test::write_file(sandbox.app_dir() / "minecraft" / "standin-release", ""); }
    std::vector<std::string> start_files() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(sandbox.app_dir(), ec)) {
            auto n = e.path().filename().string();
            if (n.starts_with("launch-minecraft-") || n.starts_with("minecraft-launch-")) out.push_back(n);
        }
        return out;
    }
    std::vector<std::string> error_logs() const {
        std::vector<std::string> out;
        for (const auto& n : test::folder_names(sandbox.app_dir()))
            if (n.starts_with("minecraft-launcher-script-error-")) out.push_back(n);
        return out;
    }
};

TEST_F(DetachedStartTest, ArgumentsArriveExactlyAndTheGameRunsOnItsOwn) {
    TOLVEX_REQUIRE_STANDIN();
    const std::vector<std::string> tricky = {"two words", "quote \" inside", "back\\slash\\\"", "line\nfeed",
                                             "cr\r\nlf", "tab\there", "${auth_player_name}", "Ünïcödé ✓ 日本",
                                             "", "'single'", "form\ffeed"};
    // A descriptor this process leaves open across exec must not reach the game.
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0);
    auto leaked = fs::read_symlink("/proc/self/fd/" + std::to_string(leak[0])).string();

    auto started = launch_detached(test::java_program().string(), standin_args("wait", tricky), 17);
    ::close(leak[0]);
    ::close(leak[1]);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(report()); }));
    auto r = test::read_standin_report(report());
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<std::uint32_t>(r->pid), started->pid);
    std::vector<std::string> want = {"--standin-report", report().string(), "--standin-mode", "wait"};
    want.insert(want.end(), tricky.begin(), tricky.end());
    EXPECT_EQ(r->args, want);
    EXPECT_EQ(fs::path(r->cwd), fs::canonical(common::minecraft_dir()));
    EXPECT_LE(r->max_heap, 256LL << 20);
    EXPECT_GT(r->max_heap, 128LL << 20);

    // Detached: its own session, and neither the game nor its wrapper is a child of this process.
    EXPECT_NE(::getsid(static_cast<pid_t>(started->pid)), ::getsid(0));
    std::uint32_t wrapper = parent_of(started->pid);
    EXPECT_NE(wrapper, static_cast<std::uint32_t>(::getpid()));
    EXPECT_NE(parent_of(wrapper), static_cast<std::uint32_t>(::getpid()));
    for (auto pid : {started->pid, wrapper})
        for (const auto& target : fd_targets(pid)) EXPECT_NE(target, leaked) << "pid " << pid;

    // The argument file holds the token: owner-only, and gone once the caller confirms the start.
    struct stat st {};
    ASSERT_EQ(::stat(started->argument_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    discard_argument_file(*started);
    EXPECT_FALSE(fs::exists(started->argument_file));

    // When the game ends the wrapper writes the exit code and removes its own files.
    release();
    auto exit_file = sandbox.app_dir() / fmt::format("minecraft-exit-{}.txt", started->pid);
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(exit_file); }));
    EXPECT_EQ(test::read_file(exit_file), "0\n");
    ASSERT_TRUE(test::wait_for([&] { return start_files().empty(); })) << start_files().front();
    // The launch log names the pid, the game folder and the argument file.
    auto log = test::read_file(sandbox.app_dir() / "launch_debug.log");
    EXPECT_NE(log.find(fmt::format("Minecraft detached PID: {}\n", started->pid)), std::string::npos);
    EXPECT_NE(log.find("Minecraft working directory: " + common::minecraft_dir().string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("Minecraft argument file: " + started->argument_file.string() + "\n"), std::string::npos);
}

TEST_F(DetachedStartTest, ExitCodeOfAFailingGame) {
    TOLVEX_REQUIRE_STANDIN();
    auto started = launch_detached(test::java_program().string(), standin_args("exit:3"), 17);
    ASSERT_TRUE(started) << started.error();
    auto exit_file = sandbox.app_dir() / fmt::format("minecraft-exit-{}.txt", started->pid);
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(exit_file); }));
    EXPECT_EQ(test::read_file(exit_file), "3\n");
}

TEST_F(DetachedStartTest, AMissingJavaIsReportedFromTheErrorLog) {
    auto started = launch_detached((sandbox.root() / "no-java").string(), {"-version"}, 17);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Minecraft launcher script failed: Java program not found: " +
                                   (sandbox.root() / "no-java").string() + "\n");
    // None of the start's files stays, the error log included (its text is in the message).
    ASSERT_TRUE(test::wait_for([&] { return start_files().empty(); }));
    EXPECT_EQ(error_logs(), std::vector<std::string>{});
}

// A wrapper that never writes the pid: one that ends at once fails the start at once, one that keeps
// at work is ended after the bound, with what it started. Either way the start takes its argument
// file, which holds the access token, and its script with it.
TEST_F(DetachedStartTest, AStartWithoutAPidLeavesNoneOfItsFiles) {
    const fs::path sleeper = sandbox.root() / "sleeper.pid";
    struct Case {
        const char* name;
        ScriptInterpreter wrapper;
        std::string error;
    } cases[] = {
        {"ends at once", {"/bin/true", {}}, "Minecraft launcher script ended without starting Java"},
        {"keeps at work", {"/bin/sh", {"-c", "sleep 600 & echo $! > '" + sleeper.string() + "'", "sh"}},
         "Minecraft started but no process id was written"},
    };
    set_answer_wait_for_tests(std::chrono::milliseconds(300));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_script_interpreter_for_tests(c.wrapper);
        auto started = launch_detached("/bin/false", {"--accessToken", "secret-token"}, 17);
        set_script_interpreter_for_tests(std::nullopt);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        EXPECT_EQ(start_files(), std::vector<std::string>{});
        EXPECT_EQ(error_logs(), std::vector<std::string>{});
    }
    set_answer_wait_for_tests(std::chrono::seconds(60));
    const auto pid = parse_pid_text(test::read_file(sleeper));
    ASSERT_TRUE(pid);
    EXPECT_TRUE(test::wait_for([&] { return ::kill(static_cast<pid_t>(*pid), 0) != 0; })) << "the wrapper was left running";
}

// A wrapper slower than the two seconds the wait once allowed is waited for while it is at work,
// with the status saying so; its answer then ends the wait.
TEST_F(DetachedStartTest, ASlowWrapperIsWaitedForWhileItIsAtWork) {
    TOLVEX_REQUIRE_STANDIN();
    const fs::path go = sandbox.root() / "go";
    set_script_interpreter_for_tests(
        ScriptInterpreter{"/bin/sh", {"-c", "{ while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; exec /bin/sh \"$1\"; } &", "sh"}});
    auto start = std::async(std::launch::async, [&] { return launch_detached(test::java_program().string(), standin_args("wait"), 17); });
    ASSERT_TRUE(test::wait_for([] { return get_launch_status().message == "Starting Java\u2026"; }));
    // Held past the old bound: the start must still be waiting.
    EXPECT_EQ(start.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
    test::write_file(go, "");
    auto started = start.get();
    set_script_interpreter_for_tests(std::nullopt);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(report()); }));
    EXPECT_EQ(static_cast<std::uint32_t>(test::read_standin_report(report())->pid), started->pid);
    release();
    ASSERT_TRUE(test::wait_for([&] { return start_files().empty(); }));
}

// Java 8 takes a leading "@file" for its main class: it gets every argument on its command line,
// each exactly, and the argument file the wrapper read them from goes as the others do.
TEST_F(DetachedStartTest, AJava8GetsItsArgumentsOnItsCommandLine) {
    TOLVEX_REQUIRE_STANDIN();
    const fs::path record = sandbox.root() / "java8-record";
    const fs::path java8 = test::write_recording_java(sandbox.root() / "jre8", 8, record);
    const std::vector<std::string> tricky = {"two words", "quote \" inside", "it's", "$HOME `x`", "line\nfeed", "", "Ünï ✓"};
    auto started = launch_detached(java8.string(), standin_args("wait", tricky), 8);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(test::wait_for([&] { return fs::exists(report()); }));
    std::vector<std::string> want = {"--standin-report", report().string(), "--standin-mode", "wait"};
    want.insert(want.end(), tricky.begin(), tricky.end());
    EXPECT_EQ(test::read_standin_report(report())->args, want);
    auto recorded = test::read_recorded_java(record);
    ASSERT_TRUE(recorded);
    EXPECT_FALSE(recorded->argument_file);
    EXPECT_EQ(recorded->args, standin_args("wait", tricky));
    release();
    ASSERT_TRUE(test::wait_for([&] { return start_files().empty(); })) << start_files().front();
}

// A stand-in "java" for the output tests: a script printing what it is told, then exiting.
fs::path fake_java(const test::Sandbox& sandbox, const std::string& body) {
    auto path = sandbox.root() / "fake-java";
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST_F(DetachedStartTest, TheGamesOutputGoesToItsOwnOwnerOnlyLogCutAt4MiB) {
    struct Case {
        const char* name;
        std::string body;
        std::size_t size; // of the log
        std::string tail; // the last line the log keeps
        int exit;
    } cases[] = {
        // Both streams reach the one file, in the order they were written.
        {"both streams", "echo out-line; echo err-line >&2; exit 7", 18, "err-line", 7},
        // A game that writes more than the cap is not stopped by it: the rest is drained, and the
        // game still ends with its own exit code.
        {"over the cap", "head -c 5000000 /dev/zero | tr '\\0' x; echo; echo done; exit 0", GameOutputCap, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = launch_detached(fake_java(sandbox, c.body).string(), {}, 17);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started->output_log.parent_path(), sandbox.app_dir() / "logs");
        auto exit_file = sandbox.app_dir() / fmt::format("minecraft-exit-{}.txt", started->pid);
        ASSERT_TRUE(test::wait_for([&] { return fs::exists(exit_file); }));
        EXPECT_EQ(test::read_file(exit_file), fmt::format("{}\n", c.exit));
        // The wrapper's files go once the output is complete.
        ASSERT_TRUE(test::wait_for([&] { return start_files().empty(); }));
        EXPECT_EQ(fs::file_size(started->output_log), c.size);
        if (!c.tail.empty()) {
            EXPECT_EQ(game_output_tail(started->output_log, 1), c.tail);
        }
        struct stat st {};
        ASSERT_EQ(::stat(started->output_log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(fs::exists(started->error_output_log)) << "one file holds both streams here";
    }
}

// A game that ends at once must still hand its pid to the launcher, however late the launcher
// looks: the wrapper keeps the pid file until the launcher has taken it away, and then goes.
TEST_F(DetachedStartTest, AGameThatEndsAtOnceKeepsItsPidFileUntilTheLauncherTakesIt) {
    const fs::path data = sandbox.app_dir();
    fs::create_directories(data / "minecraft");
    fs::create_directories(data / "logs");
    const fs::path pid_file = data / "minecraft-launch-t.pid", script = data / "launch-minecraft-t.sh";
    StartScriptPaths p{fake_java(sandbox, "echo done; exit 4").string(), (data / "minecraft-launch-t.args").string(),
                       (data / "minecraft").string(), pid_file.string(), data.string(),
                       (data / "minecraft-launcher-script-error-t.log").string(), script.string(),
                       (data / "logs" / "game-output-t.log").string(), ""};
    test::write_file(p.arg_file, "");
    test::write_file(script, posix_start_script(p));
    ASSERT_EQ(std::system(fmt::format("/bin/sh '{}' </dev/null >/dev/null 2>&1", script.string()).c_str()), 0);
    std::string exit_name;
    ASSERT_TRUE(test::wait_for([&] {
        for (const auto& e : fs::directory_iterator(data))
            if (auto n = e.path().filename().string(); n.starts_with("minecraft-exit-") && n.ends_with(".txt")) exit_name = n;
        return !exit_name.empty();
    }));
    EXPECT_FALSE(test::wait_for([&] { return !fs::exists(pid_file); }, std::chrono::seconds(1)))
        << "the pid file went before the launcher took it";
    auto pid = parse_pid_text(test::read_file(pid_file));
    ASSERT_TRUE(pid);
    EXPECT_EQ(exit_name, fmt::format("minecraft-exit-{}.txt", *pid));
    fs::remove(pid_file);
    EXPECT_TRUE(test::wait_for([&] { return start_files().empty(); })) << start_files().front();
}

TEST_F(DetachedStartTest, OnlyTheNewestGameOutputLogsStay) {
    auto logs = sandbox.app_dir() / "logs";
    fs::create_directories(logs);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 12; ++i) {
        auto p = logs / fmt::format("game-output-old{:02}.log", i);
        test::write_file(p, "x");
        fs::last_write_time(p, now - std::chrono::hours(24 - i));
    }
    test::write_file(logs / "other.log", "not ours");
    auto started = launch_detached(fake_java(sandbox, "exit 0").string(), {}, 17);
    ASSERT_TRUE(started) << started.error();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(logs)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The nine newest of the old ones, this launch's own, and the file that is not a game log.
    std::vector<std::string> want;
    for (int i = 3; i < 12; ++i) want.push_back(fmt::format("game-output-old{:02}.log", i));
    want.push_back(started->output_log.filename().string());
    want.push_back("other.log");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

TEST(GameOutputTail, LastLinesOfABoundedRead) {
    test::Sandbox sandbox;
    struct Case {
        const char* name;
        std::string text;
        std::size_t lines, bytes;
        std::string want;
    } cases[] = {
        {"fewer lines than asked", "a\nb\n", 5, 1024, "a\nb"},
        {"the last two", "a\nb\nc\nd\n", 2, 1024, "c\nd"},
        {"no final line break", "a\nb\nc", 2, 1024, "b\nc"},
        {"a cut first line is dropped", "first-long-line\nsecond\nthird\n", 10, 12, "third"},
        {"empty", "", 3, 1024, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = sandbox.root() / "out.log";
        test::write_file(path, c.text);
        EXPECT_EQ(game_output_tail(path, c.lines, c.bytes), c.want);
    }
    EXPECT_EQ(game_output_tail(sandbox.root() / "missing.log"), "");
}

TEST(PidFile, Text) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> pid;
    };
    for (auto c : {Case{"1234\r\n", 1234u}, Case{"  77  ", 77u}, Case{"+5", 5u}, Case{"4294967295", 4294967295u},
                   Case{"", std::nullopt}, Case{"\r\n", std::nullopt}, Case{"4294967296", std::nullopt},
                   Case{"-1", std::nullopt}, Case{"12a", std::nullopt}, Case{"++1", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_pid_text(c.text), c.pid);
    }
}

} // namespace
} // namespace tolvex::launch
