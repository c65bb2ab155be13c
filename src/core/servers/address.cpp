/*
 * Splits a typed address into host and port, and strips the wrapping from a pasted one; unusable
 * port text falls back to the default instead of failing.
 */
#include "core/servers/address.hpp"

#include "core/servers/text.hpp"

namespace tolvex::servers {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value never exceeds 655359 and cannot wrap, however long
        // the text is.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

ServerAddress parse_server_address(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return {std::string(address), DefaultServerPort};
    auto port = parse_port(address.substr(colon + 1));
    // "host:abc" gives "host" with 25565: the bad port text is dropped, not kept in the host.
    return {std::string(address.substr(0, colon)), port.value_or(DefaultServerPort)};
}

std::string clean_server_address(std::string_view address) {
    std::string_view s = trim_space(address);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
    // Comes after the quotes, which would otherwise hide the prefix.
    if (s.starts_with("tcp://")) s.remove_prefix(6);
    return std::string(s);
}

} // namespace tolvex::servers
