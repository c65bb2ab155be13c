// The quick join's network half under wine, through Winsock: the status ping of a real status
// server (minecraft-protocol's, tests/servers/node/status_server.js) and the SRV lookup against a
// real resolver (Debian's dnsmasq). Neither runs under wine; scripts/test-windows.sh starts both
// on the Linux side on 127.0.0.1 and names them: TOLVEX_WINDOWS_STATUS_PEER_PORT and the file of
// the favicon the server sends (TOLVEX_WINDOWS_STATUS_PEER_FAVICON), and TOLVEX_WINDOWS_DNS_PEER_PORT,
// where dnsmasq answers "_minecraft._tcp.srv.test" with 127.0.0.1 and the status server's port.
#include "core/servers/dns.hpp"
#include "core/servers/ping.hpp"
#include "kit.hpp"
#include "platform/path_text.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::servers {
namespace {

using namespace std::chrono_literals;

// The status server answers with this version; its protocol is 767.
constexpr const char* PeerVersion = "Velocity 1.8.x-1.21.x";

class QuickJoinPeers : public tolvex::test::SandboxTest {
protected:
    void SetUp() override {
        auto status = test::windows::script_value("TOLVEX_WINDOWS_STATUS_PEER_PORT");
        auto favicon = test::windows::script_value("TOLVEX_WINDOWS_STATUS_PEER_FAVICON");
        auto dns = test::windows::script_value("TOLVEX_WINDOWS_DNS_PEER_PORT");
        if (!status || !favicon || !dns) GTEST_SKIP() << "the peers run only from scripts/test-windows.sh";
        m_status = static_cast<std::uint16_t>(std::stoi(*status));
        m_favicon = tolvex::test::read_file(platform::path_from_utf8(*favicon));
        m_dns = *dns;
    }

    std::uint16_t m_status = 0;
    std::string m_favicon;
    std::string m_dns;
};

TEST_F(QuickJoinPeers, PingOfARealStatusServer) {
    ASSERT_FALSE(m_favicon.empty());
    auto r = resolve_and_ping_server("127.0.0.1", m_status);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->icon, std::optional<std::string>(m_favicon));
    EXPECT_EQ(r->version, std::optional<std::string>("1.8-1.21")) << "from " << PeerVersion;
    // "localhost" may lead to ::1 first, where nothing listens: the next address is tried.
    auto local = ping_server_status("localhost", m_status, std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(local) << local.error();
}

// host:25565 -> the SRV record from the real resolver -> the ping goes to the record's target.
TEST_F(QuickJoinPeers, SrvRecordLeadsThePingToItsTarget) {
    sandbox.set_env("TOLVEX_DNS_RESOLVER_ADDRESS", "127.0.0.1");
    sandbox.set_env("TOLVEX_DNS_RESOLVER_PORT", m_dns);
    auto target = srv_lookup("srv.test", 25565);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->host, "127.0.0.1");
    EXPECT_EQ(target->port, m_status);
    EXPECT_FALSE(srv_lookup("unknown.test", 25565));
    EXPECT_FALSE(srv_lookup("srv.test", 25566)) << "only the default port is looked up";

    auto r = resolve_and_ping_server("srv.test", 25565);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, std::optional<std::string>("1.8-1.21"));
}

} // namespace
} // namespace tolvex::servers
