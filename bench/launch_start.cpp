// Times cmd_launch for an installed vanilla version, from the call until the game's process has been
// started (the status turns to "Waiting for Minecraft to start..."), five times, and prints each time
// and the median. The Java is known after the first launch (its version is remembered), so from
// then on no Java is started just to read its version: the goal is under 150 ms. The first launch
// reads the Java's version from its home's `release` file instead of starting it: the goal is
// within 1.5x of the repeated launches. The game is the stand-in of the launch tests, run by the
// machine's Java.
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
#include <thread>

using namespace tolvex;
using Clock = std::chrono::steady_clock;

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
    const json::Value payload{{"versionId", "1.20.1"}, {"enabledProjectIds", json::Value::array()},
                              {"enabledFilenames", json::Value::array()}};

    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        std::filesystem::remove(mc / "standin-release");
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
        test::write_file(mc / "standin-release", "");
        if (!reply || started_us < 0) {
            std::printf("launch_start: launch failed: %s\n", reply ? "no start seen" : reply.error().c_str());
            return 1;
        }
        times.push_back(static_cast<double>(started_us.load()) / 1000.0);
        std::printf("run %d: %.1f ms from cmd_launch to the game process\n", run + 1, times.back());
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
    return median < 150.0 && ratio <= 1.5 ? 0 : 1;
}
