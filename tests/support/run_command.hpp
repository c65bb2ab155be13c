#pragma once
// Runs a shell command for a test (an independent tool such as python3, node or xdotool) and
// captures its standard output.
#include <string>

namespace tolvex::test {

struct CommandOutput {
    // The exit status; 128 + the signal for a command killed by one; -1 when it could not start.
    int status = -1;
    std::string out;
};

[[nodiscard]] CommandOutput run_command(const std::string& command);

} // namespace tolvex::test
