// Times cmd_launch for an installed vanilla version, from the call until the game's process has been
// started (the status turns to "Waiting for Minecraft to start..."), five times, and prints each time
// and the median. The Java is known after the first launch (its version is remembered), so from
// then on no Java is started just to read its version: the goal is under 150 ms. The first launch
// reads the Java's version from its home's `release` file instead of starting it: the goal is
// within 1.5x of the repeated launches. The game is the stand-in of the launch tests, run by the
// machine's Java. Each launch is also timed to the game's main() (the stand-in writes the time it was
// entered), beside the same class started by a bare `java -cp <jar> StandinGame` (median of five):
// the first launch's goal is within 1.5x of the bare start.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/status.hpp"
#include "core/library/metadata.hpp"
#include "support/sandbox.hpp"
#include "support/standin_game.hpp"
#include "versions/mojang_fake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace tolvex;
using Clock = std::chrono::steady_clock;

namespace {

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The time the stand-in game wrote on entering main() in `folder`, waited for up to 10 s.
std::optional<double> main_entered(const std::filesystem::path& folder) {
    const auto mark = folder / "standin-main-at.txt";
    for (int i = 0; i < 10000; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(mark, ec)) return std::stod(test::read_file(mark));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// A bare `java -cp <jar> StandinGame --standin-mode exit:0` in `folder`: ms from the start until main().
std::optional<double> bare_java_to_main(const std::filesystem::path& folder) {
    std::filesystem::remove(folder / "standin-main-at.txt");
    const std::string java = test::java_program().string(), jar = test::standin_jar().string();
    std::vector<std::string> argv{java, "-cp", jar, "StandinGame", "--standin-mode", "exit:0"};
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

} // namespace

int main() {
    if (test::standin_jar().empty() || test::java_program().empty()) {
        std::puts("launch_start: javac/java not available, nothing measured");
        return 0;
    }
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
    const auto& table = commands::command_table();
    if (auto r = bridge::invoke(table, "cmd_install_version", json::Value{{"versionId", "1.20.1"}}); !r) {
        std::printf("launch_start: install failed: %s\n", r.error().c_str());
        return 1;
    }
    if (!library::write_selected_loader("vanilla") ||
        !bridge::invoke(table, "cmd_login_offline", json::Value{{"username", "Bench"}})) {
        std::puts("launch_start: set-up failed");
        return 1;
    }
    const auto mc = common::minecraft_dir();
    test::write_file(mc / "standin-control.txt", "wait\n");
    test::write_file(mc / "standin-main-request", "");
    const json::Value payload{{"versionId", "1.20.1"}, {"enabledProjectIds", json::Value::array()},
                              {"enabledFilenames", json::Value::array()}};

    std::vector<double> times, to_main;
    for (int run = 0; run < 5; ++run) {
        std::filesystem::remove(mc / "standin-release");
        std::filesystem::remove(mc / "standin-main-at.txt");
        const double begin_epoch = epoch_ms();
        std::atomic<bool> done{false};
        std::atomic<long long> started_us{-1};
        auto begin = Clock::now();
        std::thread watch([&] {
            while (!done) {
                if (launch::launch_status_snapshot().message == "Waiting for Minecraft to start...") {
                    started_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        auto reply = bridge::invoke(table, "cmd_launch", payload);
        done = true;
        watch.join();
        const auto entered = reply ? main_entered(mc) : std::nullopt;
        test::write_file(mc / "standin-release", "");
        if (!reply || started_us < 0) {
            std::printf("launch_start: launch failed: %s\n", reply ? "no start seen" : reply.error().c_str());
            return 1;
        }
        times.push_back(static_cast<double>(started_us.load()) / 1000.0);
        if (!entered) {
            std::puts("launch_start: the game never reached main()");
            return 1;
        }
        to_main.push_back(*entered - begin_epoch);
        std::printf("run %d: %.1f ms from cmd_launch to the game process, %.1f ms to the game's main()\n", run + 1,
                    times.back(), to_main.back());
        (void)launch::wait_for_watcher_idle(15000);
    }
    const double first = times.front();
    std::vector<double> known(times.begin() + 1, times.end());
    std::sort(known.begin(), known.end());
    const double median = known[known.size() / 2];
    const double ratio = first / median;
    std::printf("first launch (no Java known yet): %.1f ms | floor (median with the Java known) %.1f ms: %.2fx (goal "
                "1.5x)%s\n",
                first, median, ratio, ratio <= 1.5 ? "" : " NOT MET");
    std::printf("median with the Java known: %.1f ms (goal: under 150 ms)%s\n", median, median < 150.0 ? "" : " NOT MET");

    // To the game's main(), beside a bare java start of the same class.
    std::vector<double> bare;
    const auto bare_dir = sandbox.root() / "bare-java";
    std::filesystem::create_directories(bare_dir);
    test::write_file(bare_dir / "standin-main-request", "");
    for (int run = 0; run < 5; ++run) {
        auto ms = bare_java_to_main(bare_dir);
        if (!ms) {
            std::puts("launch_start: the bare java never reached main()");
            return 1;
        }
        bare.push_back(*ms);
    }
    std::sort(bare.begin(), bare.end());
    std::vector<double> known_main(to_main.begin() + 1, to_main.end());
    std::sort(known_main.begin(), known_main.end());
    const double bare_median = bare[bare.size() / 2], first_main = to_main.front();
    const double first_main_ratio = first_main / bare_median;
    std::printf("to the game's main(): first launch (every Java probed) %.1f ms, with the Java known %.1f ms (median) | "
                "bare java %.1f ms (median of 5): %.2fx (goal 1.5x)%s and %.2fx\n",
                first_main, known_main[known_main.size() / 2], bare_median, first_main_ratio,
                first_main_ratio <= 1.5 ? "" : " NOT MET", known_main[known_main.size() / 2] / bare_median);
    return median < 150.0 && ratio <= 1.5 && first_main_ratio <= 1.5 ? 0 : 1;
}
