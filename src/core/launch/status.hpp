#pragma once
// The launch status that the front end polls while an install or a launch is under way, and the
// record of one running game instance.
#include "core/common/json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvex::launch {

// One running game.
struct InstanceInfo {
    std::uint32_t pid = 0;
    std::string module_id;  // the layer key of the launch, or "global"
    std::string version_id;
    std::string loader;     // "fabric", "forge", "vanilla", ...
    std::uint64_t started_at = 0; // whole seconds since 1970-01-01 UTC
    std::string account_username;
    std::string account_type; // "microsoft" or "offline"
    // The game's own output log of this start (logs/game-output-<id>.log), for the crash check of a
    // game that ended before it wrote a log of its own. Known only to the run that started the game:
    // it is neither stored in running_instances.json nor sent to the front end.
    std::filesystem::path output_log;
};
constexpr auto describe(std::type_identity<InstanceInfo>) {
    return json::record<InstanceInfo>(
        "InstanceInfo", json::field("pid", &InstanceInfo::pid), json::field("module_id", &InstanceInfo::module_id),
        json::field("version_id", &InstanceInfo::version_id), json::field("loader", &InstanceInfo::loader),
        json::field("started_at", &InstanceInfo::started_at),
        json::field("account_username", &InstanceInfo::account_username),
        json::field("account_type", &InstanceInfo::account_type));
}

// What `cmd_get_launch_status` answers. `state` is one of "idle", "downloading", "launching",
// "running", "error". `warnings` are what the last launch has to tell the user beside its state
// (a Java that may not suit the game, a heap held below the setting); the front end shows them
// while that launch's game starts and runs.
struct LaunchStatus {
    std::string state = "idle";
    std::string message;
    float progress = 0.0f;
    std::vector<InstanceInfo> instances;
    // A launch is fetching its own files and may be called off (cmd_cancel_launch): the page
    // offers Cancel. Filled by get_launch_status.
    bool cancellable = false;
    std::vector<std::string> warnings;
};
constexpr auto describe(std::type_identity<LaunchStatus>) {
    return json::record<LaunchStatus>("LaunchStatus", json::field("state", &LaunchStatus::state),
                                      json::field("message", &LaunchStatus::message),
                                      json::field("progress", &LaunchStatus::progress),
                                      json::field("instances", &LaunchStatus::instances),
                                      json::field("cancellable", &LaunchStatus::cancellable),
                                      json::field("warnings", &LaunchStatus::warnings));
}

// Replaces state, message and progress of the process-wide status. Any thread.
void set_launch_status(std::string state, std::string message, float progress);

// Adds a warning of the launch under way to the status; the status's state, message and progress
// stay. Any thread.
void add_launch_warning(std::string text);
// Drops the warnings of the launch before: a launch starts with none. Any thread.
void clear_launch_warnings();

// Called with each status as it is set (its `instances` empty), in the order the statuses are set.
using LaunchStatusObserver = std::function<void(const LaunchStatus&)>;
// Hands every status set from now on to `observer` (nothing: no one), so that a test sees each
// state however briefly it lasts, where polling could miss one. The observer runs under the
// status's lock on the setting thread: it must be quick and must not set or read the status.
// Any thread.
void observe_launch_status_for_tests(LaunchStatusObserver observer);

// A copy of state, message, progress and warnings; `instances` is always empty (the process-wide status never
// holds instances of its own). Any thread.
[[nodiscard]] LaunchStatus launch_status_snapshot();

// The value the status command answers: the snapshot with the running instances and whether a
// launch may be cancelled. Any thread; may run
// one process-liveness check per recorded instance, so not on the GUI thread.
[[nodiscard]] LaunchStatus get_launch_status();

} // namespace tolvex::launch
