/*
 * Runs a program to its end and returns its exit code with what it wrote to both output streams,
 * or a failure when it cannot start or overruns its time limit. run_process spawns it with two
 * pipes, drains both side by side so that neither can fill up and block the program, then waits
 * for its exit. One deadline, set just after the spawn, covers both reading and waiting.
 */
#include "platform/process.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace tolvex::platform {
namespace {

std::string os_text(int err) {
    return fmt::format("{} (os error {})", std::error_code(err, std::generic_category()).message(), err);
}

// Owns one descriptor; -1 means closed, so an early close() leaves the destructor nothing to do.
// Must not be copied, since both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

} // namespace

std::expected<ProcessOutput, ProcessFailure> run_process(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const RunOptions& options) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends from leaking into the program; the dup2 copies on 1 and 2 lack
    // the flag and survive exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(ProcessFailure{ProcessError::CannotStart, os_text(errno)});
    Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(ProcessFailure{ProcessError::CannotStart, os_text(errno)});
    Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    std::string dir = options.working_dir ? options.working_dir->string() : std::string();
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so a time-out can end whatever the program started too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored SIGPIPE would be inherited through exec, so the program gets the default action
    // back.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool has_slash = program.find('/') != std::string::npos;
    int rc = has_slash ? ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                       : ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) return std::unexpected(ProcessFailure{ProcessError::CannotStart, os_text(rc)});
    // While the parent holds a write end, read cannot report end of file and the loop below would
    // last until the deadline.
    out_write.close();
    err_write.close();

    ProcessOutput result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool timed_out = false;
    char buf[65536];
    // A process started by the program that still holds a pipe keeps this loop going, even after
    // the program itself has exited.
    while (out_read.fd >= 0 || err_read.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (out_read.fd >= 0) fds[n++] = {out_read.fd, POLLIN, 0};
        if (err_read.fd >= 0) fds[n++] = {err_read.fd, POLLIN, 0};
        // Each wait is capped at one second, which also keeps a long timeout within int; with 2500
        // ms left the waits are at most 1000, 1000 and 500.
        int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < n && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Fd& from = fds[i].fd == out_read.fd ? out_read : err_read;
            std::string& into = fds[i].fd == out_read.fd ? result.out : result.err;
            ssize_t got = ::read(from.fd, buf, sizeof buf);
            if (got > 0) into.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) from.close();
        }
    }
    int status = 0;
    if (!timed_out) {
        // Both pipes are closed; the program may still run (it closed them itself) until the deadline.
        for (;;) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (w < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                break;
            }
            ::usleep(2000);
        }
    }
    // The child leads its own group, so its pid is also the group's number and -pid reaches the
    // processes still in it.
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(
            ProcessFailure{ProcessError::TimedOut, fmt::format("timed out after {} ms", options.timeout.count())});
    }
    // Death by a signal follows the shell convention: SIGKILL, 9, gives 137.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
    return result;
}

} // namespace tolvex::platform
