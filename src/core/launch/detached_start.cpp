#include "core/launch/detached_start.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/uuid.hpp"
#include "core/launch/launch_log.hpp"
#include "core/launch/start_sweep.hpp"
#include "core/launch/start_script.hpp"
#include "core/launch/status.hpp"
#include "core/common/utf8.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/process_control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#ifndef _WIN32
#include <poll.h>
#include <sys/inotify.h>
#endif
#include <thread>
#include <unistd.h>

#ifdef _WIN32
#include "platform/platform.hpp"

#include <windows.h>
#endif

namespace tolvex::launch {
namespace fs = std::filesystem;
namespace {

// The system's interpreter of the start script: PowerShell from the system folder on Windows (the
// arguments are the start's), /bin/sh elsewhere.
ScriptInterpreter system_interpreter() {
#ifdef _WIN32
    return {platform::path_to_utf8(platform::windows_powershell_path()), {}};
#else
    return {"/bin/sh", {}};
#endif
}

std::mutex g_interpreter_mutex;
std::optional<ScriptInterpreter> g_interpreter_override;

ScriptInterpreter interpreter() {
    std::lock_guard lock(g_interpreter_mutex);
    return g_interpreter_override ? *g_interpreter_override : system_interpreter();
}

// How long a start waits for the wrapper's answer while the wrapper is at work.
std::atomic<std::chrono::milliseconds> g_answer_wait{std::chrono::seconds(60)};

#ifdef _WIN32
// The length in UTF-16 units of the command line "program text" with its final zero, as
// CreateProcessW counts it.
std::size_t command_line_length(const std::string& program, const std::string& text) {
    std::size_t units = 0;
    const std::string line = platform::quote_windows_argument(std::string_view(program)) + " " + text;
    for (std::size_t i = 0; i < line.size();) units += common::next_code_point(line, i) >= 0x10000 ? 2 : 1;
    return units + 1;
}
#endif

// Waits (a few seconds at most) until the wrapper has ended, so that its files can go.
template <class Watch>
void wait_for_end(const platform::DetachedProcess& wrapper, Watch& watch) {
    const auto most = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (platform::detached_process_alive(wrapper) && std::chrono::steady_clock::now() < most)
        watch.wait(std::chrono::milliseconds(20));
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The path made absolute from the launcher's working folder. The wrapper changes into the game
// folder before it uses the other paths, so a relative one would name another file there.
fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::absolute(p, ec);
    return ec ? p : out;
}

// Writes one of a start's own files, owner-only, under its fresh name (made here; an existing file
// fails). Neither a temporary name nor a flush is needed: no reader knows the name before the
// wrapper is started, and after a crash of the machine the file would be worth nothing, as the game
// it was made for has gone with it. Each flush cost the start several milliseconds.
Status write_start_file(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(common::os_error_text(std::error_code(errno, std::generic_category())));
    Status written = common::write_all(fd, bytes);
    if (::close(fd) != 0 && written) written = fail(common::os_error_text(std::error_code(errno, std::generic_category())));
    if (!written) ::unlink(path.c_str());
    return written;
}

// The pid the wrapper has written, once it is there whole. The POSIX wrapper writes the line in one
// write, without a rename: only a text that has reached its line end is taken.
std::optional<std::uint32_t> written_pid(const fs::path& pid_file) {
    auto text = common::read_file(pid_file);
    if (!text) return std::nullopt;
#ifndef _WIN32
    if (!text->ends_with('\n')) return std::nullopt;
#endif
    return parse_pid_text(*text);
}

#ifdef _WIN32
// Without inotify the waiter looks again every 5 ms.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path&) {}
    void wait(std::chrono::milliseconds most) { std::this_thread::sleep_for(std::min(most, std::chrono::milliseconds(5))); }
};
#else
// Wakes a waiter when a file in one folder is renamed into place or finished writing.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Returns after an event or `most`, whichever comes first (5 ms steps without a watch).
    void wait(std::chrono::milliseconds most) {
        if (m_fd < 0) {
            std::this_thread::sleep_for(std::min(most, std::chrono::milliseconds(5)));
            return;
        }
        pollfd p{.fd = m_fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, static_cast<int>(most.count())) > 0) {
            alignas(inotify_event) char buf[4096];
            while (::read(m_fd, buf, sizeof buf) > 0) {
            }
        }
    }

private:
    int m_fd = -1;
};

#endif

} // namespace

fs::path game_output_dir() { return common::app_data_dir() / "logs"; }

void prune_game_output_logs(const fs::path& folder, std::size_t keep) {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> logs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::path_to_utf8(it->path().filename());
        std::error_code entry_ec;
        if (!name.starts_with("game-output-") || !name.ends_with(".log") || !it->is_regular_file(entry_ec)) continue;
        auto time = it->last_write_time(entry_ec);
        if (!entry_ec) logs.push_back({it->path(), time});
    }
    if (logs.size() <= keep) return;
    std::sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
    for (std::size_t i = keep; i < logs.size(); ++i) remove_quietly(logs[i].path);
}

std::string game_output_tail(const fs::path& path, std::size_t max_lines, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    const std::streamoff from = size > static_cast<std::streamoff>(max_bytes) ? size - static_cast<std::streamoff>(max_bytes) : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    if (from > 0) {
        auto nl = text.find('\n');
        text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::size_t start = text.size();
    for (std::size_t lines = 0; start > 0; --start)
        if (text[start - 1] == '\n' && ++lines == max_lines) break;
    return text.substr(start);
}

std::optional<std::uint32_t> parse_pid_text(std::string_view text) {
    auto b = text.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return std::nullopt;
    auto e = text.find_last_not_of(" \t\r\n\f\v");
    text = text.substr(b, e - b + 1);
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

Result<DetachedStart> launch_detached(const std::string& java_path, const std::vector<std::string>& args,
                                      std::uint32_t java_major) {
    using platform::path_to_utf8;
    const std::string id = common::random_uuid_v4();
    claim_start_files(id); // this start's files are its own; the leftovers of wrappers that are gone go
    const fs::path data = absolute_path(common::app_data_dir());
    const fs::path game = absolute_path(common::minecraft_dir());
    const fs::path arg_file = data / fmt::format("minecraft-launch-{}.args", id);
    const fs::path pid_file = data / fmt::format("minecraft-launch-{}.pid", id);
    const fs::path error_log = data / fmt::format("minecraft-launcher-script-error-{}.log", id);
    const fs::path outputs = absolute_path(game_output_dir());
    const fs::path output_log = outputs / fmt::format("game-output-{}.log", id);
    const fs::path error_output_log = outputs / fmt::format("game-output-{}.err.log", id);
#ifdef _WIN32
    // PowerShell is given the script as a command: there is no script file.
    const fs::path script;
#else
    const fs::path script = data / fmt::format("launch-minecraft-{}.sh", id);
#endif

    // What this Java reads, and how: an argument file or its command line, in the system's code
    // page on Windows, where every path it is handed must be one that code page can spell. A launch
    // that cannot be spelt so fails here, before anything is written.
    const platform::JavaArgumentForm form = platform::java_argument_form(java_major);
    auto java_args = platform::java_readable_arguments(form, args, data, game);
    if (!java_args) return fail(java_args.error());
    auto java_program = platform::java_readable_path(form, platform::path_from_utf8(java_path));
    if (!java_program) return fail(java_program.error());
    std::string arguments_text = java_arguments_text(form, *java_args);
    if (form.argument_file && form.text == platform::JavaText::SystemCodePage) {
        auto encoded = platform::code_page_text(arguments_text);
        if (!encoded) return fail("Java's argument file cannot be written in the system's code page");
        arguments_text = std::move(*encoded);
    }
#ifdef _WIN32
    if (!form.argument_file) {
        const std::size_t length = command_line_length(*java_program, arguments_text);
        if (length > WindowsCommandLineMax)
            return fail(fmt::format("Java's command line would be {} characters long, more than Windows allows ({})",
                                    length, WindowsCommandLineMax));
    }
#endif

    std::error_code ec;
    fs::create_directories(game, ec);
    // The game's output may name the player and the machine's folders: the log is made owner-only
    // here, and the wrapper writes into it without changing that. Earlier launches' logs are pruned.
    fs::create_directories(outputs, ec);
    prune_game_output_logs(outputs, GameOutputKept - 1);
    (void)write_start_file(output_log, "");
#ifdef _WIN32
    (void)write_start_file(error_output_log, "");
#endif
    // The argument file carries the access token: owner-only from the first byte.
    if (auto w = write_start_file(arg_file, arguments_text); !w) return fail(w.error());
    // Java finds the file by a path its code page can spell (the file must exist for a short name).
    auto java_arg_file = platform::java_readable_path(form, arg_file, game);
    if (!java_arg_file) {
        remove_quietly(arg_file);
        return fail(java_arg_file.error());
    }
    StartScriptPaths paths{*java_program,           path_to_utf8(arg_file), path_to_utf8(game),
                           path_to_utf8(pid_file),  path_to_utf8(data),     path_to_utf8(error_log),
                           path_to_utf8(script),    path_to_utf8(output_log), path_to_utf8(error_output_log),
                           form,                    *java_arg_file};

    ScriptInterpreter shell = interpreter();
#ifdef _WIN32
    // Not "-File": an execution policy that Group Policy sets overrides "-ExecutionPolicy Bypass"
    // and refuses every script file, while a command is never subject to it.
    for (const char* a : {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                          "-EncodedCommand"})
        shell.args.emplace_back(a);
    shell.args.push_back(powershell_encoded_command(powershell_start_script(paths)));
    if (const std::size_t length = command_line_length(shell.program, windows_command_line_text(shell.args));
        length > WindowsCommandLineMax) {
        remove_quietly(arg_file);
        return fail(fmt::format("The start script would make PowerShell's command line {} characters long, more than "
                                "Windows allows ({}); the data folder's path is too long",
                                length, WindowsCommandLineMax));
    }
#else
    if (auto w = write_start_file(script, posix_start_script(paths)); !w) {
        remove_quietly(arg_file);
        return fail(w.error());
    }
    shell.args.push_back(path_to_utf8(script));
#endif
    remove_quietly(pid_file);
    remove_quietly(error_log);

    set_launch_status("launching", "Starting Java\u2026", 0.45f);
    // The POSIX wrapper puts its work in the background and ends: nothing need come between.
#ifdef _WIN32
    auto started = platform::spawn_detached(shell.program, shell.args);
#else
    auto started = platform::spawn_self_detaching(shell.program, shell.args);
#endif
    if (!started) {
        remove_quietly(arg_file);
        if (!script.empty()) remove_quietly(script);
        return fail(fmt::format("Could not start Minecraft launcher script: {}", started.error()));
    }

    // A start that fails from here on leaves none of its own files: the argument file holds the
    // access token, and the script, the pid file and the error log (whose text the failure carries)
    // would only gather in the data folder. They are removed only once the wrapper has ended (or
    // has been ended), so it never reads a file that has gone, and no game comes up after the launch
    // has been reported failed. The game's output log stays for the diagnosis, among the kept ones.
    const auto failed = [&](std::string message) -> Result<DetachedStart> {
        for (const fs::path* own : {&arg_file, &script, &pid_file, &error_log})
            if (!own->empty()) remove_quietly(*own);
        return fail(std::move(message));
    };

    // The wrapper writes its pid file (or renames its error log into place) in the data folder; a
    // watch on that folder wakes this wait the moment either is there. A cold PowerShell can take
    // many seconds before its first cmdlet runs, so the wait lasts as long as the wrapper is at work
    // (within a generous bound); a wrapper that ended without an answer ends it at once.
    FolderWatch watch(data);
    const auto deadline = std::chrono::steady_clock::now() + g_answer_wait.load();
    for (;;) {
        const bool alive = platform::detached_process_alive(*started);
        if (auto pid = written_pid(pid_file)) {
            // Taken: the wrapper of a game that has already ended waits for this before it goes.
            remove_quietly(pid_file);
            append_launch_log(fmt::format("Minecraft detached PID: {}", *pid));
            append_launch_log(fmt::format("Minecraft working directory: {}", path_to_utf8(game)));
            append_launch_log(fmt::format("Minecraft argument file: {}", path_to_utf8(arg_file)));
            append_launch_log(fmt::format("Minecraft output log: {}", path_to_utf8(output_log)));
            return DetachedStart{*pid, arg_file, output_log, error_output_log, script};
        }
        if (fs::exists(error_log, ec)) {
            // The wrapper writes the log last; it may still be removing its files.
            auto log = common::read_file(error_log);
            wait_for_end(*started, watch);
            return failed(fmt::format("Minecraft launcher script failed: {}", log ? *log : std::string()));
        }
        // Ended without an answer (the pid file and the error log were looked at after it ended).
        if (!alive) return failed("Minecraft launcher script ended without starting Java");
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        watch.wait(std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
            std::chrono::milliseconds(50)));
    }
    // Still at work after the bound: it is ended with whatever it started before its files go.
    (void)platform::end_detached_process(*started);
    wait_for_end(*started, watch);
    return failed("Minecraft started but no process id was written");
}

void discard_argument_file(const DetachedStart& start) { remove_quietly(start.argument_file); }

void set_answer_wait_for_tests(std::chrono::milliseconds wait) { g_answer_wait = wait; }

void set_script_interpreter_for_tests(std::optional<ScriptInterpreter> interpreter) {
    std::lock_guard lock(g_interpreter_mutex);
    g_interpreter_override = std::move(interpreter);
}

} // namespace tolvex::launch
