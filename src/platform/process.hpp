#pragma once
// Running a helper program to its end and capturing what it prints: the Java version probes and the
// Forge installer. The program starts hidden (no console window on Windows), reads nothing (its
// standard input is empty), and has its standard output and error captured whole and concurrently,
// so a program that fills one pipe while we read the other never blocks.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::platform {

struct ProcessOutput {
    // The exit status; 128 + the signal number when a signal ended the program.
    int exit_code = 0;
    std::string out;
    std::string err;
};

enum class ProcessError { CannotStart, TimedOut };
struct ProcessFailure {
    ProcessError kind;
    std::string message; // the OS error text, or "timed out after {} ms"
};

struct RunOptions {
    // The program's working folder; the launcher's own when empty.
    std::optional<std::filesystem::path> working_dir;
    // A program still running after this long is killed (with everything it started) and the run
    // fails with TimedOut.
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
};

// Runs `program` (a path, or a bare name searched on PATH) with `args` and waits for it to end.
// Blocking: call it from a worker thread, never the GUI thread.
[[nodiscard]] std::expected<ProcessOutput, ProcessFailure> run_process(const std::string& program,
                                                                      const std::vector<std::string>& args,
                                                                      const RunOptions& options = {});

} // namespace tolvex::platform
