#pragma once
// Starting the game as a process of its own: the launcher writes the Java argument file and a start
// wrapper for each start, runs the wrapper detached, and waits briefly for the game's pid.
#include "core/common/result.hpp"

#include <chrono>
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

// Starts `java_path` with `args`, in the game folder, detached from the launcher, in the form a Java
// of `java_major` reads (platform::java_argument_form): "@argfile" for Java 9 and later, the
// arguments on its command line for older ones; on Windows in the system's code page, every path in
// a form it can spell. Blocks while the wrapper is at work, until it answers (at most a minute);
// run it on the blocking pool. The launch status says "Starting Java…" meanwhile. Fails with the
// text of java_readable_arguments (a folder Java cannot be given), the OS error text (files),
// "Could not start Minecraft launcher script: {}", "Minecraft launcher script failed: {}",
// "Minecraft launcher script ended without starting Java" or, after the minute,
// "Minecraft started but no process id was written".
[[nodiscard]] Result<DetachedStart> launch_detached(const std::string& java_path, const std::vector<std::string>& args,
                                                    std::uint32_t java_major);

// The program that runs the start script, and its first arguments. The system's is PowerShell on
// Windows, to which the start adds "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle
// Hidden -EncodedCommand" and the script; /bin/sh here, given the script's path.
struct ScriptInterpreter {
    std::string program;
    std::vector<std::string> args;
};

// Replaces the bound on the wait for the wrapper's answer (tests); a minute by default.
void set_answer_wait_for_tests(std::chrono::milliseconds wait);
// Replaces the interpreter for the following starts (tests: a stand-in where PowerShell cannot
// run); nothing restores the system's. Any thread.
void set_script_interpreter_for_tests(std::optional<ScriptInterpreter> interpreter);

// Deletes the argument file of a confirmed start; a failure is ignored. Any thread.
void discard_argument_file(const DetachedStart& start);

// Reads a pid file's text: white space trimmed, one optional '+', digits only, at most 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_pid_text(std::string_view text);

} // namespace tolvex::launch
