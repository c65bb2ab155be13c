#pragma once
// Runs a shell command for a test (an independent tool such as python3, node or xdotool) and
// captures its standard output.
#include <filesystem>
#include <string>

namespace tolvex::test {

struct CommandOutput {
    // The exit status; 128 + the signal for a command killed by one; -1 when it could not start.
    int status = -1;
    std::string out;
};

[[nodiscard]] CommandOutput run_command(const std::string& command);

// The same for a command of Linux programs that a Windows test program also runs, under wine: on
// Linux run_command itself; under wine in the Linux shell behind it (wine can start Linux
// programs), with paths in the command given by command_path. Elsewhere 127, as run_command on
// Windows answers for every command.
[[nodiscard]] CommandOutput run_linux_command(const std::string& command);

// `text` as one word of a POSIX shell command, in single quotes.
[[nodiscard]] inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A path as a command given to run_linux_command names it: the path itself on Linux; in a
// Windows test program under wine the file's Linux path.
[[nodiscard]] std::string command_path(const std::filesystem::path& path);

} // namespace tolvex::test
