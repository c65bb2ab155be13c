/*
 * Wraps the Linux socket calls; after a failed open or poll the reason stays in errno, so
 * last_socket_error must be called before anything else changes it.
 */
#include "platform/sockets.hpp"

#include <cerrno>
#include <cstring>

namespace tolvex::platform {

int open_socket(int family, int type, int protocol, bool nonblocking) {
    return ::socket(family, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), protocol);
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

int last_socket_error() { return errno; }

std::string socket_error_text(int code) { return std::strerror(code); }

bool socket_would_block(int code) {
    return code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == EINPROGRESS;
}

int poll_socket(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    // An interrupted wait looks like a time-out, 0, so callers must be ready to poll again.
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready > 0 && (p.revents & (events | POLLERR | POLLHUP)) ? 1 : 0;
}

void set_socket_timeout(int fd, int option, std::chrono::milliseconds limit) {
    // 1500 ms becomes 1 s and 500000 us; a limit of 0 means no time limit to the kernel.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

} // namespace tolvex::platform
