// The server list ping: the exact request bytes, the reading of status JSON, hostile servers from
// an in-process fake (oversized, endless VarInts, silence, a drip), a real server from
// minecraft-protocol that must accept our client, and the SRV road through a real resolver.
#include "core/servers/ping.hpp"

#include "kit.hpp"
#include "support/sandbox.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvex::servers {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The do-while emits one byte even for zero, so an empty payload still gets a length. Seven bits
// go out per byte, lowest first, with the top bit set while more follow: 207 gives 0x4F with the
// top bit, 0xCF, and leaves 1 for the second byte, 0x01.
std::string varint(std::uint32_t v) {
    std::string out;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
    return out;
}

// A status response frame around `json`.
std::string frame(const std::string& json, char packet_id = '\x00') {
    // The string has its own length prefix, and the outer length counts the id, that prefix and
    // the JSON. For "{nope" the prefix is 5 and the outer length 1 + 1 + 5 = 7.
    std::string inner = std::string(1, packet_id) + varint(static_cast<std::uint32_t>(json.size())) + json;
    return varint(static_cast<std::uint32_t>(inner.size())) + inner;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A client that rejects a reply may close while bytes are still going out. MSG_NOSIGNAL
        // turns the SIGPIPE that would end the test process into an error return, and the loop
        // then gives up quietly. A short write continues with the remaining bytes.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// An in-process status server on 127.0.0.1: for each connection it reads the request, records it,
// and runs the script with the socket.
class FakeStatusServer {
public:
    using Script = std::function<void(int fd, std::stop_token stop)>;
    // Socket setup runs on the caller's thread, so a client may connect as soon as the constructor
    // returns; the listen backlog holds it until the server thread accepts.
    explicit FakeStatusServer(Script script) : m_script(std::move(script)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        // The zeroed address asked bind for port 0, which lets the kernel pick a free port. It has
        // to be read back here before port() can tell a client where to connect.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The join waits for a running script, so a script that blocks must watch its stop token. The
    // listening socket is closed last because the thread polls it until it ends.
    ~FakeStatusServer() {
        m_thread.request_stop();
        m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(m_port); }
    // Each connection overwrites the stored request, so this is the latest one. It returns a copy
    // under the lock, as the server thread may be writing.
    std::string request() const {
        std::lock_guard l(m_mutex);
        return m_request;
    }

private:
    // Connections are handled one at a time. The 50 ms poll, rather than a blocking accept, is
    // what lets the loop notice a stop request when no client comes.
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            std::string got;
            char buf[1024];
            // The request is short; read what arrives within a moment.
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 200) != 1) break;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                // The status request, length 1 and id 0, ends what the client sends before it
                // waits for an answer. Recognising it avoids the 200 ms of silence that would
                // otherwise end the read. The explicit size 2 keeps the NUL in the comparison
                // string.
                if (got.size() >= 2 && got.ends_with(std::string("\x01\x00", 2))) break;
            }
            {
                // Stored before the script answers, so a test that has its ping result already
                // finds the request here. The scope drops the lock before the script runs, or
                // request() would block for as long as a silent script holds the connection.
                std::lock_guard l(m_mutex);
                m_request = got;
            }
            m_script(c, stop);
            ::close(c);
        }
    }

    Script m_script;
    int m_fd = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::string m_request;
    std::jthread m_thread;
};

Result<ServerPingResult> ping(const FakeStatusServer& s, std::chrono::milliseconds limit = 5000ms) {
    return ping_server_status("127.0.0.1", s.port(), Clock::now() + limit);
}

TEST(PingFrames, RequestBytes) {
    // The handshake length 7 covers id 0, protocol 0x2F (47), host length 1, "a", the port as
    // big-endian 0x63DD (25565) and next state 1. The separate two-byte status request follows
    // directly.
    EXPECT_EQ(build_status_request("a", 25565), std::string("\x07\x00\x2F\x01\x61\x63\xDD\x01\x01\x00", 10));
    std::string long_host(200, 'h');
    auto bytes = build_status_request(long_host, 1);
    // 207 is 1 for the id, 1 for the protocol, 2 for the host length, 200 for the host, 2 for the
    // port and 1 for the next state.
    EXPECT_EQ(bytes.substr(0, 5), std::string("\xCF\x01\x00\x2F\xC8", 5)); // 207 and 200 as two-byte VarInts
}

TEST(PingJson, Fields) {
    struct Case {
        const char* json;
        std::optional<std::string> icon, version;
    };
    // A version in the name wins over the protocol number: "1.19.4" stands beside 763. Without
    // one, a known protocol decides, so "Spigot" with 764 gives 1.20.2, while 773, 0 and the
    // non-integer 47.0 give nothing. The favicon is passed on untrimmed, and the last of two wins.
    const Case cases[] = {
        {R"({"version":{"name":"Paper 1.20.1","protocol":763},"favicon":"data:x"})", "data:x", "1.20.1"},
        {R"({"version":{"protocol":763}})", std::nullopt, "1.20.1"},
        {R"({"version":{"name":"Spigot","protocol":764}})", std::nullopt, "1.20.2"},
        {R"({"version":{"name":"Spigot","protocol":773}})", std::nullopt, std::nullopt},
        {R"({"version":{"name":"Spigot","protocol":0}})", std::nullopt, std::nullopt},
        {R"({"version":{"name":"1.19.4","protocol":763}})", std::nullopt, "1.19.4"},
        {R"({"version":{"name":5,"protocol":47.0}})", std::nullopt, std::nullopt},
        {R"({"version":{}})", std::nullopt, std::nullopt},
        {R"({"version":"1.20.1","favicon":7})", std::nullopt, std::nullopt},
        {R"({"favicon":" data:image/png;base64,AA== "})", " data:image/png;base64,AA== ", std::nullopt},
        {R"({"favicon":"a","favicon":"b"})", "b", std::nullopt},
        {R"([1,2])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = read_status_json(c.json);
        // Fields of the wrong type, and even a top-level array, leave values empty but are no
        // error.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->icon, c.icon);
        EXPECT_EQ(r->version, c.version);
    }
    // Broken syntax and bytes that are not UTF-8 do fail the whole read.
    EXPECT_FALSE(read_status_json("{"));
    EXPECT_FALSE(read_status_json("{\"favicon\":\"\xFF\"}"));
    // A megabyte of nesting fails within the reader's depth limit instead of exhausting the stack.
    EXPECT_FALSE(read_status_json(std::string(MaxStatusJsonBytes, '[')));
}

TEST(PingFake, AnswersAndHostileServers) {
    tolvex::test::Sandbox box;
    test::use_silent_resolver(box);
    const std::string good = R"({"version":{"name":"Paper 1.20.1","protocol":763},"favicon":"data:image/png;base64,AA=="})";
    // The 14 bytes are the 12 of the opening up to the value's first quote plus the 2 that close
    // it.
    std::string exact = R"({"favicon":")" + std::string(MaxStatusJsonBytes - 14, 'A') + R"("})";
    ASSERT_EQ(exact.size(), MaxStatusJsonBytes);
    struct Case {
        const char* what;
        std::string reply;
        bool succeeds;
        std::string error = {};
    };
    // The packet id and outer length are not enforced: id 5 passes, and so does an outer length of
    // zero spelled in five bytes, which replaces the single length byte of the good frame. The
    // extra space keeps the JSON valid, so size alone rejects it. FF FF FF FF 0F is -1 as a 32-bit
    // integer.
    const Case cases[] = {
        {"status response", frame(good), true},
        {"another packet id", frame(good, '\x05'), true},
        {"exactly the largest JSON", frame(exact), true},
        {"one byte more", frame(exact + " "), false, "Response too large"},
        {"negative length", std::string("\x05\x00\xFF\xFF\xFF\xFF\x0F", 7), false, "Response too large"},
        {"five-byte VarInt", std::string("\x80\x80\x80\x80\x00", 5) + frame(good).substr(1), true},
        {"endless VarInt", std::string("\x80\x80\x80\x80\x80\x01", 6), false, "VarInt too large"},
        {"closed early", frame(good).substr(0, 40), false, "unexpected end of data"},
        {"not JSON", frame("{nope"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The script refers to the loop's case, which is valid because the server is destroyed,
        // and its thread joined, before the next iteration.
        FakeStatusServer server([&](int fd, std::stop_token) { send_all(fd, c.reply); });
        auto r = ping(server);
        EXPECT_EQ(server.request(), build_status_request("127.0.0.1", server.port()));
        ASSERT_EQ(static_cast<bool>(r), c.succeeds) << (r ? "" : r.error());
        // An empty error in the table means that any failure text will do.
        if (!r && !c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        }
    }
    FakeStatusServer server([&](int fd, std::stop_token) { send_all(fd, frame(good)); });
    auto r = ping(server);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->icon, std::optional<std::string>("data:image/png;base64,AA=="));
    EXPECT_EQ(r->version, std::optional<std::string>("1.20.1"));
    // "localhost" may resolve to ::1 first, where nothing listens: the next address is tried.
    auto local = ping_server_status("localhost", server.port(), Clock::now() + 5s);
    EXPECT_TRUE(local) << local.error();
}

TEST(PingFake, DeadlineCutsSilenceAndDrips) {
    tolvex::test::Sandbox box;
    test::use_silent_resolver(box);
    // Keeps the connection open without a byte. It sleeps in short steps so that the server's
    // destructor can end it.
    auto hold = [](int, std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
    };
    {
        FakeStatusServer silent(hold);
        auto start = Clock::now();
        // This entry point takes no deadline, so the time measured is its own limit of about five
        // seconds.
        EXPECT_FALSE(resolve_and_ping_server("127.0.0.1", silent.port()));
        auto took = Clock::now() - start;
        EXPECT_GE(took, 4900ms);
        EXPECT_LT(took, 6000ms);
    }
    {
        // One byte every 100 ms of a response that would take minutes.
        std::string reply = frame(std::string(3000, ' ') + "{}");
        FakeStatusServer drip([&](int fd, std::stop_token stop) {
            for (char ch : reply) {
                // Without this check the destructor would wait for the remaining bytes, up to
                // about 300 seconds in all.
                if (stop.stop_requested()) return;
                send_all(fd, std::string_view(&ch, 1));
                std::this_thread::sleep_for(100ms);
            }
        });
        auto start = Clock::now();
        // Some 15 bytes arrive within 1500 ms. A timeout restarted by each read would never fire
        // here; the deadline has to cover the whole exchange.
        auto r = ping(drip, 1500ms);
        auto took = Clock::now() - start;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Timed out");
        EXPECT_LT(took, 2500ms);
    }
    // Nothing listening: refused at once.
    EXPECT_FALSE(ping_server_status("127.0.0.1", static_cast<std::uint16_t>(test::free_loopback_port(false)),
                                    Clock::now() + 2s));
}

// minecraft-protocol's own server must accept our handshake and answer our status request.
TEST(PingPeers, MinecraftProtocolServer) {
    if (!test::node_peers_installed()) GTEST_SKIP() << "tests/servers/node has no node_modules (npm ci)";
    tolvex::test::Sandbox box;
    test::use_silent_resolver(box);
    const std::string favicon = "data:image/png;base64,iVBORw0KGgo=";
    tolvex::test::write_file(box.root() / "favicon.txt", favicon);
    test::Child node({"node", (test::node_peer_dir() / "status_server.js").string(), (box.root() / "favicon.txt").string(),
                      "Velocity 1.8.x-1.21.x", "767"});
    ASSERT_TRUE(node.started());
    // The peer prints its port once it is listening, so waiting for the line also prevents
    // connecting too early.
    auto listening = node.line(30s);
    ASSERT_TRUE(listening && listening->starts_with("listening "));
    // "listening " is 10 characters long; the number after it is the port.
    auto port = static_cast<std::uint16_t>(std::stoi(listening->substr(10)));

    auto r = resolve_and_ping_server("127.0.0.1", port);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->icon, std::optional<std::string>(favicon));
    // The range comes from the name, with the ".x" parts dropped, although the peer was also given
    // protocol 767.
    EXPECT_EQ(r->version, std::optional<std::string>("1.8-1.21"));
    auto seen = node.line(5s);
    ASSERT_TRUE(seen);
    // The peer reports the host, port and protocol it read from the handshake; 47 is the 0x2F of
    // the request bytes.
    EXPECT_EQ(*seen, "ping 127.0.0.1 " + std::to_string(port) + " 47");
}

// host:25565 -> SRV record from a real resolver -> the ping goes to the target, whose name is also
// the host written into the handshake.
TEST(PingPeers, SrvTargetThroughDnsmasq) {
    tolvex::test::Sandbox box;
    FakeStatusServer server([](int fd, std::stop_token) { send_all(fd, frame(R"({"version":{"protocol":47}})")); });
    // The record can be written only after the fake server has its port, since it carries that
    // port as the SRV target's.
    test::Dnsmasq dns(box.root(), {"_minecraft._tcp.srv.test,127.0.0.1," + std::to_string(server.port())});
    if (!dns.running()) GTEST_SKIP() << dns.why_not();
    box.set_env("TOLVEX_DNS_RESOLVER_ADDRESS", "127.0.0.1");
    box.set_env("TOLVEX_DNS_RESOLVER_PORT", std::to_string(dns.port()));
    auto r = resolve_and_ping_server("srv.test", 25565);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, std::optional<std::string>("1.8"));
    // The recorded handshake must hold the target and its port, not "srv.test" and 25565.
    EXPECT_EQ(server.request(), build_status_request("127.0.0.1", server.port()));
}

} // namespace
} // namespace tolvex::servers
