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
#include <string_view>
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

// One argument of a Windows command line, quoted so that the C runtime's, CommandLineToArgvW's and
// Java's launcher's reading give it back unchanged: quotes only where needed, backslashes doubled
// only before a quote. For UTF-16 (CreateProcessW) and for UTF-8 text that a script hands on.
template <class Char>
[[nodiscard]] std::basic_string<Char> quote_windows_argument(std::basic_string_view<Char> arg) {
    bool plain = !arg.empty();
    for (Char c : arg)
        if (c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') || c == Char('"')) plain = false;
    if (plain) return std::basic_string<Char>(arg);
    std::basic_string<Char> out(1, Char('"'));
    std::size_t backslashes = 0;
    for (Char c : arg) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes count double only when a quote follows them.
        out.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled too.
    out.append(backslashes * 2, Char('\\'));
    out += Char('"');
    return out;
}

} // namespace tolvex::platform
