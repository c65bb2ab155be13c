#pragma once
// Starting the game as a process of its own: the launcher writes the Java argument file and a start
// wrapper for each start, runs the wrapper detached, and waits briefly for the game's pid.
#include "core/common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace tolvex::launch {

struct DetachedStart {
    std::uint32_t pid = 0;
    // The argument file holds the access token; the caller deletes it with discard_argument_file as
    // soon as the start is confirmed (the wrapper also removes it when the game ends).
    std::filesystem::path argument_file;
    // The game's own output (see StartScriptPaths); the error file exists on Windows only.
    std::filesystem::path output_log;
    std::filesystem::path error_output_log;
    // The start script, which the wrapper removes last, once the game's output is complete.
    std::filesystem::path script;
};

// The folder of the per-launch game output logs: "logs" in the data folder.
[[nodiscard]] std::filesystem::path game_output_dir();

// How many game output logs (of earlier launches) stay when a new one starts.
inline constexpr std::size_t GameOutputKept = 10;

// Removes the oldest "game-output-*.log" files of `folder` (by modification time) until at most
// `keep` are left; failures are passed over. Any thread.
void prune_game_output_logs(const std::filesystem::path& folder, std::size_t keep);

// The last `max_lines` lines of a game output log, read from at most its last `max_bytes` bytes
// (the file grows while the game runs; a partial first line is dropped). Empty when unreadable.
[[nodiscard]] std::string game_output_tail(const std::filesystem::path& path, std::size_t max_lines = 40,
                                           std::size_t max_bytes = 64u << 10);

// Starts `java_path` with "@argfile" listing `args`, in the game folder, detached from the launcher.
// Blocks for up to about two seconds; run it on the blocking pool. Fails with the OS error text
// (files), "Could not start Minecraft launcher script: {}", "Minecraft launcher script failed: {}"
// or "Minecraft started but no process id was written".
[[nodiscard]] Result<DetachedStart> launch_detached(const std::string& java_path, const std::vector<std::string>& args);

// The program that runs the start script, and its arguments before the script's path. The system's
// is PowerShell with "-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File" on Windows and
// /bin/sh here.
struct ScriptInterpreter {
    std::string program;
    std::vector<std::string> args;
};
// Replaces the interpreter for the following starts (tests: a stand-in where PowerShell cannot
// run); nothing restores the system's. Any thread.
void set_script_interpreter_for_tests(std::optional<ScriptInterpreter> interpreter);

// Deletes the argument file of a confirmed start; a failure is ignored. Any thread.
void discard_argument_file(const DetachedStart& start);

// Reads a pid file's text: white space trimmed, one optional '+', digits only, at most 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_pid_text(std::string_view text);

} // namespace tolvex::launch
