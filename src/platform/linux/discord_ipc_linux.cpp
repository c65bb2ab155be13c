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

DiscordIpcClient::DiscordIpcClient(std::string application_id, std::chrono::milliseconds timeout)
    : m_application_id(std::move(application_id)), m_timeout(timeout) {}

DiscordIpcClient::~DiscordIpcClient() { drop(); }

void DiscordIpcClient::drop() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

Status DiscordIpcClient::connect() {
    drop();
    for (const auto& path : discord_ipc_candidates()) {
        const std::string p = path.string();
        sockaddr_un addr{};
        if (p.size() >= sizeof(addr.sun_path)) continue;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            m_fd = fd;
            break;
        }
        ::close(fd);
    }
    if (m_fd < 0) return fail("no Discord client is listening");
    nlohmann::json hello = {{"v", 1}, {"client_id", m_application_id}};
    if (auto s = send(IpcOpcode::Handshake, hello.dump()); !s) {
        drop();
        return s;
    }
    for (;;) {
        auto frame = receive();
        if (!frame) {
            drop();
            return fail(frame.error());
        }
        if (frame->opcode == static_cast<std::uint32_t>(IpcOpcode::Close)) {
            drop();
            return fail("Discord closed the connection during the handshake");
        }
        if (frame->opcode != static_cast<std::uint32_t>(IpcOpcode::Frame)) continue;
        auto msg = nlohmann::json::parse(frame->payload, nullptr, false);
        if (msg.is_object() && msg.value("evt", "") == "READY") return ok();
    }
}

Status DiscordIpcClient::set_activity(const nlohmann::json& activity) {
    if (m_fd < 0) return fail("not connected");
    return command("SET_ACTIVITY", {{"pid", static_cast<int>(::getpid())}, {"activity", activity}});
}

Status DiscordIpcClient::clear_activity() {
    if (m_fd < 0) return fail("not connected");
    return command("SET_ACTIVITY", {{"pid", static_cast<int>(::getpid())}, {"activity", nullptr}});
}

void DiscordIpcClient::close() {
    if (m_fd >= 0) (void)send(IpcOpcode::Close, "{}");
    drop();
}

Status DiscordIpcClient::send(IpcOpcode opcode, const std::string& payload) {
    if (m_fd < 0) return fail("not connected");
    const std::string frame = encode_ipc_frame(opcode, payload);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = ::send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("Discord IPC write failed: {}", std::strerror(errno)));
        }
        sent += static_cast<std::size_t>(n);
    }
    return ok();
}

Result<IpcFrame> DiscordIpcClient::receive() {
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (;;) {
        auto taken = take_ipc_frame(m_buffer);
        if (!taken) return fail(taken.error());
        if (*taken) {
            IpcFrame f = std::move(**taken);
            if (f.opcode == static_cast<std::uint32_t>(IpcOpcode::Ping)) {
                if (auto s = send(IpcOpcode::Pong, f.payload); !s) return fail(s.error());
                continue;
            }
            if (f.opcode == static_cast<std::uint32_t>(IpcOpcode::Close)) return fail("Discord closed the connection");
            return f;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("Discord IPC answer timed out");
        pollfd pfd{m_fd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return fail("Discord IPC answer timed out");
        char chunk[4096];
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("Discord IPC connection closed");
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace tolvex::platform
