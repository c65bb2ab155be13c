// HTTPS under wine, through Schannel: the HTTP client's fetches and a whole version install against
// the loopback fakes of this program, reached through a TLS front on the Linux side
// (tests/windows/tls_front.mjs, started by scripts/test-windows.sh, which names it in
// TOLVEX_WINDOWS_TLS_FRONT and its certificates' folder in TOLVEX_WINDOWS_TLS_DIR). The server's
// certificate names localhost (curl's Schannel code matches the host against DNS names only), so
// the tests use https://localhost:<port>.
#include "core/common/data_dir.hpp"
#include "core/common/http.hpp"
#include "core/versions/install.hpp"
#include "kit.hpp"
#include "platform/path_text.hpp"
#include "support/sandbox.hpp"
#include "versions/mojang_fake.hpp"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

namespace tolvex {
namespace {

namespace fs = std::filesystem;

class HttpsWindows : public test::SandboxTest {
protected:
    void SetUp() override {
        auto control = test::windows::script_value("TOLVEX_WINDOWS_TLS_FRONT");
        auto dir = test::windows::script_value("TOLVEX_WINDOWS_TLS_DIR");
        if (!control || !dir) GTEST_SKIP() << "the TLS front runs only from scripts/test-windows.sh";
        m_control = *control;
        m_certificates = platform::path_from_utf8(*dir);
    }

    // The address of a new TLS front before `fake`.
    std::string front_for(const test::HttpFake& fake) {
        auto answer = common::http_client().value().get(m_control + "/front?port=" + std::to_string(fake.port()));
        EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : answer.error().message);
        return "https://localhost:" + (answer ? answer->body : std::string("0"));
    }

    fs::path certificate(const char* name) const { return m_certificates / name; }

    std::string m_control;
    fs::path m_certificates;
};

// The name the tests connect to leads to this machine's loopback only.
TEST_F(HttpsWindows, LocalhostIsLoopbackOnly) {
    WSADATA wsa;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    ASSERT_EQ(::getaddrinfo("localhost", "443", &hints, &found), 0);
    bool ipv4_loopback = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = a->ai_family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        ::inet_ntop(a->ai_family, bytes, text, sizeof text);
        const std::string address = text;
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
        ipv4_loopback = ipv4_loopback || address == "127.0.0.1";
    }
    ::freeaddrinfo(found);
    ::WSACleanup();
    EXPECT_TRUE(ipv4_loopback);
}

// The bundle in TOLVEX_CA_BUNDLE decides: its authority is trusted, another one is refused. With no
// bundle Schannel asks Windows' own store, which would refuse the throw-away authority; wine's
// takes every certificate then, so under wine that row shows only that a request without a bundle
// goes through Schannel at all (the refusal is shown by the other authority's row).
TEST_F(HttpsWindows, TheNamedBundleDecides) {
    test::HttpFake fake;
    fake.serve("/secure", {.body = "over tls"});
    const std::string url = front_for(fake) + "/secure";
    struct Case {
        const char* what;
        std::optional<fs::path> bundle;
        bool trusted;
    };
    const Case cases[] = {
        {"no bundle: the store (wine's takes any)", std::nullopt, true},
        {"the authority that signed it", certificate("ca.pem"), true},
        {"another authority", certificate("other-ca.pem"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bundle) sandbox.set_env("TOLVEX_CA_BUNDLE", platform::path_to_utf8(*c.bundle));
        else sandbox.unset_env("TOLVEX_CA_BUNDLE");
        const int before = fake.count("/secure");
        auto r = common::HttpClient::create().value().get(url);
        if (c.trusted) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(r->body, "over tls");
            EXPECT_EQ(fake.count("/secure") - before, 1);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, common::HttpFailure::NoResponse) << r.error().message;
            EXPECT_EQ(fake.count("/secure"), before) << "nothing may be sent over a refused connection";
        }
    }
}

// A whole version install over HTTPS: the manifest, the version JSON, the client, the libraries and
// natives, the asset index and objects, all from https://localhost through the front.
TEST_F(HttpsWindows, VersionInstallOverHttps) {
    test::MojangFake mojang(sandbox);
    mojang.reach_through(front_for(mojang.fake));
    mojang.serve_version("1.20.1", test::generated_objects(20));
    mojang.serve_manifest();
    sandbox.set_env("TOLVEX_CA_BUNDLE", platform::path_to_utf8(certificate("ca.pem")));
    ASSERT_TRUE(mojang.fake.url("/").starts_with("https://localhost:"));

    auto client = common::http_client();
    ASSERT_TRUE(client) << client.error();
    versions::InstallOptions options;
    options.os_name = "windows";
    options.concurrency = 4;
    auto installed = versions::install_version(*client, "1.20.1", options);
    ASSERT_TRUE(installed) << installed.error();
    const fs::path version = common::versions_dir() / "1.20.1";
    EXPECT_EQ(test::read_file(version / "1.20.1.json"), mojang.version_text);
    EXPECT_EQ(test::read_file(version / "1.20.1.jar"), "client jar of 1.20.1");
    for (const auto& [name, content] : test::generated_objects(20))
        EXPECT_EQ(test::read_file(common::assets_dir() / "objects" / test::MojangFake::object_path(content).substr(8)),
                  content)
            << name;
    EXPECT_GT(mojang.fake.total(), 20);
}

} // namespace
} // namespace tolvex
