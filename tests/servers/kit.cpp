/*
 * Sets up what the server tests run against: Node scripts from the source tree, world folders with
 * a compressed level.dat, and loopback ports. The functions share no state. The package check and
 * the script run both start from node_peer_dir, and use_silent_resolver gets its port from
 * free_loopback_port.
 */
#include "kit.hpp"

#include "core/servers/nbt.hpp"
#include "support/run_command.hpp"
#include "platform/sockets.hpp"
#include "support/sandbox.hpp"

namespace tolvex::servers::test {
namespace fs = std::filesystem;

fs::path node_peer_dir() { return fs::path(TOLVEX_SOURCE_DIR) / "tests" / "servers" / "node"; }

bool node_peers_installed() {
    std::error_code ec;
    // With ec, a lookup error counts as not installed instead of throwing.
    return fs::exists(node_peer_dir() / "node_modules" / "prismarine-nbt", ec) &&
           fs::exists(node_peer_dir() / "node_modules" / "minecraft-protocol", ec);
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so close, add an escaped quote and reopen:
        // a'b becomes 'a'\''b'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

std::optional<std::string> run_nbt_peer(const std::string& args) {
    // args goes in unquoted so it can hold several words; callers quote paths themselves.
    auto r = tolvex::test::run_command("node " + shell_quote((node_peer_dir() / "nbt_peer.js").string()) + " " + args);
    if (r.status != 0) return std::nullopt;
    return r.out;
}

void write_world(const fs::path& saves, const std::string& folder, const std::string& data_tags) {
    NbtBuilder b;
    // The first end closes Data, the second the unnamed root.
    b.root().compound("Data").raw(data_tags).end().end();
    tolvex::test::write_file(saves / folder / "level.dat", gzip(b.bytes()));
}

// Through the platform's socket calls, so the Windows build's tests share it.
int free_loopback_port(bool udp) {
    int fd = platform::open_socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0, false);
    // The port stays 0, so bind picks a free one and getsockname reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    platform::close_socket(fd);
    return ntohs(a.sin_port);
}

void use_silent_resolver(tolvex::test::Sandbox& sandbox) {
    sandbox.set_env("TOLVEX_DNS_RESOLVER_ADDRESS", "127.0.0.1");
    // true asks for UDP, the usual transport of DNS queries.
    sandbox.set_env("TOLVEX_DNS_RESOLVER_PORT", std::to_string(free_loopback_port(true)));
}

} // namespace tolvex::servers::test

