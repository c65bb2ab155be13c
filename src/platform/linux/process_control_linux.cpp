#include "platform/process_control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <spawn.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern "C" char** environ;

namespace tolvex::platform {
namespace {

struct StatLine {
    char state = '?';
    std::uint32_t parent = 0;
    unsigned long long start_ticks = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22nd field) ...". The name may hold blanks
// and parentheses, so the fields are read after the last ')'.
// The files of /proc, read with plain system calls and never past `cap`: a process that ends while
// its file is read fails the read (ESRCH), which a stream reports by throwing, and a file of /proc
// can be longer than it looks (its size reads 0). `piece` gets the bytes as they come and may end
// the read early by returning false. False when the file cannot be opened or read, or passes `cap`.
bool read_proc_pieces(const std::string& path, std::size_t cap, const std::function<bool(std::string_view)>& piece) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[4096];
    std::size_t total = 0;
    bool read_ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read_ok = false;
            break;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        if (total > cap) {
            read_ok = false;
            break;
        }
        if (!piece(std::string_view(buf, static_cast<std::size_t>(n)))) break;
    }
    ::close(fd);
    return read_ok;
}

// A small file of /proc whole (stat, comm, the boot id): far under 64 KiB.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t cap = 64 << 10) {
    std::string text;
    if (!read_proc_pieces(path, cap, [&](std::string_view bytes) {
            text.append(bytes);
            return true;
        }))
        return std::nullopt;
    return text;
}

std::optional<StatLine> read_stat(std::uint32_t pid) {
    auto read = read_proc_file(fmt::format("/proc/{}/stat", pid));
    if (!read) return std::nullopt;
    const std::string& text = *read;
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    StatLine out;
    std::string field;
    rest >> out.state >> out.parent;
    // Fields 5 to 21 come before starttime.
    for (int i = 5; i <= 21 && rest; ++i) rest >> field;
    rest >> out.start_ticks;
    if (!rest) return std::nullopt;
    return out;
}

// What tests add to the boot time, as a step of the system clock would (step_wall_clock_for_tests).
std::atomic<std::int64_t> g_clock_step{0};

// The wall-clock time of the boot as the kernel reports it now: the current time less the time
// since boot, so it moves whenever the system clock is set.
std::uint64_t boot_time() {
    // A few KiB per processor; 4 MiB covers any machine.
    std::uint64_t reported = 0;
    if (auto text = read_proc_file("/proc/stat", 4 << 20)) {
        std::istringstream in(*text);
        std::string key;
        while (in >> key) {
            if (key == "btime") {
                in >> reported;
                break;
            }
            std::string skip;
            std::getline(in, skip);
        }
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(reported) + g_clock_step.load());
}

bool valid_pid(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

} // namespace

bool is_process_running(std::uint32_t pid) {
    if (!valid_pid(pid)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    auto stat = read_stat(pid);
    if (!stat) return false;
    return stat->state != 'Z' && stat->state != 'X';
}

std::optional<ProcessIdentity> process_identity(std::uint32_t pid) {
    if (!is_process_running(pid)) return std::nullopt;
    auto stat = read_stat(pid);
    if (!stat) return std::nullopt;
    ProcessIdentity id;
    auto comm = read_proc_file(fmt::format("/proc/{}/comm", pid));
    if (!comm) return std::nullopt;
    id.image = comm->substr(0, comm->find('\n'));
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) ticks = 100;
    id.started_at = boot_time() + stat->start_ticks / static_cast<unsigned long long>(ticks);
    id.start_mark = stat->start_ticks;
    id.parent = stat->parent;
    return id;
}

std::optional<std::uint64_t> process_start_mark(std::uint32_t pid) {
    if (!is_process_running(pid)) return std::nullopt;
    auto stat = read_stat(pid);
    if (!stat) return std::nullopt;
    return stat->start_ticks;
}

std::optional<bool> process_has_loaded(std::uint32_t pid, std::string_view library) {
    if (!valid_pid(pid) || library.empty()) return std::nullopt;
    // The map lists every mapped file by path, one line each; a started JVM has a few thousand lines.
    // Bytes are searched as they come, keeping the tail of each piece for a name split between two.
    std::string window;
    bool found = false;
    const bool read = read_proc_pieces(fmt::format("/proc/{}/maps", pid), 64u << 20, [&](std::string_view bytes) {
        window.append(bytes);
        if (window.find(library) != std::string::npos) {
            found = true;
            return false;
        }
        window.erase(0, window.size() - std::min(window.size(), library.size() - 1));
        return true;
    });
    if (found) return true;
    if (!read || !is_process_running(pid)) return std::nullopt;
    return false;
}

std::string boot_id() {
    auto text = read_proc_file("/proc/sys/kernel/random/boot_id");
    if (!text) return {};
    return text->substr(0, text->find('\n'));
}

void step_wall_clock_for_tests(std::int64_t seconds) { g_clock_step = seconds; }

std::vector<std::uint32_t> process_tree(std::uint32_t pid) {
    if (!is_process_running(pid)) return {};
    std::multimap<std::uint32_t, std::uint32_t> children;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            char* end = nullptr;
            unsigned long p = std::strtoul(e->d_name, &end, 10);
            if (!end || *end != '\0' || p == 0 || p > UINT32_MAX) continue;
            if (auto s = read_stat(static_cast<std::uint32_t>(p))) children.emplace(s->parent, static_cast<std::uint32_t>(p));
        }
        ::closedir(d);
    }
    std::vector<std::uint32_t> out{pid};
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto [lo, hi] = children.equal_range(out[i]);
        for (auto it = lo; it != hi; ++it) out.push_back(it->second);
    }
    return out;
}

Status kill_process_tree(std::uint32_t pid) {
    // Stop the whole tree first so that no member can start new children between the listing and
    // the kill, then kill each member.
    auto tree = process_tree(pid);
    for (auto p : tree) ::kill(static_cast<pid_t>(p), SIGSTOP);
    auto again = process_tree(pid);
    for (auto p : again)
        if (std::find(tree.begin(), tree.end(), p) == tree.end()) tree.push_back(p);
    for (auto p : tree) {
        if (::kill(static_cast<pid_t>(p), SIGKILL) != 0 && errno != ESRCH)
            return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
    }
    return ok();
}

std::optional<std::uint64_t> total_memory_mb() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    return (static_cast<std::uint64_t>(info.totalram) * info.mem_unit) >> 20;
}

void activate_game_window(std::uint32_t /*pid*/) {}

namespace {

// Starts `path` with `words` (argument 0 first) in a session of its own, with standard streams on
// /dev/null, no other descriptor of this process and default signal handling, then waits for that
// process to end.
Result<DetachedProcess> spawn_and_reap(const char* path, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of the launcher (sockets, files, pipes) reaches the game.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t child = 0;
    int rc = ::posix_spawn(&child, path, &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return DetachedProcess{.pid = static_cast<std::uint32_t>(child), .start_mark = 0};
}

} // namespace

Result<DetachedProcess> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    // /bin/sh -c 'exec ... &' would also work; a tiny intermediate sh that backgrounds the program and
    // exits keeps the quoting out of a command string: "$0" "$@" are passed as separate words. The
    // intermediate shell ends as soon as it has put the program in the background.
    std::vector<std::string> words = {"/bin/sh", "-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &", program};
    words.insert(words.end(), args.begin(), args.end());
    return spawn_and_reap("/bin/sh", std::move(words));
}

Result<DetachedProcess> spawn_self_detaching(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    return spawn_and_reap(program.c_str(), std::move(words));
}

bool detached_process_alive(const DetachedProcess& process) {
    if (process.pid == 0 || process.pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // A signal 0 to the group: delivered (or refused for rights) while any member lives.
    return ::kill(-static_cast<pid_t>(process.pid), 0) == 0 || errno == EPERM;
}

Status end_detached_process(const DetachedProcess& process) {
    if (!detached_process_alive(process)) return ok();
    if (::kill(-static_cast<pid_t>(process.pid), SIGKILL) != 0 && errno != ESRCH)
        return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
    return ok();
}

Status start_through_shell(const std::string&, const std::vector<std::string>&) {
    return fail("Windows installers cannot be started on this system");
}

} // namespace tolvex::platform
