#pragma once
// The server list ping: a handshake and a status request over TCP, one status response read back,
// its icon and version taken out. Everything runs under one deadline (5 s from the end of the SRV
// lookup) that covers name resolution, connect, the write, every read and the parse.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::servers {

struct ServerPingResult {
    std::optional<std::string> icon;    // the favicon exactly as the server sent it
    std::optional<std::string> version; // the display version
};

// JSON: exactly {"icon", "version"}, each a string or null.
constexpr auto describe(std::type_identity<ServerPingResult>) {
    return json::record<ServerPingResult>("ServerPingResult", json::field("icon", &ServerPingResult::icon),
                                          json::field("version", &ServerPingResult::version));
}

inline constexpr std::uint32_t MaxStatusJsonBytes = 1'048'576;
inline constexpr std::chrono::milliseconds PingDeadline{5000};

using Deadline = std::chrono::steady_clock::time_point;

// The bytes written in one write: the handshake (protocol 47, next state 1) and the status request.
[[nodiscard]] std::string build_status_request(std::string_view host, std::uint16_t port);

// The icon and version of a status JSON text; fails when it is not valid UTF-8 JSON. Nesting is
// bounded by the core's JSON reader, so hostile nesting fails instead of exhausting the stack.
[[nodiscard]] Result<ServerPingResult> read_status_json(std::string_view text);

// Pings host:port (every address the system resolver gives is tried in turn) and fails with a
// message ("VarInt too large", "Response too large", an early end, invalid JSON, "Timed out") on
// anything else. Blocks until `deadline` at the latest; any thread.
[[nodiscard]] Result<ServerPingResult> ping_server_status(std::string_view host, std::uint16_t port,
                                                          Deadline deadline);

// The SRV lookup (port 25565 only), then the ping under a deadline of `limit` that starts after the
// lookup. Nothing on any failure; never reports.
[[nodiscard]] std::optional<ServerPingResult> resolve_and_ping_server(std::string_view host, std::uint16_t port,
                                                                      std::chrono::milliseconds limit = PingDeadline);

} // namespace tolvex::servers
