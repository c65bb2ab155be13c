#pragma once
// Server addresses as the user writes them: the split into host and TCP port that every connect,
// the recent-server key and the launch's quick-play target use, and the tidying of an address
// copied out of a file or a log line. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::servers {

// The game's standard server port, used whenever an address carries no usable port.
inline constexpr std::uint16_t DefaultServerPort = 25565;

struct ServerAddress {
    std::string host; // may be empty; returned unchanged (no trimming, case kept, brackets kept)
    std::uint16_t port = DefaultServerPort;
};

// Splits at the last ':'. The text after it is a strict decimal port (one leading '+' allowed,
// leading zeros allowed, nothing else but digits, at most 65535); an empty or invalid one gives
// 25565. Without ':' the whole text is the host. Never fails.
[[nodiscard]] ServerAddress parse_server_address(std::string_view address);

// The strict port reading of parse_server_address: nothing for an invalid text.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

// Trims Unicode white space, then every leading and trailing '"', then every leading and trailing
// apostrophe, then one leading "tcp://". Never fails.
[[nodiscard]] std::string clean_server_address(std::string_view address);

} // namespace tolvex::servers
