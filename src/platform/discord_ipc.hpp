#pragma once
// Our own client of the local Discord client's IPC: on Linux the Unix socket "discord-ipc-N" (N 0 to
// 9) in $XDG_RUNTIME_DIR, then $TMPDIR, $TMP, $TEMP and /tmp; on Windows the named pipe of the same
// name. Each frame is the opcode and the payload length as little-endian 32-bit numbers, then that
// many bytes of JSON. The worker that uses it lives in presence.hpp.
#include "core/common/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

enum class IpcOpcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

struct IpcFrame {
    std::uint32_t opcode = 0;
    std::string payload;
};

[[nodiscard]] std::string encode_ipc_frame(IpcOpcode opcode, std::string_view payload);
// Splits one whole frame off the front of `buffer`; nothing while the frame is incomplete. Fails for
// a length above 64 KiB (no real message comes near it).
[[nodiscard]] Result<std::optional<IpcFrame>> take_ipc_frame(std::string& buffer);

// The socket paths tried, in order; on Windows the pipes \\.\pipe\discord-ipc-0 to 9.
[[nodiscard]] std::vector<std::filesystem::path> discord_ipc_candidates();

class DiscordIpcClient {
public:
    // `timeout` bounds every wait for an answer of the Discord client.
    explicit DiscordIpcClient(std::string application_id,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    ~DiscordIpcClient(); // releases the socket without sending anything
    DiscordIpcClient(const DiscordIpcClient&) = delete;
    DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

    // Opens the first socket that accepts and performs the handshake; succeeds on the READY event.
    [[nodiscard]] Status connect();
    // SET_ACTIVITY with a fresh nonce; succeeds when the answer with that nonce is not an ERROR.
    [[nodiscard]] Status set_activity(const nlohmann::json& activity);
    // SET_ACTIVITY with no activity.
    [[nodiscard]] Status clear_activity();
    // Sends the close frame and releases the socket.
    void close();
#ifdef _WIN32
    [[nodiscard]] bool connected() const { return m_pipe != nullptr; }
#else
    [[nodiscard]] bool connected() const { return m_fd >= 0; }
#endif

private:
    [[nodiscard]] Status send(IpcOpcode opcode, const std::string& payload);
    [[nodiscard]] Result<IpcFrame> receive();
    [[nodiscard]] Status command(const std::string& cmd, const nlohmann::json& args);

    // The transport, one per platform: a Unix socket or a named pipe.
    [[nodiscard]] bool open_transport(const std::filesystem::path& path);
    [[nodiscard]] Status write_bytes(const std::string& bytes);
    // Some bytes, waiting at most `limit`; fails on a time-out or a closed connection.
    [[nodiscard]] Result<std::string> read_some(std::chrono::milliseconds limit);
    void drop();

    std::string m_application_id;
    std::chrono::milliseconds m_timeout;
#ifdef _WIN32
    void* m_pipe = nullptr; // the pipe's HANDLE, opened for overlapped reads and writes
#else
    int m_fd = -1;
#endif
    std::string m_buffer;
    std::uint64_t m_nonce = 0;
};

} // namespace tolvex::platform
