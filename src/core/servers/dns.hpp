#pragma once
// The game's SRV lookup ("_minecraft._tcp.{host}") with one hand-built DNS query over UDP to the
// resolver of the settings (TOLVEX_DNS_RESOLVER_ADDRESS, TOLVEX_DNS_RESOLVER_PORT). The lookup never
// fails outwardly: whatever goes wrong, the caller connects to the host and port it was given.
#include "core/servers/address.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::servers {

inline constexpr std::uint16_t SrvQueryId = 0x1234;
inline constexpr std::size_t DnsReceiveBuffer = 4096;
// Compression pointers followed for one name; the longest legal name needs far fewer, and a reply
// whose pointers loop ends here instead of holding the lookup.
inline constexpr int DnsMaxPointerJumps = 128;

// The query packet for `name`, or nothing when the name is not a sendable DNS name (an empty label,
// a label over 63 bytes, or more than 255 bytes in all): such a name sends no query.
[[nodiscard]] std::optional<std::string> build_srv_query(std::string_view name);

// The first SRV record of the answer section as (target without trailing dots, port), or nothing.
// Every offset is bounds-checked against the bytes received.
[[nodiscard]] std::optional<ServerAddress> parse_srv_answer(std::string_view reply);

// The name at `start` with its compression pointers followed (labels joined with '.'), or nothing
// when it runs off the reply, a label is not UTF-8, or it needs more than DnsMaxPointerJumps.
[[nodiscard]] std::optional<std::string> decode_dns_name(std::string_view reply, std::size_t start);

// Time limits of one exchange (tests shorten them).
struct SrvLimits {
    std::chrono::milliseconds send{2000};
    std::chrono::milliseconds receive{2000};
};

// Looks up "_minecraft._tcp.{host}" when `port` is 25565 and answers the SRV target, or nothing (any
// other port, no record, or any failure). Blocks for at most the two limits; any thread.
[[nodiscard]] std::optional<ServerAddress> srv_lookup(std::string_view host, std::uint16_t port,
                                                      const SrvLimits& limits = {});

} // namespace tolvex::servers
