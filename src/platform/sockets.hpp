#pragma once
// The few socket calls the quick-join ping and the SRV lookup make, the same on Linux and Windows:
// BSD sockets there, Winsock here (started once per process). A socket is kept in an int on both,
// as Winsock's handles fit in 32 bits; -1 is none.
#include <chrono>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace tolvex::platform {

// A new socket, non-blocking when asked, not inherited by child processes; -1 on failure (the
// reason in last_socket_error()). Any thread.
[[nodiscard]] int open_socket(int family, int type, int protocol, bool nonblocking);
void close_socket(int fd);

// The last socket call's error code on this thread, and its text.
[[nodiscard]] int last_socket_error();
[[nodiscard]] std::string socket_error_text(int code);
// True for the codes that mean "try again later" (would block, interrupted, connect under way).
[[nodiscard]] bool socket_would_block(int code);

// Waits until the socket is readable (or writable) or `timeout_ms` passed: 1 ready, 0 timed out,
// -1 failed. `events` is POLLIN or POLLOUT.
[[nodiscard]] int poll_socket(int fd, short events, int timeout_ms);

// Send and receive time limits on a blocking socket.
void set_socket_timeout(int fd, int option, std::chrono::milliseconds limit);

} // namespace tolvex::platform
