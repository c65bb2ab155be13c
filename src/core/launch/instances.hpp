#pragma once
// The running game instances: the process-wide list mirrored in running_instances.json, the crash
// events the front end drains, stopping games, the watcher thread that follows them, and the
// re-adoption of games an earlier launcher run started.
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/launch/status.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::launch {

// One instance that ended badly.
struct CrashEvent {
    std::string module_id;
    std::string version_id;
    std::string account_username;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> crash_report_path;
    std::string excerpt;
};
constexpr auto describe(std::type_identity<CrashEvent>) {
    return json::record<CrashEvent>("CrashEvent", json::field("module_id", &CrashEvent::module_id),
                                    json::field("version_id", &CrashEvent::version_id),
                                    json::field("account_username", &CrashEvent::account_username),
                                    json::field("exit_code", &CrashEvent::exit_code),
                                    json::field("crash_report_path", &CrashEvent::crash_report_path),
                                    json::field("excerpt", &CrashEvent::excerpt));
}

// What the launcher around the core provides to the instance code: the presence worker's messages and
// the main window's visibility and exit. The desktop shell sets them at start-up; until then (and in
// tools and debug runs) they do nothing and the window counts as absent.
struct LauncherHooks {
    std::function<void(const InstanceInfo& playing)> presence_playing;
    std::function<void()> presence_in_launcher;
    std::function<void()> presence_shutdown;
    // Visible: true/false; nothing when there is no main window (or the query failed).
    std::function<std::optional<bool>()> main_window_visible;
    std::function<void()> request_exit; // exit status 0, carried out by the GUI loop
};
// Any thread; the hooks themselves are called from the watcher thread and the blocking pool.
void set_launcher_hooks(LauncherHooks hooks);

// The process-wide list. Whoever needs it and the launch status together locks the list first.
struct RunningInstances {
    std::mutex mutex;
    std::vector<InstanceInfo> list;
};
[[nodiscard]] RunningInstances& running_instances();

// Whether the recorded instance's process still runs and is still the game that was recorded: the
// process carrying the start mark its process had when the record was taken in (by record_instance,
// or read back from beside running_instances.json by the re-adoption), which no setting of the
// system clock moves; for a record without a mark, a java/javaw process that started no later than
// `started_at`. A pid reused by a stranger is ended.
[[nodiscard]] bool instance_alive(const InstanceInfo& info);

// Replaces the liveness check (tests). Pass nothing to restore instance_alive.
void set_instance_liveness_for_tests(std::function<bool(const InstanceInfo&)> alive);

// Writes `list` as compact JSON to running_instances.json (no line break at the end), and the start
// marks of its records with the boot id to running_instances.marks.json beside it, or deletes both
// files for an empty list. Failures are ignored. Call with the list lock held.
void save_running_instances(const std::vector<InstanceInfo>& list);

// True when the list holds a record (ended games count until pruned). Any thread.
[[nodiscard]] bool has_running_instances();

// Keeps in `list` only the instances that are alive, in order, and returns the removed ones. Call
// with the list lock held.
[[nodiscard]] std::vector<InstanceInfo> reap_ended_instances(std::vector<InstanceInfo>& list);

// Prunes the list and returns the live ones. The ended ones get the shared handling (the "closed"
// line, the crash check, the exit when the window is hidden) before this returns, so their crash
// events are queued by the time a caller sees them gone. When pruning empties the list while the
// state is "running", the status becomes idle/"Minecraft closed" after the crash checks. Used by the
// status poll. Blocking (up to the exit-code file wait); any thread but the GUI thread.
[[nodiscard]] std::vector<InstanceInfo> prune_running_instances();

// Records a confirmed start: deletes a stale exit-code file of the pid, appends the record, saves the
// list and makes sure a watcher follows it. Any thread.
void record_instance(InstanceInfo info);

// Tells the presence (through the launcher hooks) that `playing` is the game now being played;
// nothing when no hook is set.
void send_presence_playing(const InstanceInfo& playing);

// All stored crash events, oldest first; the store is left empty. Any thread.
[[nodiscard]] std::vector<CrashEvent> take_crash_events();

// Stops a recorded instance: only a pid in the list whose process is still the recorded game is
// killed (with its whole process tree); its record leaves the list and its exit-code file is
// deleted. Fails with "Could not stop process {}: {}". Blocking.
[[nodiscard]] Status stop_instance(std::uint32_t pid);

// Stops the first recorded instance, or sets idle/"Minecraft is not running" when there is none.
[[nodiscard]] Status stop_first_instance();

// Starts the watcher thread unless one runs. Any thread.
void ensure_instance_watcher();

// Re-adopts the games of running_instances.json that still run; drops the rest. A record with a
// start mark beside it is the process with that mark in the same boot; one without is judged by
// the wall clock. Start-up, GUI thread.
void restore_running_instances();

// Waits until no watcher thread runs (tests). Returns false when one still runs after `limit_ms`.
[[nodiscard]] bool wait_for_watcher_idle(int limit_ms);

// The crash check of one ended instance (exposed for tests): waits up to `exit_file_wait_ms` for the
// exit-code file (the watcher's default when negative), then looks for a crash report and records a
// CrashEvent when it crashed.
void check_instance_exit(const InstanceInfo& info, int exit_file_wait_ms = -1);

// How long the watcher's crash check waits for an exit-code file: 2000 ms unless a test shortens it.
void set_exit_file_wait_ms(int ms);

// The last `limit` characters of a UTF-8 file, or nothing when it cannot be read as UTF-8.
[[nodiscard]] std::optional<std::string> read_text_tail(const std::filesystem::path& path, std::size_t limit = 4000);

// The last lines of a game output log (see game_output_tail) as UTF-8, cut to its last `limit`
// characters; nothing when the log is missing or empty.
[[nodiscard]] std::optional<std::string> game_output_excerpt(const std::filesystem::path& path, std::size_t limit = 4000);

// Empties the list and the crash events (tests; no watcher may run).
void reset_instance_state_for_tests();

// "minecraft-exit-{pid}.txt" in the data folder.
[[nodiscard]] std::filesystem::path exit_code_file(std::uint32_t pid);

} // namespace tolvex::launch
