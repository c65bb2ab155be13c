#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/launch/detached_start.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/status.hpp"
#include "platform/process_control.hpp"
#include "support/sandbox.hpp"
#include "support/standin_game.hpp"
#include "support/wait_for.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace tolvex::launch {
namespace {
namespace fs = std::filesystem;

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

InstanceInfo info(std::uint32_t pid, std::string module = "global") {
    return InstanceInfo{pid, std::move(module), "1.20.1", "fabric", now_seconds(), "Steve", "offline"};
}

struct HookCounts {
    std::atomic<int> in_launcher{0}, shutdown{0}, exits{0}, playing{0};
    std::atomic<std::uint32_t> last_playing_pid{0};
    std::atomic<int> visible{1}; // 1 visible, 0 hidden, -1 no window
};

class InstancesTest : public test::SandboxTest {
protected:
    void SetUp() override {
        reset_instance_state_for_tests();
        // Fake games leave no exit-code file; the real-game tests put the full wait back.
        set_exit_file_wait_ms(50);
        set_launch_status("idle", "", 0.0f);
        set_launcher_hooks(LauncherHooks{
            [this](const InstanceInfo& i) {
                ++hooks.playing;
                hooks.last_playing_pid = i.pid;
            },
            [this] { ++hooks.in_launcher; }, [this] { ++hooks.shutdown; },
            [this]() -> std::optional<bool> {
                if (hooks.visible < 0) return std::nullopt;
                return hooks.visible == 1;
            },
            [this] { ++hooks.exits; }});
    }
    void TearDown() override {
        {
            std::lock_guard lock(running_instances().mutex);
            running_instances().list.clear();
        }
        EXPECT_TRUE(wait_for_watcher_idle(60000));
        set_instance_liveness_for_tests(nullptr);
        set_exit_file_wait_ms(2000);
        set_launcher_hooks({});
        reset_instance_state_for_tests();
        for (pid_t p : m_spawned) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
    }
    // Pretends that exactly the pids in `alive` run.
    void fake_alive(std::set<std::uint32_t> alive) {
        m_alive = std::make_shared<std::mutex>();
        auto shared = std::make_shared<std::set<std::uint32_t>>(std::move(alive));
        m_alive_set = shared;
        auto mutex = m_alive;
        set_instance_liveness_for_tests([shared, mutex](const InstanceInfo& i) {
            std::lock_guard lock(*mutex);
            return shared->count(i.pid) > 0;
        });
    }
    void end(std::uint32_t pid) {
        std::lock_guard lock(*m_alive);
        m_alive_set->erase(pid);
    }
    void add_alive(std::uint32_t pid) {
        std::lock_guard lock(*m_alive);
        m_alive_set->insert(pid);
    }

    void put(std::vector<InstanceInfo> list) {
        std::lock_guard lock(running_instances().mutex);
        running_instances().list = std::move(list);
    }
    std::vector<InstanceInfo> list() {
        std::lock_guard lock(running_instances().mutex);
        return running_instances().list;
    }
    std::string launch_log() const { return test::read_file(sandbox.app_dir() / "launch_debug.log"); }
    fs::path instances_file() const { return sandbox.app_dir() / "running_instances.json"; }
    fs::path game_dir() const { return sandbox.app_dir() / "minecraft"; }
    pid_t spawn_sleep() {
        const char* argv[] = {"sleep", "30", nullptr};
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        m_spawned.push_back(pid);
        return pid;
    }
    // Starts the stand-in as the launch would and records it once its process is Java, as the
    // pipeline records a game only after its start check (the wrapper's pid names its fork, which
    // becomes Java a moment later).
    std::optional<DetachedStart> start_standin(const std::string& mode, bool record = true) {
        // A crash report counts from the start on, however long the wait below takes.
        const std::uint64_t started_at = now_seconds();
        auto started = launch_detached(test::java_program().string(),
                                       {"-Xmx128M", "-cp", test::standin_jar().string(), "StandinGame", "--standin-report",
                                        (sandbox.root() / "report.txt").string(), "--standin-mode", mode},
                                       17);
        EXPECT_TRUE(started) << started.error();
        if (!started) return std::nullopt;
        (void)test::wait_for([&] {
            auto id = platform::process_identity(started->pid);
            return !id || id->image == "java";
        });
        if (record) {
            InstanceInfo game = info(started->pid);
            game.started_at = started_at;
            record_instance(std::move(game));
        }
        return *started;
    }
    // Starts `argv` in the game folder as a child of the test (ended and reaped in TearDown).
    pid_t spawn_in_game_dir(const std::vector<std::string>& argv) {
        fs::create_directories(game_dir());
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, game_dir().c_str());
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        m_spawned.push_back(pid);
        return pid;
    }
    fs::path marks_file() const { return sandbox.app_dir() / "running_instances.marks.json"; }
    // Waits until a process spawned by the test has ended and collects it; its pid is then free
    // for others and is no longer ended in TearDown.
    bool reap(pid_t pid) {
        int status = 0;
        pid_t got = 0;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (got != pid) return false;
        std::erase(m_spawned, pid);
        return true;
    }

    HookCounts hooks;

private:
    std::shared_ptr<std::mutex> m_alive;
    std::shared_ptr<std::set<std::uint32_t>> m_alive_set;
    std::vector<pid_t> m_spawned;
};

TEST_F(InstancesTest, FileHoldsTheCompactListOrNothing) {
    InstanceInfo a{4242, "a|b", "1.20.1", "fabric", 1700000000, "Steve", "microsoft"};
    save_running_instances({a});
    EXPECT_EQ(test::read_file(instances_file()),
              R"([{"pid":4242,"module_id":"a|b","version_id":"1.20.1","loader":"fabric","started_at":1700000000,)"
              R"("account_username":"Steve","account_type":"microsoft"}])");
    save_running_instances({});
    EXPECT_FALSE(fs::exists(instances_file()));
}

TEST_F(InstancesTest, ReadoptionAtStartUp) {
    // Missing file: nothing happens.
    restore_running_instances();
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(launch_status_snapshot().state, "idle");

    fake_alive({11, 13});
    const std::string rec11 = R"({"pid":11,"module_id":"m","version_id":"1.20.1","loader":"fabric","started_at":5,"account_username":"A","account_type":"offline"})";
    struct Broken {
        const char* name;
        std::string text;
    };
    for (const auto& b : std::vector<Broken>{
             {"not json", "[{"},
             {"missing started_at", R"([{"pid":11,"module_id":"m","version_id":"v","loader":"l","account_username":"A","account_type":"offline"}])"},
             {"pid too large", R"([{"pid":4294967296,"module_id":"m","version_id":"v","loader":"l","started_at":1,"account_username":"A","account_type":"offline"}])"},
             {"only ended games", R"([{"pid":12,"module_id":"m","version_id":"v","loader":"l","started_at":1,"account_username":"A","account_type":"offline"}])"}}) {
        SCOPED_TRACE(b.name);
        test::write_file(instances_file(), b.text);
        restore_running_instances();
        EXPECT_FALSE(fs::exists(instances_file()));
        EXPECT_TRUE(list().empty());
    }

    // Two live games and one ended; an extra key is ignored.
    std::string rec12 = R"({"pid":12,"module_id":"x","version_id":"v","loader":"l","started_at":1,"account_username":"B","account_type":"offline","extra":1})";
    std::string rec13 = R"({"pid":13,"module_id":"y","version_id":"1.21.1","loader":"forge","started_at":9,"account_username":"C","account_type":"microsoft"})";
    test::write_file(instances_file(), "[" + rec11 + "," + rec12 + "," + rec13 + "]");
    restore_running_instances();
    auto now = list();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].pid, 11u);
    EXPECT_EQ(now[1].pid, 13u);
    EXPECT_EQ(test::read_file(instances_file()), "[" + rec11 + "," + rec13 + "]");
    EXPECT_NE(launch_log().find("Re-adopted 2 still-running instance(s) from a previous launcher session\n"), std::string::npos);
    auto status = launch_status_snapshot();
    EXPECT_EQ(status.state, "running");
    EXPECT_EQ(status.message, "Minecraft is running...");
    EXPECT_EQ(status.progress, 1.0f);
    EXPECT_EQ(hooks.playing, 1);
    EXPECT_EQ(hooks.last_playing_pid, 13u);
    EXPECT_FALSE(wait_for_watcher_idle(0)); // a watcher follows them
}

TEST_F(InstancesTest, APollThatPrunesTheLastGameStillGetsItsCrashChecked) {
    fake_alive({21});
    set_launch_status("running", "Minecraft is running...", 1.0f);
    record_instance(info(21));
    test::write_file(sandbox.app_dir() / "minecraft.pid", "21");
    // The game ends with exit code 1 and no report; the status poll notices before the watcher.
    test::write_file(exit_code_file(21), "1\r\n");
    end(21);
    auto status = get_launch_status();
    EXPECT_EQ(status.state, "idle");
    EXPECT_EQ(status.message, "Minecraft closed");
    EXPECT_EQ(status.progress, 0.0f);
    EXPECT_TRUE(status.instances.empty());
    EXPECT_FALSE(fs::exists(sandbox.app_dir() / "minecraft.pid"));
    EXPECT_EQ(hooks.in_launcher, 1);

    // The event is queued before the poll reports the game gone: a page that stops polling at this
    // idle and takes the events once more finds it.
    std::vector<CrashEvent> events = take_crash_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].exit_code, 1);
    EXPECT_FALSE(events[0].crash_report_path);
    EXPECT_EQ(events[0].excerpt, "No crash report or log content available.");
    EXPECT_FALSE(fs::exists(exit_code_file(21)));
    auto log = launch_log();
    EXPECT_NE(log.find("Minecraft process 21 (module: global) closed\n"), std::string::npos);
    EXPECT_NE(log.find("Crash detected — instance 21 (module: global): exit_code=Some(1), crash_report=None\n"),
              std::string::npos);
    EXPECT_TRUE(wait_for_watcher_idle(60000));
    EXPECT_EQ(hooks.in_launcher, 1); // the reset happened once
    EXPECT_TRUE(take_crash_events().empty());
}

TEST_F(InstancesTest, PollKeepsOtherStatesAndLivingGames) {
    fake_alive({31, 32});
    put({info(31), info(32)});
    set_launch_status("running", "Minecraft is running...", 1.0f);
    end(31);
    auto status = get_launch_status();
    ASSERT_EQ(status.instances.size(), 1u);
    EXPECT_EQ(status.instances[0].pid, 32u);
    EXPECT_EQ(status.state, "running");

    set_launch_status("error", "Java exited immediately.", 0.0f);
    end(32);
    status = get_launch_status();
    EXPECT_TRUE(status.instances.empty());
    EXPECT_EQ(status.state, "error");
    EXPECT_EQ(status.message, "Java exited immediately.");
    EXPECT_EQ(hooks.in_launcher, 0);
}

TEST_F(InstancesTest, HasRunningInstancesCountsUnprunedRecords) {
    fake_alive({});
    EXPECT_FALSE(has_running_instances());
    put({info(41)});
    EXPECT_TRUE(has_running_instances());
}

TEST_F(InstancesTest, CrashCheckCases) {
    auto reports = game_dir() / "crash-reports";
    const auto started = now_seconds();
    auto set_time = [](const fs::path& p, std::int64_t unix_seconds) {
        fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
    };
    struct Case {
        std::string name;
        std::optional<std::string> exit_text;
        std::vector<std::pair<std::string, std::int64_t>> reports; // name, mtime offset from start
        std::optional<std::string> report_body;                  // body of the newest report
        std::optional<std::string> game_log;
        bool event;
        std::optional<std::int32_t> code = std::nullopt;
        std::optional<std::string> chosen = std::nullopt;
        std::string excerpt = {};
        std::optional<std::string> output = std::nullopt; // the game's own output log of this start
        bool stale_log = false;                            // the game log was written before the start
    };
    const std::string big(10000, 'x');
    const std::vector<Case> cases = {
        {"normal exit", "0\n", {}, {}, "log", false},
        {"code without report, log tail", "1\n", {}, {}, "last words", true, 1, {}, "last words"},
        {"code without anything", "-1073741819\n", {}, {}, {}, true, -1073741819, {}, "No crash report or log content available."},
        {"report with exit 0", "0\n", {{"crash-a.txt", 5}}, "boom", {}, true, 0, "crash-a.txt", "boom"},
        {"report without exit file", {}, {{"crash-a.txt", 5}}, "boom", {}, true, {}, "crash-a.txt", "boom"},
        {"old report ignored", "0\n", {{"crash-old.txt", -100}}, {}, {}, false},
        {"upper-case extension ignored", "0\n", {{"crash.TXT", 5}}, {}, {}, false},
        {"newest report chosen", {}, {{"crash-1.txt", 3}, {"crash-2.txt", 8}, {"crash-0.txt", 1}}, "second", {}, true, {},
         "crash-2.txt", "second"},
        {"long report cut to 4000", {}, {{"crash-big.txt", 2}}, "é" + big, {}, true, {}, "crash-big.txt", std::string(4000, 'x')},
        {"report not UTF-8, excerpt from log", {}, {{"crash-bin.txt", 2}}, std::string("\xFF\xFE"), "log text", true, {},
         "crash-bin.txt", "log text"},
        {"exit text not a number", "abc\n", {}, {}, {}, false},
        {"exit beyond 32 bits", "4294967296\n", {}, {}, {}, false},
        {"two signs are no number", "+-5\n", {}, {}, {}, false},
        {"a plus sign", "+5\n", {}, {}, {}, true, 5, {}, "No crash report or log content available."},
        {"own output before the game log", "1\n", {}, {}, "log", true, 1, {}, "started\nError: boom\n\tat Game.main",
         "started\nError: boom\n\tat Game.main\n"},
        {"report before own output", "1\n", {{"crash-a.txt", 2}}, "boom", {}, true, 1, "crash-a.txt", "boom", "output"},
        {"own output not UTF-8", "1\n", {}, {}, {}, true, 1, {}, "bad \xEF\xBF\xBD byte", std::string("bad \xFF byte\n")},
        {"empty own output, game log", "1\n", {}, {}, "log", true, 1, {}, "log", ""},
        {"game log of an earlier game", "1\n", {}, {}, "old", true, 1, {}, "No crash report or log content available.", {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(reports, ec);
        fs::remove(game_dir() / "logs" / "latest.log", ec);
        const std::uint32_t pid = 51;
        if (c.exit_text) test::write_file(exit_code_file(pid), *c.exit_text);
        for (const auto& [name, offset] : c.reports) {
            test::write_file(reports / name, c.report_body.value_or("report"));
            set_time(reports / name, static_cast<std::int64_t>(started) + offset);
        }
        if (c.game_log) test::write_file(game_dir() / "logs" / "latest.log", *c.game_log);
        if (c.stale_log) set_time(game_dir() / "logs" / "latest.log", static_cast<std::int64_t>(started) - 60);
        InstanceInfo i = info(pid);
        i.started_at = started;
        if (c.output) {
            i.output_log = sandbox.app_dir() / "logs" / "game-output-test.log";
            test::write_file(i.output_log, *c.output);
        }
        check_instance_exit(i, 0);
        EXPECT_FALSE(fs::exists(exit_code_file(pid)));
        auto events = take_crash_events();
        ASSERT_EQ(events.size(), c.event ? 1u : 0u);
        if (!c.event) continue;
        EXPECT_EQ(events[0].exit_code, c.code);
        EXPECT_EQ(events[0].crash_report_path, c.chosen ? std::optional<std::string>((reports / *c.chosen).string()) : std::nullopt);
        EXPECT_EQ(events[0].excerpt, c.excerpt);
        EXPECT_EQ(events[0].version_id, "1.20.1");
        EXPECT_EQ(events[0].account_username, "Steve");
    }
}

TEST_F(InstancesTest, TheCheckWaitsForALateExitFile) {
    // The exit file comes late, and is first seen empty (created, its text not yet written, as a
    // writer that does not rename it into place leaves it): the check waits for its text. The wait
    // ends when the text is there, so its bound is generous.
    std::jthread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        test::write_file(exit_code_file(61), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        test::write_file(exit_code_file(61), "7\n");
    });
    check_instance_exit(info(61), 20000);
    auto events = take_crash_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].exit_code, 7);
}

TEST_F(InstancesTest, CrashEventsOnTheWire) {
    CrashEvent e{"global", "1.20.1", "Steve", std::nullopt, std::string("/r.txt"), "tail"};
    EXPECT_EQ(json::write_compact(json::to_json(e)),
              R"({"module_id":"global","version_id":"1.20.1","account_username":"Steve","exit_code":null,)"
              R"("crash_report_path":"/r.txt","excerpt":"tail"})");
    check_instance_exit([] { auto i = info(71); return i; }(), 0); // no event
    test::write_file(exit_code_file(72), "2");
    check_instance_exit(info(72), 0);
    auto first = bridge::invoke(commands::command_table(), "cmd_take_crash_events", json::Value::object());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0]["exit_code"], 2);
    EXPECT_TRUE((*first)[0]["crash_report_path"].is_null());
    auto second = bridge::invoke(commands::command_table(), "cmd_take_crash_events", json::Value::object());
    ASSERT_TRUE(second);
    EXPECT_EQ(json::write_compact(*second), "[]");
}

TEST_F(InstancesTest, LastGameEndingWhileHiddenExits) {
    struct Case {
        int visible;
        int exits;
    };
    for (auto c : {Case{1, 0}, Case{0, 1}, Case{-1, 0}}) {
        SCOPED_TRACE(c.visible);
        hooks.visible = c.visible;
        std::error_code ec;
        fs::remove(sandbox.app_dir() / "launch_debug.log", ec);
        hooks.exits = 0;
        hooks.shutdown = 0;
        fake_alive({81, 82});
        set_launch_status("running", "Minecraft is running...", 1.0f);
        record_instance(info(81));
        record_instance(info(82));
        end(81);
        // One ended of two: the watcher goes on and the status stays.
        ASSERT_TRUE(test::wait_for([&] { return list().size() == 1; }));
        EXPECT_EQ(launch_status_snapshot().state, "running");
        end(82);
        ASSERT_TRUE(wait_for_watcher_idle(60000));
        EXPECT_EQ(launch_status_snapshot().message, "Minecraft closed");
        EXPECT_EQ(hooks.exits, c.exits);
        EXPECT_EQ(hooks.shutdown, c.exits);
        bool line = launch_log().find("Last instance closed while the launcher was hidden in the background — exiting") !=
                    std::string::npos;
        EXPECT_EQ(line, c.exits == 1);
        EXPECT_FALSE(fs::exists(instances_file()));
    }
}

TEST_F(InstancesTest, AGameRecordedAsTheWatcherEndsIsStillFollowed) {
    // Each game is recorded the moment the previous one has left the list, when the watcher is
    // deciding whether to end; every one must still get its "closed" line.
    fake_alive({});
    for (std::uint32_t pid = 101; pid <= 103; ++pid) {
        add_alive(pid);
        record_instance(info(pid));
        end(pid);
        ASSERT_TRUE(test::wait_for([&] { return list().empty(); }));
    }
    ASSERT_TRUE(wait_for_watcher_idle(60000));
    auto log = launch_log();
    for (std::uint32_t pid = 101; pid <= 103; ++pid)
        EXPECT_NE(log.find(fmt::format("Minecraft process {} (module: global) closed", pid)), std::string::npos) << pid;
}

TEST_F(InstancesTest, StoppingWithoutAGame) {
    fake_alive({});
    set_launch_status("running", "x", 1.0f);
    ASSERT_TRUE(stop_first_instance());
    EXPECT_EQ(launch_status_snapshot().message, "Minecraft is not running");

    // A pid that is in the list twice but no longer runs: both records go, nothing is killed.
    put({info(91), info(92), info(91)});
    test::write_file(exit_code_file(91), "0\n");
    ASSERT_TRUE(stop_instance(91));
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].pid, 92u);
    EXPECT_FALSE(fs::exists(exit_code_file(91)));
    EXPECT_TRUE(fs::exists(instances_file()));
    ASSERT_TRUE(stop_instance(92));
    EXPECT_EQ(launch_status_snapshot().message, "Minecraft stopped");
    EXPECT_FALSE(fs::exists(instances_file()));
    // Games that had already ended still get their line; only a pid never recorded gets none.
    EXPECT_NE(launch_log().find("Minecraft process 91 (module: global) closed"), std::string::npos) << launch_log();
    EXPECT_NE(launch_log().find("Minecraft process 92 (module: global) closed"), std::string::npos) << launch_log();
    EXPECT_EQ(launch_log().find("stopped by the user"), std::string::npos) << launch_log();

    // A game that ended before it was recorded (its wrapper has written its exit code) is still
    // checked with its code: the record leaves the file for the crash check.
    test::write_file(exit_code_file(93), "1\n");
    record_instance(info(93));
    ASSERT_TRUE(wait_for_watcher_idle(60000));
    auto events = take_crash_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].exit_code, 1);
    EXPECT_FALSE(fs::exists(exit_code_file(93)));
}

// A poll that comes at the moment of a stop (the game already gone, its record not yet) must not
// take the stopped game for a crashed one.
TEST_F(InstancesTest, APollDuringAStopFindsNoCrash) {
    auto pid = static_cast<std::uint32_t>(spawn_sleep());
    ASSERT_TRUE(test::wait_for([&] { return platform::is_process_running(pid); }));
    const auto stopper = std::this_thread::get_id();
    auto in_window = std::make_shared<std::atomic<bool>>(false);
    const fs::path exit_file = exit_code_file(pid);
    const fs::path report = game_dir() / "crash-reports" / "crash-stop.txt";
    set_instance_liveness_for_tests([stopper, in_window, exit_file, report](const InstanceInfo&) {
        if (std::this_thread::get_id() != stopper) return !in_window->load();
        // The stop's own check: the poll runs now, and for it the game has ended as it has just
        // after the kill, leaving the code a killed game leaves.
        in_window->store(true);
        test::write_file(exit_file, "137\n");
        test::write_file(report, "a report that would make it a crash");
        std::thread poll([] { (void)prune_running_instances(); });
        poll.join();
        in_window->store(false);
        return true;
    });
    put({info(pid)});
    ASSERT_TRUE(stop_instance(pid));
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(wait_for_watcher_idle(60000));
    EXPECT_TRUE(take_crash_events().empty());
    EXPECT_EQ(launch_status_snapshot().message, "Minecraft stopped");
}

TEST_F(InstancesTest, AStrangerIsNeverKilled) {
    // A recorded pid now held by a process that is not the game.
    auto stranger = static_cast<std::uint32_t>(spawn_sleep());
    ASSERT_TRUE(test::wait_for([&] { return platform::is_process_running(stranger); }));
    put({info(stranger)});
    EXPECT_FALSE(instance_alive(list()[0]));
    ASSERT_TRUE(stop_instance(stranger));
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(platform::is_process_running(stranger));
    // Through the command, a pid that is not recorded at all.
    auto r = bridge::invoke(commands::command_table(), "cmd_stop_instance", json::Value{{"pid", stranger}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(platform::is_process_running(stranger));
}

TEST_F(InstancesTest, StopEndsTheGameWithItsChildren) {
    TOLVEX_REQUIRE_STANDIN();
    auto started = start_standin("child");
    ASSERT_TRUE(started);
    std::optional<test::StandinReport> report;
    ASSERT_TRUE(test::wait_for([&] { return (report = test::read_standin_report(sandbox.root() / "report.txt")).has_value(); }));
    auto child = static_cast<std::uint32_t>(report->child);
    ASSERT_NE(child, 0u);
    EXPECT_TRUE(instance_alive(list()[0]));
    // A record made long before the process started is someone else's pid.
    InstanceInfo old = list()[0];
    old.started_at -= 3600;
    EXPECT_FALSE(instance_alive(old));

    auto r = bridge::invoke(commands::command_table(), "cmd_stop_instance", json::Value{{"pid", started->pid}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(test::wait_for([&] { return !platform::is_process_running(started->pid) && !platform::is_process_running(child); }));
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(launch_status_snapshot().message, "Minecraft stopped");
    EXPECT_NE(launch_log().find(fmt::format("Minecraft process {} (module: global) stopped by the user", started->pid)),
              std::string::npos)
        << launch_log();
    EXPECT_FALSE(fs::exists(exit_code_file(started->pid)));
    EXPECT_TRUE(wait_for_watcher_idle(60000));
    EXPECT_TRUE(take_crash_events().empty());
}

TEST_F(InstancesTest, WatcherRecordsCrashesOfRealGames) {
    TOLVEX_REQUIRE_STANDIN();
    // Every game here gets its exit file, and the watcher stops waiting as soon as it is there: the
    // bound is only for a busy machine, where the wrapper may write it seconds after the game ends.
    set_exit_file_wait_ms(15000);
    set_launch_status("running", "Minecraft is running...", 1.0f);
    struct Case {
        std::string mode;
        bool event;
        std::optional<std::int32_t> code;
        bool report;
        std::string excerpt;
    };
    for (const auto& c : std::vector<Case>{
             {"exit:0", false, 0, false, ""},
             {"log:2", true, 2, false, "[main/ERROR]: stand-in log tail\n"},
             {"crash:0", true, 0, true, "---- Minecraft Crash Report ----\nDescription: Stand-in crash\n"}}) {
        SCOPED_TRACE(c.mode);
        std::error_code ec;
        fs::remove_all(game_dir() / "crash-reports", ec);
        fs::remove_all(game_dir() / "logs", ec);
        auto started = start_standin(c.mode);
        ASSERT_TRUE(started);
        // The game's whole run (a Java start on a busy machine among them): a bound, not a pause.
        ASSERT_TRUE(wait_for_watcher_idle(120000));
        auto events = take_crash_events();
        ASSERT_EQ(events.size(), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(events[0].exit_code, c.code);
            EXPECT_EQ(events[0].crash_report_path.has_value(), c.report);
            EXPECT_EQ(events[0].excerpt, c.excerpt);
        }
        EXPECT_FALSE(fs::exists(exit_code_file(started->pid)));
        EXPECT_NE(launch_log().find(fmt::format("Minecraft process {} (module: global) closed", started->pid)),
                  std::string::npos);
    }
}

TEST_F(InstancesTest, ReadoptsALiveGameAndDropsADeadOne) {
    TOLVEX_REQUIRE_STANDIN();
    set_exit_file_wait_ms(2000);
    auto live = start_standin("wait", /*record=*/false);
    ASSERT_TRUE(live);
    InstanceInfo alive = info(live->pid);
    InstanceInfo dead = info(live->pid + 100000); // no such process
    save_running_instances({dead, alive});
    restore_running_instances();
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].pid, live->pid);
    EXPECT_EQ(launch_status_snapshot().state, "running");
    test::write_file(game_dir() / "standin-release", "");
    ASSERT_TRUE(wait_for_watcher_idle(60000));
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(launch_status_snapshot().message, "Minecraft closed");
    EXPECT_TRUE(take_crash_events().empty());
}

// Setting the system clock moves the wall-clock start the system reports for every process; a
// game that runs on must stay the recorded game, both for the run that started it and for a later
// run (the launcher closed while the game plays, the clock set forward by a time sync after a
// resume, the launcher opened again), which takes it over by the start mark kept beside the record;
// and its real end must still be seen. The record itself keeps its seven keys.
TEST_F(InstancesTest, AStepOfTheSystemClockKeepsTheRunningGame) {
    TOLVEX_REQUIRE_STANDIN();
    struct ClockReset {
        ~ClockReset() { platform::step_wall_clock_for_tests(0); }
    } clock_reset;
    set_exit_file_wait_ms(2000);
    auto started = start_standin("wait");
    ASSERT_TRUE(started);
    const InstanceInfo game = list().at(0);
    ASSERT_TRUE(instance_alive(game));
    set_launch_status("running", "Minecraft is running...", 1.0f);

    for (std::int64_t step : {4, 3600, -3600}) {
        SCOPED_TRACE(step);
        platform::step_wall_clock_for_tests(step);
        EXPECT_TRUE(instance_alive(game));
        EXPECT_EQ(prune_running_instances().size(), 1u);
        EXPECT_EQ(launch_status_snapshot().message, "Minecraft is running...");
    }

    // A record of that pid that is not the one taken in stays judged by its own start.
    platform::step_wall_clock_for_tests(0);
    InstanceInfo older = game;
    older.started_at -= 3600;
    EXPECT_FALSE(instance_alive(older));

    auto record = json::parse(test::read_file(instances_file()));
    ASSERT_TRUE(record) << record.error();
    ASSERT_EQ(record->size(), 1u);
    EXPECT_EQ((*record)[0].size(), 7u) << record->dump();
    // A later run of the launcher knows only the two files.
    auto next_run = [&] {
        platform::step_wall_clock_for_tests(0);
        put({});
        reset_instance_state_for_tests();
    };
    for (std::int64_t step : {4, 3600}) {
        SCOPED_TRACE(step);
        next_run();
        platform::step_wall_clock_for_tests(step);
        restore_running_instances();
        ASSERT_EQ(list().size(), 1u);
        EXPECT_EQ(list()[0].pid, game.pid);
        EXPECT_TRUE(fs::exists(instances_file()));
        EXPECT_TRUE(fs::exists(marks_file()));
        EXPECT_EQ(prune_running_instances().size(), 1u);
    }

    // A mark that is not the process's (its pid taken by another process), or one of another boot
    // (the machine has started again since): the record is not taken over, and both files go.
    const std::string marks = test::read_file(marks_file());
    auto stored = json::parse(marks);
    ASSERT_TRUE(stored) << stored.error();
    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
    };
    for (const auto& c : std::vector<Case>{
             {"another process", [](json::Value& v) { v["marks"][0]["start_mark"] = v["marks"][0]["start_mark"].get<std::uint64_t>() + 1; }},
             {"another boot", [](json::Value& v) { v["boot_id"] = "00000000-0000-4000-8000-000000000000"; }}}) {
        SCOPED_TRACE(c.name);
        next_run();
        save_running_instances({game});
        json::Value changed = *stored;
        c.change(changed);
        test::write_file(marks_file(), json::write_compact(changed));
        restore_running_instances();
        EXPECT_TRUE(list().empty());
        EXPECT_FALSE(fs::exists(instances_file()));
        EXPECT_FALSE(fs::exists(marks_file()));
    }

    // Taken over once more, it is followed to its real end.
    next_run();
    save_running_instances({game});
    test::write_file(marks_file(), marks);
    restore_running_instances();
    ASSERT_EQ(list().size(), 1u);
    test::write_file(game_dir() / "standin-release", "");
    ASSERT_TRUE(wait_for_watcher_idle(60000));
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(launch_status_snapshot().message, "Minecraft closed");
    EXPECT_TRUE(take_crash_events().empty());
    EXPECT_FALSE(fs::exists(instances_file()));
    EXPECT_FALSE(fs::exists(marks_file()));
}

// The wrapper hands on the pid of its fork before that fork has become Java. A game recorded in
// that moment is the game: it is not dropped, and it stays the game once it runs Java.
TEST_F(InstancesTest, AGameRecordedBeforeItsProcessBecomesJavaIsKept) {
    TOLVEX_REQUIRE_STANDIN();
    set_exit_file_wait_ms(2000);
    set_launch_status("running", "Minecraft is running...", 1.0f);
    const pid_t pid = spawn_in_game_dir(
        {"/bin/sh", "-c", "while [ ! -e standin-go ]; do sleep 0.02; done; exec \"$0\" -cp \"$1\" StandinGame --standin-mode wait",
         test::java_program().string(), test::standin_jar().string()});
    ASSERT_TRUE(test::wait_for([&] { return platform::is_process_running(static_cast<std::uint32_t>(pid)); }));
    ASSERT_EQ(platform::process_identity(static_cast<std::uint32_t>(pid))->image, "sh");
    record_instance(info(static_cast<std::uint32_t>(pid)));
    const InstanceInfo game = list().at(0);
    EXPECT_TRUE(instance_alive(game));
    EXPECT_EQ(prune_running_instances().size(), 1u);

    test::write_file(game_dir() / "standin-go", "");
    ASSERT_TRUE(test::wait_for([&] {
        auto id = platform::process_identity(static_cast<std::uint32_t>(pid));
        return id && id->image == "java";
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(instance_alive(game));
    EXPECT_EQ(prune_running_instances().size(), 1u);
    EXPECT_EQ(launch_status_snapshot().message, "Minecraft is running...");

    // The release reaches a Java that may still be starting: on a busy machine its start and its
    // end take as long as they take, so the game's end is awaited as the state it is (the test is
    // its parent). Only the watcher's own reaction is left for the bound after it.
    test::write_file(game_dir() / "standin-release", "");
    ASSERT_TRUE(reap(pid));
    ASSERT_TRUE(wait_for_watcher_idle(60000));
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(launch_status_snapshot().message, "Minecraft closed");
}

TEST_F(InstancesTest, SystemRamAnswersANumber) {
    auto r = bridge::invoke(commands::command_table(), "cmd_get_system_ram_mb", json::Value::object());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->is_number_unsigned());
    EXPECT_GT(r->get<std::uint64_t>(), 0u);
}

} // namespace
} // namespace tolvex::launch
