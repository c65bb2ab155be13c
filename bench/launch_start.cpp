// Times the launch as the window makes it: the page's call, as JSON text with the nine keys the page
// sends, goes through the command bridge to the dispatcher, which runs cmd_launch as a task on the
// runtime and hands the answer back to the GUI thread (here a loop of this program's own), all in one
// long-lived process, as in the window. The game is the stand-in of the launch tests, run by the
// machine's Java; it writes the time it entered main().
//
// Each round makes a first launch (nothing of the Java known yet: what this process and the data
// folder remember of probed Java programs is forgotten first), a bare `java -cp <jar> StandinGame`
// start of the same class, a repeated launch, and a second bare start, one after the other, so that
// both sides see the same load. Printed for every round and as medians: each launch to the game's
// process (its pid known, the status "Waiting for Minecraft to start...") and to its main(), the bare
// start to main(), and each launch's ratio to the bare start beside it. Goals: a launch to main()
// within 1.5x of the bare start, first and repeated; to the game's process under 150 ms repeated and
// the first within 1.5x of that. Beside them, the launch's own command line started by hand (`java
// @<the launch's argument file>`, kept from the warm-up launch): the game's classpath (53 libraries
// before the client jar for 1.20.1, each opened by Java as it looks for the main class), options and
// arguments with no launcher before Java, which tells what the launcher adds from what the game's
// command line costs any launcher.
//
//   bench_launch_start [ROUNDS]      (default 7)
#include "core/common/data_dir.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/status.hpp"
#include "core/library/metadata.hpp"
#include "core/versions/java_discovery.hpp"
#include "shell/command_bridge.hpp"
#include "support/sandbox.hpp"
#include "support/standin_game.hpp"
#include "versions/mojang_fake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace tolvex;
namespace fs = std::filesystem;

namespace {

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The window's GUI thread, as far as the bridge sees it: functions posted to it run in order.
class GuiLoop {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        m_wake.notify_one();
    }
    // Runs posted functions until `done` holds after one of them.
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_queue.empty(); });
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
};

// The time the stand-in game wrote on entering main() in `folder`, waited for up to 20 s.
std::optional<double> main_entered(const fs::path& folder) {
    const auto mark = folder / "standin-main-at.txt";
    for (int i = 0; i < 20000; ++i) {
        std::error_code ec;
        if (fs::exists(mark, ec)) return std::stod(test::read_file(mark));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// Java started in `folder` with `arguments` (the stand-in told to end at once): ms from the start
// until main().
std::optional<double> java_to_main(const fs::path& folder, std::vector<std::string> argv) {
    fs::remove(folder / "standin-main-at.txt");
    const std::string java = test::java_program().string();
    argv.insert(argv.begin(), java);
    argv.insert(argv.end(), {"--standin-mode", "exit:0"});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const double begin = epoch_ms();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, java.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    auto entered = main_entered(folder);
    waitpid(pid, nullptr, 0);
    if (!entered) return std::nullopt;
    return *entered - begin;
}

// A bare `java -cp <jar> StandinGame` in `folder`.
std::optional<double> bare_java_to_main(const fs::path& folder) {
    return java_to_main(folder, {"-cp", test::standin_jar().string(), "StandinGame"});
}

// The launch's own command line started by hand in `folder`: `java @<argument file>`. The same
// Java, options, classpath and game arguments as the launch, with no launcher before it: what the
// game's own command line costs Java to reach main().
std::optional<double> same_line_to_main(const fs::path& folder, const fs::path& argument_file) {
    return java_to_main(folder, {"@" + argument_file.string()});
}

struct LaunchTimes {
    double to_pipeline = 0; // ms from the call to the pipeline's start ("Building launch command…")
    double to_process = 0;  // ms from the call to the game's pid being known
    double to_main = 0;     // ms from the call to the game's main()
};

double ms_since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

bridge::Reply call_as_page(shell::CommandBridge& bridge, GuiLoop& gui, const char* name, const std::string& args) {
    std::optional<bridge::Reply> reply;
    gui.post([&] {
        bridge.handle_text(name, args, "main", shell::Origin::App, [&](bridge::Reply r) { reply = std::move(r); });
    });
    gui.run_until([&] { return reply.has_value(); });
    return std::move(*reply);
}

// One launch the way the window makes it, followed until the answer is back on the GUI thread and
// the game has entered main(); the game is then released and followed to its end.
std::optional<LaunchTimes> window_launch(shell::CommandBridge& bridge, GuiLoop& gui, const fs::path& game,
                                         const std::optional<fs::path>& keep_arguments = std::nullopt) {
    static const std::string args =
        R"({"versionId":"1.20.1","enabledProjectIds":[],"enabledFilenames":[],"enabledModuleLayerIds":[],)"
        R"("quickJoin":null,"dedupResolution":{},"maxMemoryMb":2048,"minMemoryMb":512,)"
        R"("companionModEnabled":true})";
    fs::remove(game / "standin-release");
    fs::remove(game / "standin-main-at.txt");
    std::mutex mutex;
    std::optional<double> pipeline_ms, process_ms;
    const auto begin = std::chrono::steady_clock::now();
    // Each status is seen as it is set, without a thread polling beside the launch.
    launch::observe_launch_status_for_tests([&](const launch::LaunchStatus& s) {
        std::lock_guard lock(mutex);
        if (s.message == "Building launch command…" && !pipeline_ms) pipeline_ms = ms_since(begin);
        if (s.message == "Waiting for Minecraft to start..." && !process_ms) {
            process_ms = ms_since(begin);
            // The argument file is there until Java has read it: kept for the starts by hand.
            if (keep_arguments && !fs::exists(*keep_arguments))
                for (const auto& e : fs::directory_iterator(common::app_data_dir()))
                    if (e.path().filename().string().starts_with("minecraft-launch-") && e.path().extension() == ".args")
                        fs::copy_file(e.path(), *keep_arguments);
        }
    });
    const double begin_epoch = epoch_ms();
    const bridge::Reply reply = call_as_page(bridge, gui, "cmd_launch", args);
    launch::observe_launch_status_for_tests({});
    const auto entered = reply ? main_entered(game) : std::nullopt;
    test::write_file(game / "standin-release", "");
    (void)launch::wait_for_watcher_idle(30000);
    if (!reply) {
        std::printf("launch_start: launch failed: %s\n", reply.error().c_str());
        return std::nullopt;
    }
    std::lock_guard lock(mutex);
    if (!pipeline_ms || !process_ms || !entered) {
        std::puts(process_ms ? "launch_start: the game never reached main()" : "launch_start: no start seen");
        return std::nullopt;
    }
    return LaunchTimes{*pipeline_ms, *process_ms, *entered - begin_epoch};
}

} // namespace

int main(int argc, char** argv) {
    if (test::standin_jar().empty() || test::java_program().empty()) {
        std::puts("launch_start: javac/java not available, nothing measured");
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    test::Sandbox sandbox;
    test::MojangFake mojang(sandbox);
    mojang.serve_manifest();
    std::string jar = test::read_file(test::standin_jar());
    mojang.serve_version("1.20.1", test::generated_objects(3), {}, [&](json::Ordered& doc) {
        auto& client = doc["downloads"]["client"];
        client["sha1"] = common::sha1_hex(jar);
        client["size"] = jar.size();
        mojang.fake.serve(test::path_of(client["url"].get<std::string>(), mojang.fake.base_url()), test::Route{.body = jar});
        doc["mainClass"] = "StandinGame";
    });

    GuiLoop gui;
    shell::CommandBridge bridge({}, shell::runtime_dispatch(),
                                [&gui](std::function<void()> fn) { gui.post(std::move(fn)); });
    // The set-up the page does before a launch: the install and the sign-in, through the same bridge.
    auto call = [&](const char* name, const std::string& args) { return call_as_page(bridge, gui, name, args); };
    if (auto r = call("cmd_install_version", R"({"versionId":"1.20.1"})"); !r) {
        std::printf("launch_start: install failed: %s\n", r.error().c_str());
        return 1;
    }
    if (!library::write_selected_loader("vanilla") || !call("cmd_login_offline", R"({"username":"Bench"})")) {
        std::puts("launch_start: set-up failed");
        return 1;
    }
    const auto game = common::minecraft_dir();
    test::write_file(game / "standin-control.txt", "wait\n");
    test::write_file(game / "standin-main-request", "");
    const auto bare_dir = sandbox.root() / "bare-java";
    fs::create_directories(bare_dir);
    test::write_file(bare_dir / "standin-main-request", "");

    // One bare start and one launch before the rounds: the page and the system caches are warm in a
    // window that has been open a moment.
    const fs::path argument_file = sandbox.root() / "launch.args";
    if (!bare_java_to_main(bare_dir) || !window_launch(bridge, gui, game, argument_file)) return 1;
    if (!fs::exists(argument_file)) {
        std::puts("launch_start: the launch left no argument file to start by hand");
        return 1;
    }

    std::vector<double> first_process, first_main, first_ratio, again_process, again_main, again_ratio, bare;
    std::vector<double> to_pipeline, in_pipeline, same_line;
    for (int round = 1; round <= rounds; ++round) {
        versions::forget_java_probes();
        fs::remove(common::app_data_dir() / "java-versions.json");
        const auto first = window_launch(bridge, gui, game);
        const auto bare_first = bare_java_to_main(bare_dir);
        const auto again = window_launch(bridge, gui, game);
        const auto bare_again = bare_java_to_main(bare_dir);
        const auto by_hand = same_line_to_main(bare_dir, argument_file);
        if (!first || !again || !bare_first || !bare_again || !by_hand) {
            std::puts("launch_start: a round failed");
            return 1;
        }
        first_process.push_back(first->to_process);
        first_main.push_back(first->to_main);
        first_ratio.push_back(first->to_main / *bare_first);
        again_process.push_back(again->to_process);
        again_main.push_back(again->to_main);
        again_ratio.push_back(again->to_main / *bare_again);
        bare.push_back(*bare_first);
        bare.push_back(*bare_again);
        same_line.push_back(*by_hand);
        for (const auto* t : {&*first, &*again}) {
            to_pipeline.push_back(t->to_pipeline);
            in_pipeline.push_back(t->to_process - t->to_pipeline);
        }
        std::printf("round %d: first launch %.1f ms to the game process, %.1f ms to main() (bare java %.1f ms: "
                    "%.2fx) | repeated %.1f ms, %.1f ms (bare java %.1f ms: %.2fx) | the launch's command line by "
                    "hand %.1f ms\n",
                    round, first->to_process, first->to_main, *bare_first, first_ratio.back(), again->to_process,
                    again->to_main, *bare_again, again_ratio.back(), *by_hand);
    }
    const double first_ratio_m = median(first_ratio), again_ratio_m = median(again_ratio);
    const double again_process_m = median(again_process);
    const double process_ratio = median(first_process) / again_process_m;
    std::printf("to the game's main(), medians of %d rounds: first launch %.1f ms, repeated %.1f ms, bare java "
                "%.1f ms; first %.2fx (%.2f-%.2f), repeated %.2fx (%.2f-%.2f) of the bare start beside it (goal "
                "1.5x)%s\n",
                rounds, median(first_main), median(again_main), median(bare), first_ratio_m,
                *std::min_element(first_ratio.begin(), first_ratio.end()),
                *std::max_element(first_ratio.begin(), first_ratio.end()), again_ratio_m,
                *std::min_element(again_ratio.begin(), again_ratio.end()),
                *std::max_element(again_ratio.begin(), again_ratio.end()),
                first_ratio_m <= 1.5 && again_ratio_m <= 1.5 ? "" : " NOT MET");
    const double by_hand_m = median(same_line);
    std::printf("the launch's own command line started by hand (java @<its argument file>: the game's classpath, "
                "options and arguments, no launcher), median %.1f ms to main(): first launch %.2fx, repeated %.2fx "
                "that; the game's command line itself %.2fx the bare start\n",
                by_hand_m, median(first_main) / by_hand_m, median(again_main) / by_hand_m, by_hand_m / median(bare));
    std::printf("to the game's process, medians: first launch %.1f ms, repeated %.1f ms (goal under 150 ms)%s; "
                "first %.2fx the repeated (goal 1.5x)%s; of it, from the call to the pipeline %.1f ms, the "
                "pipeline to the pid %.1f ms\n",
                median(first_process), again_process_m, again_process_m < 150.0 ? "" : " NOT MET", process_ratio,
                process_ratio <= 1.5 ? "" : " NOT MET", median(to_pipeline), median(in_pipeline));
    const bool met = first_ratio_m <= 1.5 && again_ratio_m <= 1.5 && again_process_m < 150.0 && process_ratio <= 1.5;
    return met ? 0 : 1;
}
