#pragma once
// Starting the game as a process of its own: the launcher writes the Java argument file and a start
// wrapper for each start, runs the wrapper detached, and waits briefly for the game's pid.
#include "core/common/result.hpp"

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
};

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
