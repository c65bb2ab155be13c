// The Linux half of the servers tests' kit (kit.hpp): a dnsmasq for SRV answers and child
// processes, on POSIX sockets and processes; kit.cpp holds the half the Windows build shares.
#include "kit.hpp"

#include "core/servers/dns.hpp"
#include "support/sandbox.hpp"
#include "support/wait_for.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has programs declare this variable themselves. Both spawns below pass it on, so the
// children run with the test's own environment.
extern char** environ;

namespace tolvex::servers::test {
namespace fs = std::filesystem;

namespace {

// Sends one SRV query to 127.0.0.1:port and reports whether any reply came within 200 ms.
bool answers(int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The socket is connected, so it takes datagrams from that address only, and a closed port
    // shows up on it as an error and not as a reply.
    auto q = build_srv_query("_minecraft._tcp.ready.test");
    ::send(fd, q->data(), q->size(), 0);
    pollfd p{fd, POLLIN, 0};
    // A refused datagram also wakes poll (as an error), so only a reply that arrives counts.
    char buf[512];
    bool ok = ::poll(&p, 1, 200) == 1 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0;
    ::close(fd);
    return ok;
}

// Tries fixed paths in order, without looking at PATH, and returns the first that may be executed.
// An empty string means none, which the constructor turns into its reason in m_why.
std::string find_dnsmasq() {
    for (const char* p : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

} // namespace

Dnsmasq::Dnsmasq(const fs::path& dir, const std::vector<std::string>& srv_hosts) {
    const std::string exe = find_dnsmasq();
    if (exe.empty()) {
        m_why = "dnsmasq is not installed";
        return;
    }
    m_port = free_loopback_port(true);
    // --keep-in-foreground stops dnsmasq from forking away, so m_pid stays the process that the
    // destructor ends. /dev/null as its configuration keeps the machine's own settings out.
    std::vector<std::string> args = {exe,
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--port=" + std::to_string(m_port),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--no-poll",
                                     "--pid-file=" + (dir / "dnsmasq.pid").string(),
                                     "--log-facility=" + (dir / "dnsmasq.log").string()};
    // Started as root it would give up its rights to the "nobody" user; as anyone else it stays.
    if (::geteuid() == 0) args.push_back("--user=nobody");
    args.push_back("--srv-host=_minecraft._tcp.ready.test,ready.test,1"); // the readiness probe's record
    for (const auto& s : srv_hosts) args.push_back("--srv-host=" + s);
    // The pointers lead into the strings of args, so args must not change between here and the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        m_why = "dnsmasq could not be started";
        return;
    }
    // Kept before the wait, so the destructor also ends a dnsmasq that never answered.
    m_pid = pid;
    m_ready = tolvex::test::wait_for([&] { return answers(m_port); }, std::chrono::seconds(10),
                                     std::chrono::milliseconds(50));
    if (!m_ready) m_why = "dnsmasq did not answer: " + tolvex::test::read_file(dir / "dnsmasq.log");
}

Dnsmasq::~Dnsmasq() {
    // kill with -1 would signal every process the user may signal, so only a real pid may get
    // here. waitpid then collects the child, so none is left behind as a zombie.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

} // namespace tolvex::servers::test

namespace tolvex::servers::test {

Child::Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends close on exec, but the copy dup2 makes at descriptor 1 does not, so stdout is
    // all the child keeps of the pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The write end was closed just above: while the test held its own copy, read would never
    // report the end of the child's output. After a failed spawn, line() finds that end at once.
    m_out = fds[0];
}

Child::~Child() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0) ::close(m_out);
}

// Returns the next line without its newline, or nothing on timeout, end of output or error. One
// read may bring several lines, so the rest waits in m_buffer: after "a\nb" the first call gives
// "a", and "b" stays until its newline arrives. The limit covers the whole call, but a line
// already buffered is returned even when it is 0.
std::optional<std::string> Child::line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string out = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return out;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0) return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
        char buf[1024];
        ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        m_buffer.append(buf, static_cast<std::size_t>(n));
    }
}

bool FileEvents::supported() { return true; }

// take() reads until the descriptor has nothing left, and that loop ends only because the
// descriptor does not block.
FileEvents::FileEvents() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileEvents::~FileEvents() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileEvents::watch(const fs::path& folder) {
    const int wd = ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_MOVED_TO);
    if (wd >= 0)
        m_folders.emplace_back(wd, folder.filename().string());
}

// Returns what happened since the last call, in the form "open logs/latest.log" for a watched
// folder named logs.
std::vector<std::string> FileEvents::take() {
    std::vector<std::string> out;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return out;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A record is a fixed header and len bytes of name, so the step to the next one
            // differs from record to record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // The folder itself, and the folders in it (listed, not read).
            if (event->len == 0 || (event->mask & IN_ISDIR))
                continue;
            std::string folder;
            for (const auto& [wd, name] : m_folders)
                if (wd == event->wd)
                    folder = name;
            out.push_back(
                fmt::format("{} {}/{}", (event->mask & IN_MOVED_TO) ? "moved" : "open", folder, event->name));
        }
    }
}

} // namespace tolvex::servers::test
