// The Discord IPC transport on Linux: a Unix stream socket, with poll() bounding every wait.
#include "platform/discord_ipc.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolvex::platform {

// Can be called repeatedly: with m_fd back at -1, a second call cannot close a descriptor number
// the system has since given to something else.
void DiscordIpcClient::drop() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

bool DiscordIpcClient::open_transport(const std::filesystem::path& path) {
    const std::string p = path.string();
    sockaddr_un addr{};
    // The copy below includes the terminating NUL, so a path that exactly fills sun_path is
    // refused too.
    if (p.size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // m_fd is set only once connected; on failure it keeps its value and the new socket is closed
    // here.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
        m_fd = fd;
        return true;
    }
    ::close(fd);
    return false;
}

Status DiscordIpcClient::write_bytes(const std::string& frame) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // send() may take only part: after 10 of 25 bytes, the next pass sends 15 from offset 10.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a process-ending
        // SIGPIPE.
        ssize_t n = ::send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("Discord IPC write failed: {}", std::strerror(errno)));
        }
        sent += static_cast<std::size_t>(n);
    }
    return ok();
}

Result<std::string> DiscordIpcClient::read_some(std::chrono::milliseconds limit) {
    // Fixed once, so interrupted waits don't extend the limit: of 500 ms, a signal after 200
    // leaves at most 300.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll() wait forever.
        if (left.count() <= 0) return fail("Discord IPC answer timed out");
        pollfd pfd{m_fd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return fail("Discord IPC answer timed out");
        char chunk[4096];
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("Discord IPC connection closed");
        // Whatever has arrived, up to 4096 bytes; a stream keeps no frame boundaries.
        return std::string(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace tolvex::platform
