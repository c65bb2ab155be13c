/*
 * Looks up the SRV record of a Minecraft host with one UDP query to the resolver named in the
 * settings. srv_lookup builds the query, sends it, waits for one datagram and hands it to
 * parse_srv_answer, which walks the records and decodes the target name of the first SRV one.
 * There is no retry, and every failure along the way gives nothing. The parsers check offsets
 * against the reply's length before reading.
 */
#include "core/servers/dns.hpp"

#include "core/common/settings.hpp"
#include "core/common/utf8.hpp"

#include <fmt/format.h>

#include "platform/sockets.hpp"

#include <vector>

namespace tolvex::servers {
namespace {

// Reads a big-endian number without a bounds check: the caller must know that at + 1 is inside b.
// The casts keep bytes from 0x80 up from being sign-extended.
std::uint16_t be16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

// Moves past one name as the question and answer sections hold it (without following pointers):
// the offset after it, or nothing when it runs off the end.
std::optional<std::size_t> skip_name(std::string_view b, std::size_t at) {
    const std::size_t n = b.size();
    while (at < n) {
        auto len = static_cast<unsigned char>(b[at]);
        if (len == 0) return at + 1;
        // A compression pointer takes two bytes and ends the name, so its target does not matter
        // for skipping.
        if (len >= 192) return at + 2 <= n ? std::optional<std::size_t>(at + 2) : std::nullopt;
        at += 1 + len;
    }
    return std::nullopt;
}

// An owned socket descriptor.
struct Socket {
    // Closed by the destructor, which lets srv_lookup return early at any step after opening it.
    int fd = -1;
    ~Socket() { platform::close_socket(fd); }
};

} // namespace

std::optional<std::string> build_srv_query(std::string_view name) {
    // The explicit length is needed because the literal holds zero bytes, at which a plain C
    // string would end.
    std::string out("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::size_t encoded = 1; // the root's zero byte
    std::size_t start = 0;
    for (;;) {
        auto dot = name.find('.', start);
        auto label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Rejects "a..b", a trailing dot and an empty host. The limit of 63 also keeps a length
        // byte from looking like a pointer, which starts at 192.
        if (label.empty() || label.size() > 63) return std::nullopt;
        // Each label costs its length byte too: "_minecraft._tcp.example.com" comes to 1 + 11 + 5
        // + 8 + 4 = 29 of the 255 bytes allowed.
        encoded += 1 + label.size();
        if (encoded > 255) return std::nullopt;
        out.push_back(static_cast<char>(label.size()));
        out.append(label);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    out.push_back('\0');
    out.append("\x00\x21\x00\x01", 4);
    return out;
}

// Follows pointers, unlike skip_name, and therefore needs the whole message, since pointer offsets
// count from its start. The root name gives an empty string.
std::optional<std::string> decode_dns_name(std::string_view b, std::size_t p) {
    const std::size_t n = b.size();
    std::vector<std::string_view> labels;
    int jumps = 0;
    for (;;) {
        if (p >= n) return std::nullopt;
        auto len = static_cast<unsigned char>(b[p]);
        if (len == 0) break;
        if (len >= 192) {
            // The jump limit ends names whose pointers form a loop.
            if (p + 1 >= n || ++jumps > DnsMaxPointerJumps) return std::nullopt;
            // The low 14 bits are the offset: 0xC0 0x0C points to 12, the first byte after the
            // header.
            std::size_t target = (static_cast<std::size_t>(len & 0x3F) << 8) | static_cast<unsigned char>(b[p + 1]);
            if (target >= n) return std::nullopt;
            p = target;
            continue;
        }
        if (p + 1 + len > n) return std::nullopt;
        auto label = b.substr(p + 1, len);
        if (!common::is_valid_utf8(label)) return std::nullopt;
        labels.push_back(label);
        p += 1 + len;
    }
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out.push_back('.');
        out.append(labels[i]);
    }
    return out;
}

std::optional<ServerAddress> parse_srv_answer(std::string_view b) {
    const std::size_t n = b.size();
    if (n <= 12) return std::nullopt;
    const std::uint16_t answers = be16(b, 6);
    if (answers == 0) return std::nullopt;
    auto at = skip_name(b, 12);
    if (!at) return std::nullopt;
    // Steps over the question's type and class, two bytes each; the query asked a single question.
    std::size_t offset = *at + 4;
    for (std::uint16_t i = 0; i < answers; ++i) {
        if (offset >= n) return std::nullopt;
        auto after = skip_name(b, offset);
        if (!after) return std::nullopt;
        offset = *after;
        // Type, class, lifetime and data length fill the 10 fixed bytes between a record's name
        // and its data.
        if (offset + 10 > n) return std::nullopt;
        const std::uint16_t type = be16(b, offset);
        const std::uint16_t data_length = be16(b, offset + 8);
        if (type == 33) {
            const std::size_t data = offset + 10;
            // Priority, weight and port take the first 6 data bytes, and the target name follows.
            // The first SRV record wins; priority and weight are not compared.
            if (offset + 16 > n) return std::nullopt;
            const std::uint16_t port = be16(b, data + 4);
            auto target = decode_dns_name(b, data + 6);
            if (!target) return std::nullopt;
            while (!target->empty() && target->back() == '.') target->pop_back();
            // A target of "." means that the service is not offered, so there is no address to
            // return.
            if (target->empty()) return std::nullopt;
            return ServerAddress{std::move(*target), port};
        }
        // Other records, such as a CNAME before the SRV one, are passed over by their length; an
        // offset past the end is caught at the top of the loop.
        offset = offset + 10 + data_length;
    }
    return std::nullopt;
}

std::optional<ServerAddress> srv_lookup(std::string_view host, std::uint16_t port, const SrvLimits& limits) {
    // An address without a port also arrives here as 25565, so a port written out as 25565 is
    // looked up as well.
    if (port != DefaultServerPort) return std::nullopt;
    auto query = build_srv_query(fmt::format("_minecraft._tcp.{}", host));
    if (!query) return std::nullopt;

    const auto& settings = common::settings();
    sockaddr_in resolver{};
    resolver.sin_family = AF_INET;
    // Checked before the narrowing cast, which would turn 65589 into 53.
    if (settings.dns_resolver_port == 0 || settings.dns_resolver_port > 65535) return std::nullopt;
    resolver.sin_port = htons(static_cast<std::uint16_t>(settings.dns_resolver_port));
    if (::inet_pton(AF_INET, settings.dns_resolver_address.c_str(), &resolver.sin_addr) != 1) return std::nullopt;

    Socket s;
    s.fd = platform::open_socket(AF_INET, SOCK_DGRAM, 0, false);
    if (s.fd < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    // Connected, so the kernel hands over only datagrams from the resolver's address and port.
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&resolver), sizeof resolver) != 0) return std::nullopt;
    platform::set_socket_timeout(s.fd, SO_SNDTIMEO, limits.send);
    if (::send(s.fd, query->data(), static_cast<int>(query->size()), MSG_NOSIGNAL) != static_cast<ssize_t>(query->size()))
        return std::nullopt;

    // Zero is a timeout and a negative result an error; both count as no record.
    if (platform::poll_socket(s.fd, POLLIN, static_cast<int>(limits.receive.count())) <= 0) return std::nullopt;
    std::string reply(DnsReceiveBuffer, '\0');
    // The socket is readable, so this receive does not wait.
    ssize_t got = ::recv(s.fd, reply.data(), static_cast<int>(reply.size()), 0);
    if (got <= 0) return std::nullopt;
    // Cuts the buffer to what arrived, so that the parser's bounds checks work on the real length
    // and not on the zero fill.
    reply.resize(static_cast<std::size_t>(got));
    return parse_srv_answer(reply);
}

} // namespace tolvex::servers
