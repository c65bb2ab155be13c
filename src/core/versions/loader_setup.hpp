#pragma once
// What a loader step (Fabric or Forge) hands to the launch, and the seams through which a step
// reports while it runs.
#include "core/common/json.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

struct LoaderSetup {
    std::string name;                               // "Fabric" or "Forge"
    std::string main_class;                         // started instead of the version's main class
    std::vector<std::filesystem::path> classpath;   // library files, in profile order
    std::vector<json::Value> jvm_args;              // unevaluated, as the profile lists them
    std::vector<json::Value> game_args;
};

// Where a loader step reports. The launch wires `status` to the launch status and `log` to the
// launch log; either may be empty (then nothing is reported).
struct LoaderHooks {
    std::function<void(const std::string& stage, const std::string& message, float progress)> status;
    std::function<void(std::string_view line)> log;
    // How long the Forge installer may run before it is stopped.
    std::chrono::milliseconds installer_timeout = std::chrono::minutes(10);
    // The system name library rules are checked against; empty: the platform's.
    std::string os_name;

    void set_status(const std::string& stage, const std::string& message, float progress) const {
        if (status) status(stage, message, progress);
    }
    void append_log(std::string_view line) const {
        if (log) log(line);
    }
};

// The request headers of the loader steps' metadata requests; they replace the client's own
// User-Agent.
inline constexpr std::string_view kLoaderUserAgent = "TolvexLauncher/0.1.0";

} // namespace tolvex::versions
