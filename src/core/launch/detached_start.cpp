#include "core/launch/detached_start.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/uuid.hpp"
#include "core/launch/launch_log.hpp"
#include "core/launch/start_sweep.hpp"
#include "core/launch/start_script.hpp"
#include "platform/path_text.hpp"
#include "platform/process_control.hpp"

#include <fmt/format.h>

#include <algorithm>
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
    return {platform::path_to_utf8(platform::windows_powershell_path()),
            {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File"}};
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

Result<DetachedStart> launch_detached(const std::string& java_path, const std::vector<std::string>& args) {
    const std::string id = common::random_uuid_v4();
    claim_start_files(id); // this start's files are its own; the leftovers of wrappers that are gone go
    const fs::path data = absolute_path(common::app_data_dir());
    const fs::path game = absolute_path(common::minecraft_dir());
#ifdef _WIN32
    const fs::path script = data / fmt::format("launch-minecraft-{}.ps1", id);
#else
    const fs::path script = data / fmt::format("launch-minecraft-{}.sh", id);
#endif
    const fs::path arg_file = data / fmt::format("minecraft-launch-{}.args", id);
    const fs::path pid_file = data / fmt::format("minecraft-launch-{}.pid", id);
    const fs::path error_log = data / fmt::format("minecraft-launcher-script-error-{}.log", id);
    const fs::path outputs = absolute_path(game_output_dir());
    const fs::path output_log = outputs / fmt::format("game-output-{}.log", id);
    const fs::path error_output_log = outputs / fmt::format("game-output-{}.err.log", id);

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
    if (auto w = write_start_file(arg_file, argument_file_text(args)); !w) return fail(w.error());
    using platform::path_to_utf8;
    StartScriptPaths paths{java_path,              path_to_utf8(arg_file), path_to_utf8(game),
                           path_to_utf8(pid_file), path_to_utf8(data),     path_to_utf8(error_log),
                           path_to_utf8(script),   path_to_utf8(output_log), path_to_utf8(error_output_log)};
#ifdef _WIN32
    const std::string script_text = powershell_start_script(paths);
#else
    const std::string script_text = posix_start_script(paths);
#endif
    if (auto w = write_start_file(script, script_text); !w) {
        remove_quietly(arg_file);
        return fail(w.error());
    }
    remove_quietly(pid_file);
    remove_quietly(error_log);

    ScriptInterpreter shell = interpreter();
    shell.args.push_back(platform::path_to_utf8(script));
    // The POSIX wrapper puts its work in the background and ends: nothing need come between.
#ifdef _WIN32
    auto started = platform::spawn_detached(shell.program, shell.args);
#else
    auto started = platform::spawn_self_detaching(shell.program, shell.args);
#endif
    if (!started) {
        remove_quietly(arg_file);
        remove_quietly(script);
        return fail(fmt::format("Could not start Minecraft launcher script: {}", started.error()));
    }

    // A start that fails from here on leaves none of its own files: the argument file holds the
    // access token, and the script, the pid file and the error log (whose text the failure carries)
    // would only gather in the data folder. A wrapper still at work then finds no argument file,
    // so no game comes up after the launch has been reported failed. The game's output log stays
    // for the diagnosis, among the kept ones.
    const auto failed = [&](std::string message) -> Result<DetachedStart> {
        for (const fs::path* own : {&arg_file, &script, &pid_file, &error_log}) remove_quietly(*own);
        return fail(std::move(message));
    };

    // The wrapper writes its pid file (or renames its error log into place) in the data folder; a
    // watch on that folder wakes this wait the moment either is there, within the same two seconds
    // the wait has always allowed. Without a watch, a short poll does the same.
    FolderWatch watch(data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (auto pid = written_pid(pid_file)) {
            // Taken: the wrapper of a game that has already ended waits for this before it goes.
            remove_quietly(pid_file);
            append_launch_log(fmt::format("Minecraft detached PID: {}", *pid));
            append_launch_log(fmt::format("Minecraft working directory: {}", game.string()));
            append_launch_log(fmt::format("Minecraft argument file: {}", arg_file.string()));
            append_launch_log(fmt::format("Minecraft output log: {}", platform::path_to_utf8(output_log)));
            return DetachedStart{*pid, arg_file, output_log, error_output_log, script};
        }
        if (fs::exists(error_log, ec)) {
            auto log = common::read_file(error_log);
            return failed(fmt::format("Minecraft launcher script failed: {}", log ? *log : std::string()));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        watch.wait(std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
            std::chrono::milliseconds(50)));
    }
    return failed("Minecraft started but no process id was written");
}

void discard_argument_file(const DetachedStart& start) { remove_quietly(start.argument_file); }

void set_script_interpreter_for_tests(std::optional<ScriptInterpreter> interpreter) {
    std::lock_guard lock(g_interpreter_mutex);
    g_interpreter_override = std::move(interpreter);
}

} // namespace tolvex::launch
