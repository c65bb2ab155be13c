/*
 * Wraps Winsock sockets as plain int descriptors, with -1 for failure. Opening a socket also
 * starts Winsock, so open_socket has to come before the other socket calls. After a failure the
 * caller reads last_socket_error on the same thread, before another Winsock call can replace the
 * code.
 */
#include "platform/sockets.hpp"

#include "platform/windows/win_util.hpp"

#include <mutex>

namespace tolvex::platform {
namespace {

// Winsock is started once for the process and left running until it ends.
void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        (void)::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Going through unsigned int stops sign extension, which would set the upper half of a 64-bit
// SOCKET for a negative fd.
SOCKET handle(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }

} // namespace

int open_socket(int family, int type, int protocol, bool nonblocking) {
    start_winsock();
    SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    u_long on = nonblocking ? 1 : 0;
    if (nonblocking && ::ioctlsocket(s, FIONBIO, &on) != 0) {
        ::closesocket(s);
        return -1;
    }
    return static_cast<int>(s);
}

void close_socket(int fd) {
    if (fd >= 0) ::closesocket(handle(fd));
}

int last_socket_error() { return ::WSAGetLastError(); }

std::string socket_error_text(int code) { return win::error_text(static_cast<DWORD>(code)); }

bool socket_would_block(int code) { return code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAEINPROGRESS; }

int poll_socket(int fd, short events, int timeout_ms) {
    WSAPOLLFD p{handle(fd), events, 0};
    int ready = ::WSAPoll(&p, 1, timeout_ms);
    if (ready < 0) return -1;
    // An error or hang-up counts as ready though not asked for, so the caller's next read or write
    // meets it; a timeout gives 0.
    return ready > 0 && (p.revents & (events | POLLERR | POLLHUP)) ? 1 : 0;
}

void set_socket_timeout(int fd, int option, std::chrono::milliseconds limit) {
    // Winsock takes this limit as a DWORD of milliseconds, not as a timeval; 0 means no limit.
    DWORD ms = static_cast<DWORD>(limit.count());
    ::setsockopt(handle(fd), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

} // namespace tolvex::platform
