/*
 * Lets one instance per user and identifier run, and passes later starts on to it. acquire takes a
 * file lock: the winner gets a guard that listens on a Unix socket beside the lock file, while the
 * loser sends its arguments and working folder to that socket and gets an empty optional. The
 * winner reads one such message per accept_one call. The lock comes before the socket, because
 * only its holder may remove or create the socket file.
 */
#include "platform/single_instance.hpp"
#include "platform/single_instance_message.hpp"
#include "platform/platform.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tolvex::platform {

namespace {

bool fill_addr(sockaddr_un& addr, const std::filesystem::path& path) {
    const std::string p = path.string();
    // sun_path needs room for the terminating zero: with its 108 bytes on Linux, a path of 107
    // fits and one of 108 is refused rather than cut.
    if (p.size() >= sizeof(addr.sun_path)) return false;
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a vanished reader into an error return; SIGPIPE would by default end
        // the process.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Hands the second start over; the first instance may still be creating its socket, so retry briefly.
void hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
    sockaddr_un addr{};
    if (!fill_addr(addr, socket_path)) return;
    const std::string message = encode_second_start(args, cwd);
    // 40 tries 50 ms apart, about two seconds; after that the start is dropped without telling the
    // caller.
    for (int attempt = 0; attempt < 40; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            (void)send_all(fd, message);
            ::close(fd);
            return;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

std::filesystem::path SingleInstance::runtime_folder() {
    if (auto xdg = platform::xdg_folder("XDG_RUNTIME_DIR")) return *xdg;
    return std::filesystem::temp_directory_path() / fmt::format("tolvex-{}", ::getuid());
}

SingleInstance::~SingleInstance() {
    // The socket file goes before the lock: with the lock released first, a new instance could
    // bind its own socket and then lose it to this remove.
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        std::error_code ec;
        std::filesystem::remove(m_socket_path, ec);
    }
    if (m_lock_fd >= 0) ::close(m_lock_fd); // releases the lock
}

Result<std::optional<std::unique_ptr<SingleInstance>>> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd) {
    const auto folder = runtime_folder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
    // A shared /tmp folder must be ours alone, or another user could take the lock or the socket.
    struct stat st{};
    // lstat does not follow a symbolic link, so a link under this name is refused even if it leads
    // to a folder of this user.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail(fmt::format("{} is not a private folder of this user", folder.string()));

    const auto lock_path = folder / (identifier + ".lock");
    const auto socket_path = folder / (identifier + ".sock");
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return fail(fmt::format("cannot open {}: {}", lock_path.string(), std::strerror(errno)));
    // The kernel drops the lock when the descriptor closes, even after a crash, so a lock file
    // left behind does not block the next start.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        if (errno != EWOULDBLOCK) return fail(fmt::format("cannot lock {}: {}", lock_path.string(), std::strerror(errno)));
        hand_over(socket_path, args, cwd);
        return std::optional<std::unique_ptr<SingleInstance>>{};
    }

    std::unique_ptr<SingleInstance> guard(new SingleInstance());
    // From here the guard owns the lock, so each failed return below releases it.
    guard->m_lock_fd = lock_fd;
    guard->m_socket_path = socket_path;
    sockaddr_un addr{};
    if (!fill_addr(addr, socket_path)) return fail("single-instance socket path too long");
    std::error_code ec;
    std::filesystem::remove(socket_path, ec); // left by an instance that did not end cleanly
    // Non-blocking, so accept_one returns nothing at once when no start is waiting.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
        std::string why = std::strerror(errno);
        ::close(fd);
        return fail(fmt::format("cannot listen on {}: {}", socket_path.string(), why));
    }
    guard->m_listen_fd = fd;
    return std::optional<std::unique_ptr<SingleInstance>>{std::move(guard)};
}

std::optional<SecondStart> SingleInstance::accept_one() {
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    // One two-second budget for the whole message, so a slow sender cannot hold the caller longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (data.find('\n') == std::string::npos && data.size() < 256 * 1024) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Also reached on a time-out, an early close or the size limit, so the decoder may get an
    // incomplete message.
    return decode_second_start(data);
}

} // namespace tolvex::platform
