/*
 * Runs one command through popen's shell, reads its output to the end, then turns the wait status
 * into a single number.
 */
#include "support/run_command.hpp"

#include <cstdio>
#include <sys/wait.h>

namespace tolvex::test {

CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) result.out.append(buf, n);
    // pclose waits for the command to end; a raw status that tells of signal 9 becomes 137.
    int raw = pclose(pipe);
    if (raw == -1) result.status = -1;
    else if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw)) result.status = 128 + WTERMSIG(raw);
    return result;
}

CommandOutput run_linux_command(const std::string& command) { return run_command(command); }

std::string command_path(const std::filesystem::path& path) { return path.string(); }

} // namespace tolvex::test
