// The SRV lookup: the query bytes, the reading of crafted replies (loops, truncations, no answers),
// the exchange with a small fake resolver (late replies, replies from another port) and with a
// real resolver, Debian's dnsmasq, on a loopback port.
#include "core/servers/dns.hpp"

#include "kit.hpp"
#include "support/sandbox.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvex::servers {
namespace {
using namespace std::chrono_literals;

// A DNS reply: header with `answers`, one question for "_minecraft._tcp.a", then `records`.
std::string reply(std::uint16_t answers, const std::string& records) {
    // The lengths are passed explicitly because the bytes contain zeros, at which a plain C string
    // would end. The header takes 12 bytes and the question 23, so the first record starts at
    // offset 35; the pointer offsets in the tests below depend on that.
    std::string out("\x12\x34\x81\x80\x00\x01", 6);
    // The count is written as given and not derived from `records`, which lets a case claim more
    // or fewer answers than the reply holds.
    out.push_back(static_cast<char>(answers >> 8));
    out.push_back(static_cast<char>(answers & 0xFF));
    out.append("\x00\x00\x00\x00", 4);
    out.append("\x0a_minecraft\x04_tcp\x01" "a\x00\x00\x21\x00\x01", 23);
    return out + records;
}

// One resource record with a pointer to the question's name as its owner.
std::string record(std::uint16_t type, const std::string& data) {
    // 0xC00C is a compression pointer to offset 12, the first byte after the header, where the
    // question's name begins.
    std::string out("\xC0\x0C", 2);
    out.push_back(static_cast<char>(type >> 8));
    out.push_back(static_cast<char>(type & 0xFF));
    // Class IN and a time to live of 3600 seconds. With the type before and the length after, 12
    // bytes precede the data, so the data of a first record starts at offset 47.
    out.append("\x00\x01\x00\x00\x0e\x10", 6);
    out.push_back(static_cast<char>(data.size() >> 8));
    out.push_back(static_cast<char>(data.size() & 0xFF));
    return out + data;
}

// The data of an SRV record: priority 10, weight 5, the port in network byte order, then the
// target already in wire form. The target of a first record therefore starts at 47 + 6 = 53
// (0x35).
std::string srv_data(std::uint16_t port, const std::string& target_wire) {
    std::string out("\x00\x0a\x00\x05", 4);
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
    return out + target_wire;
}

TEST(SrvQuery, Bytes) {
    auto q = build_srv_query("_minecraft._tcp.a");
    ASSERT_TRUE(q);
    // The id 0x1234 is fixed, so the replies built above can carry the same one. The flags ask for
    // recursion, and the question asks for type 33 (SRV) in class IN; 12 header bytes and 23
    // question bytes make 35.
    EXPECT_EQ(*q, std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                              "\x0a_minecraft\x04_tcp\x01" "a\x00\x00\x21\x00\x01",
                              35));
    // DNS allows 63 bytes in a label, so this one just passes and 64 is refused below. The last
    // bad name has four valid labels, but on the wire it needs 4 * 64 + 1 = 257 bytes, over the
    // limit of 255 for a whole name.
    const std::string label63(63, 'x');
    EXPECT_TRUE(build_srv_query(label63 + ".test"));
    for (const std::string& bad : {std::string("a..b"), std::string("a."), std::string(".a"), std::string(""),
                                   std::string(64, 'x') + ".test",
                                   label63 + "." + label63 + "." + label63 + "." + label63}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(build_srv_query(bad));
    }
}

// A reply that cannot be read, or that holds no usable SRV record, gives nullopt, not a partial
// result. Records of another type are stepped over, as the CNAME case shows.
TEST(SrvAnswer, CraftedReplies) {
    const std::string target("\x02mc\x04test\x00", 9);
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> host;
        std::uint16_t port = 0;
    };
    std::string pointer_target = reply(1, record(33, srv_data(25570, std::string("\x02mc\xC0\x17", 5))));
    // The length byte promises five bytes and only two follow before the reply ends.
    std::string cut_in_label = reply(1, record(33, srv_data(1, std::string("\x05mc", 3))));
    // "pointer to itself" uses 0xC035, offset 53, which is where that very target starts; a
    // decoder without a bound would loop there. "pointer past the end" aims at offset 0x3FF, far
    // beyond the reply.
    const Case cases[] = {
        {"SRV", reply(1, record(33, srv_data(25570, target))), "mc.test", 25570},
        {"no answers", reply(0, record(33, srv_data(25570, target))), std::nullopt},
        {"header only", std::string("\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 12), std::nullopt},
        {"short", std::string("\x12\x34", 2), std::nullopt},
        {"CNAME first", reply(2, record(5, target) + record(33, srv_data(25571, target))), "mc.test", 25571},
        {"trailing dot in a label", reply(1, record(33, srv_data(1, std::string("\x03mc.\x00", 5)))), "mc", 1},
        {"root target", reply(1, record(33, srv_data(25570, std::string("\x00", 1)))), std::nullopt},
        // "mc" then a pointer to "_tcp.a" in the question (offset 23).
        {"target ends in a pointer", pointer_target, "mc._tcp.a", 25570},
        {"pointer to itself", reply(1, record(33, srv_data(1, std::string("\xC0\x35", 2)))), std::nullopt},
        {"pointer past the end", reply(1, record(33, srv_data(1, std::string("\xC3\xFF", 2)))), std::nullopt},
        {"cut before the port", reply(1, std::string("\xC0\x0C\x00\x21\x00\x01\x00\x00\x0e\x10\x00\x06\x00\x0a\x00", 15)),
         std::nullopt},
        {"cut in the fixed part", reply(1, std::string("\xC0\x0C\x00\x21\x00", 5)), std::nullopt},
        {"label past the end", cut_in_label, std::nullopt},
        {"more answers counted than present", reply(3, record(5, target)), std::nullopt},
        {"label not UTF-8", reply(1, record(33, srv_data(1, std::string("\x02\xFF\xFE\x00", 4)))), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parse_srv_answer(c.bytes);
        EXPECT_EQ(r ? std::optional<std::string>(r->host) : std::nullopt, c.host);
        // The port has a meaning only when a host was expected and found; the other cases leave it
        // at 0.
        if (r && c.host) {
            EXPECT_EQ(r->port, c.port);
        }
    }
    // A chain of pointers, each to the one before, longer than the bound: unreadable.
    std::string chain = reply(1, "");
    std::size_t first = chain.size();
    chain.append("\x01x\x00", 3);
    for (int i = 0; i < DnsMaxPointerJumps + 5; ++i) {
        // The first pointer aims at the label "x" at offset 35, and each later one at the pointer
        // two bytes before it. Decoding from the last therefore takes DnsMaxPointerJumps + 5
        // jumps.
        std::size_t prev = i == 0 ? first : chain.size() - 2;
        chain.push_back(static_cast<char>(0xC0 | (prev >> 8)));
        chain.push_back(static_cast<char>(prev & 0xFF));
    }
    EXPECT_FALSE(decode_dns_name(chain, chain.size() - 2));
    // The same bytes read well from the first pointer, one jump from the label, so it is the
    // number of jumps that made the decode above fail.
    EXPECT_EQ(decode_dns_name(chain, first + 3), std::optional<std::string>("x"));
}

// A fake resolver on 127.0.0.1: answers each query after `delay`, from its own port or another one.
class FakeResolver {
public:
    FakeResolver(std::string answer, std::chrono::milliseconds delay, bool from_other_port)
        : m_answer(std::move(answer)), m_delay(delay), m_other(from_other_port) {
        // Both sockets are bound and the port is read before the thread starts, so a test can
        // query as soon as the constructor returns: the datagram waits in the socket until serve()
        // reads it.
        m_fd = bound_socket();
        m_other_fd = bound_socket();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The thread is joined before the sockets are closed, since serve() still uses them. The wait
    // can last one poll of 50 ms, or the rest of `delay` when a reply is pending.
    ~FakeResolver() {
        m_thread.request_stop();
        m_thread.join();
        ::close(m_fd);
        ::close(m_other_fd);
    }
    int port() const { return m_port; }
    int queries() const { return m_queries; }
    std::string last_query() const {
        std::lock_guard l(m_mutex);
        return m_last;
    }

private:
    // Port 0 lets the system choose a free port, which the constructor then asks for with
    // getsockname.
    static int bound_socket() {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{m_fd, POLLIN, 0};
            // The timeout brings the loop back to its stop check even when no query comes.
            if (::poll(&p, 1, 50) != 1) continue;
            char buf[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            {
                std::lock_guard l(m_mutex);
                m_last.assign(buf, static_cast<std::size_t>(n));
            }
            // The query is stored and counted before the reply goes out, so a test that has its
            // answer sees both.
            ++m_queries;
            std::this_thread::sleep_for(m_delay);
            ::sendto(m_other ? m_other_fd : m_fd, m_answer.data(), m_answer.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    std::string m_answer;
    std::chrono::milliseconds m_delay;
    bool m_other;
    int m_fd = -1, m_other_fd = -1, m_port = 0;
    std::atomic<int> m_queries{0};
    mutable std::mutex m_mutex;
    std::string m_last;
    std::jthread m_thread;
};

class SrvExchangeTest : public tolvex::test::SandboxTest {
protected:
    // Points the lookup at a resolver on the loopback address; call it before srv_lookup.
    void use_resolver(int port) {
        sandbox.set_env("TOLVEX_DNS_RESOLVER_ADDRESS", "127.0.0.1");
        sandbox.set_env("TOLVEX_DNS_RESOLVER_PORT", std::to_string(port));
    }
    const std::string answer = reply(1, record(33, srv_data(25570, std::string("\x02mc\x04test\x00", 9))));
};

TEST_F(SrvExchangeTest, FakeResolver) {
    FakeResolver fake(answer, 0ms, false);
    use_resolver(fake.port());
    auto r = srv_lookup("a", 25565);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, "mc.test");
    EXPECT_EQ(r->port, 25570);
    // The caller passes the bare host, and the lookup adds the service prefix itself.
    EXPECT_EQ(fake.last_query(), *build_srv_query("_minecraft._tcp.a"));
    // Another port skips the lookup; a name that is not a DNS name sends no query.
    EXPECT_FALSE(srv_lookup("a", 25566));
    EXPECT_FALSE(srv_lookup("a..b", 25565));
    EXPECT_FALSE(srv_lookup("", 25565));
    EXPECT_EQ(fake.queries(), 1);
}

// The late reply would come after 2.5 s. The bounds on the time show that the lookup waits about
// two seconds and then gives up, without waiting for it.
TEST_F(SrvExchangeTest, LateAndForeignRepliesAreIgnored) {
    FakeResolver late(answer, 2500ms, false);
    use_resolver(late.port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(srv_lookup("a", 25565));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 2400ms);

    FakeResolver foreign(answer, 0ms, true);
    use_resolver(foreign.port());
    EXPECT_FALSE(srv_lookup("a", 25565, SrvLimits{2000ms, 500ms}));
    // The query did reach the resolver, so the lookup failed because of the port the reply came
    // from.
    EXPECT_EQ(foreign.queries(), 1);
}

TEST_F(SrvExchangeTest, NothingListening) {
    use_resolver(test::free_loopback_port(true));
    EXPECT_FALSE(srv_lookup("a", 25565, SrvLimits{500ms, 500ms}));
    // A resolver setting that is no IP address ends in an empty result as well.
    sandbox.set_env("TOLVEX_DNS_RESOLVER_ADDRESS", "not an address");
    EXPECT_FALSE(srv_lookup("a", 25565));
}

TEST_F(SrvExchangeTest, RealResolverDnsmasq) {
    // The fields are name, target, port, priority and weight; the second entry leaves out the last
    // two and ends its target with a dot, which must not appear in the host.
    test::Dnsmasq dns(sandbox.root(), {"_minecraft._tcp.srv.test,target.test,25599,10,5",
                                        "_minecraft._tcp.dotted.test,target.test.,25598"});
    if (!dns.running()) GTEST_SKIP() << dns.why_not();
    use_resolver(dns.port());
    auto r = srv_lookup("srv.test", 25565);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, "target.test");
    EXPECT_EQ(r->port, 25599);
    auto dotted = srv_lookup("dotted.test", 25565);
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->host, "target.test");
    EXPECT_FALSE(srv_lookup("unknown.test", 25565));
    // The record exists, but a port other than 25565 still skips the lookup.
    EXPECT_FALSE(srv_lookup("srv.test", 25566));
}

} // namespace
} // namespace tolvex::servers
