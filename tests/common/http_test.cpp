#include "core/common/http.hpp"
#include "core/common/settings.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex {
namespace {
using common::ClientProfile;
using common::HttpClient;
using common::HttpFailure;
using common::TimeLimit;

class HttpTest : public test::SandboxTest {
protected:
    test::HttpFake fake;
    HttpClient product = HttpClient::create(ClientProfile::Product).value();
    HttpClient plain = HttpClient::create(ClientProfile::Plain).value();
};

TEST_F(HttpTest, ProductClientSendsItsUserAgentAndPlainClientSendsNone) {
    fake.serve("/a", {.body = "x"});
    ASSERT_TRUE(product.get(fake.url("/a")));
    ASSERT_TRUE(plain.get(fake.url("/a")));
    ASSERT_TRUE(product.get(fake.url("/a"), {{"User-Agent", "TolvexLauncher/0.1.0"}, {"Accept", "application/json"},
                                             {"Accept-Encoding", "identity"}}));
    auto seen = fake.requests_for("/a");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].headers["user-agent"], "TolvexLauncher/0.0.37-preview (+https://tolvex.app)");
    EXPECT_EQ(common::product_user_agent(), "TolvexLauncher/0.0.37-preview (+https://tolvex.app)");
    // The body is handed over as received: no encoding is asked for.
    EXPECT_EQ(seen[0].headers.count("accept-encoding"), 0u);
    EXPECT_EQ(seen[1].headers.count("user-agent"), 0u);
    EXPECT_EQ(seen[2].headers["user-agent"], "TolvexLauncher/0.1.0");
    EXPECT_EQ(seen[2].headers["accept"], "application/json");
    EXPECT_EQ(seen[2].headers["accept-encoding"], "identity");
}

TEST_F(HttpTest, FollowsTenRedirectsButNotEleven) {
    fake.serve("/target", {.body = "arrived"});
    fake.redirect_chain("/ten", 10, "/target");
    fake.redirect_chain("/eleven", 11, "/target");
    auto ten = product.get(fake.url("/ten/10"));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "arrived");
    auto eleven = product.get(fake.url("/eleven/11"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind, HttpFailure::NoResponse);
    EXPECT_NE(eleven.error().message.find("redirect"), std::string::npos) << eleven.error().message;
    EXPECT_EQ(fake.count("/target"), 1);
}

TEST_F(HttpTest, ErrorBodyIsReadOrSkippedOnRequest) {
    fake.serve("/missing", {.status = 404, .body = "an error page"});
    auto read = product.send({.url = fake.url("/missing")});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 404);
    EXPECT_EQ(read->body, "an error page");
    auto skipped = product.send({.url = fake.url("/missing")}, TimeLimit::Stall, common::BodyOnError::Skip);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->status, 404);
    EXPECT_EQ(skipped->body, "");
}

// A reply read whole is bounded: an announced length over the cap is refused before the body, a
// body without a length is cut where it passes the cap; a streamed body is left to its callback.
TEST_F(HttpTest, RepliesReadWholeAreBoundedByTheirCap) {
    // A body with no length that never ends, sent in 64 KiB chunks until the client hangs up.
    fake.handle("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            static const std::string piece(65536, ' ');
            return sink.write(piece.data(), piece.size());
        });
    });
    fake.serve("/kilobyte", {.body = std::string(1000, 'k')});
    fake.serve("/large", {.body = std::string(common::ApiReplyLimit + 1, 'l')});
    struct Case {
        const char* name;
        std::string path;
        std::size_t cap;
        bool refused;
    } cases[] = {
        {"length at the cap", "/kilobyte", 1000, false},
        {"length past the cap", "/kilobyte", 999, true},
        {"a .sha1 file that is not one", "/kilobyte", common::DigestReplyLimit, true},
        {"endless body, small cap", "/endless", common::SmallReplyLimit, true},
        {"endless body, default cap", "/endless", common::ApiReplyLimit, true},
        {"length past the default cap", "/large", common::ApiReplyLimit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = product.get(fake.url(c.path), {}, TimeLimit::WholeRequest, c.cap);
        if (!c.refused) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->body.size(), c.cap);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, HttpFailure::Stream);
        EXPECT_EQ(r.error().message, "response body too large");
    }
    // The default of a request is the metadata cap.
    auto defaulted = product.send({.url = fake.url("/endless")});
    ASSERT_FALSE(defaulted);
    EXPECT_EQ(defaulted.error().message, "response body too large");
    // A streamed body passes the cap; its callback bounds it.
    std::size_t streamed = 0;
    auto stream = product.send({.url = fake.url("/large"),
                                .on_chunk = [&](std::string_view piece) -> Status {
                                    streamed += piece.size();
                                    return ok();
                                },
                                .max_body_bytes = 10});
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ(streamed, common::ApiReplyLimit + 1);
}

TEST_F(HttpTest, ConnectionRefusedIsNoResponse) {
    std::string url;
    {
        test::HttpFake gone;
        url = gone.url("/x");
    }
    auto r = product.get(url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpFailure::NoResponse);
    EXPECT_FALSE(r.error().message.empty());
}

TEST_F(HttpTest, StatusTexts) {
    struct Case {
        int status;
        const char* text;
    } cases[] = {{200, "200 OK"},
                 {203, "203 Non Authoritative Information"},
                 {302, "302 Found"},
                 {404, "404 Not Found"},
                 {418, "418 I'm a teapot"},
                 {429, "429 Too Many Requests"},
                 {500, "500 Internal Server Error"},
                 {503, "503 Service Unavailable"},
                 {299, "299"},
                 {599, "599"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(common::status_text(c.status), c.text);
    }
    EXPECT_EQ(common::status_error_text(404, "http://h/x"), "HTTP status client error (404 Not Found) for url (http://h/x)");
    EXPECT_EQ(common::status_error_text(502, "http://h/x"), "HTTP status server error (502 Bad Gateway) for url (http://h/x)");
}

// API calls keep the whole-request limit; file downloads only fail when the data stops flowing.
TEST_F(HttpTest, WholeRequestLimitAndStallLimitDiffer) {
    sandbox.set_env("TOLVEX_REQUEST_TIMEOUT_MS", "300");
    // Far above any pause a loaded machine puts between the fake's chunks, for the flowing body.
    sandbox.set_env("TOLVEX_STALL_TIMEOUT_MS", "600000");
    std::string body(200 * 1024, 'b');
    // Flowing: 20 chunks 50 ms apart, about a second in all.
    fake.serve("/flowing", {.body = body, .trickle_chunk = 10 * 1024, .trickle_pause_ms = 50});
    // Stalled: a first part, then nothing for far longer than the stall limit.
    fake.serve("/stalled", {.body = body, .stall_after = 1024, .stall_ms = 120000});

    // (Under heavy load the limit may even run out before the status line: it fails either way.)
    auto api = product.get(fake.url("/flowing"));
    ASSERT_FALSE(api);

    auto file = product.get(fake.url("/flowing"), {}, TimeLimit::Stall);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->body, body);

    sandbox.set_env("TOLVEX_STALL_TIMEOUT_MS", "1000");
    auto start = std::chrono::steady_clock::now();
    auto stalled = product.get(fake.url("/stalled"), {}, TimeLimit::Stall);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, HttpFailure::Stream);
    EXPECT_EQ(stalled.error().message, "Operation timed out: no data received for 1000 milliseconds");
    // Long before the server would go on: the limit ended it, however loaded the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// The account client has no time limits at all.
TEST_F(HttpTest, PlainClientHasNoRequestLimit) {
    sandbox.set_env("TOLVEX_REQUEST_TIMEOUT_MS", "100");
    fake.serve("/slow", {.body = "late", .delay_ms = 400});
    auto r = plain.get(fake.url("/slow"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "late");
    EXPECT_FALSE(product.get(fake.url("/slow")));
}

TEST(HttpsTest, TrustsTheConfiguredAuthorityOnly) {
    test::Sandbox sandbox;
    auto tls = test::make_test_certificates(sandbox.root() / "tls");
    ASSERT_TRUE(tls) << "the openssl tool could not make certificates";
    test::HttpFake fake(*tls);
    fake.serve("/secure", {.body = "over tls"});
    ASSERT_TRUE(fake.base_url().starts_with("https://127.0.0.1:"));

    // The system store does not know the throw-away authority.
    auto untrusted = HttpClient::create().value().get(fake.url("/secure"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, HttpFailure::NoResponse);

    sandbox.set_env("TOLVEX_CA_BUNDLE", tls->ca.string());
    auto trusted = HttpClient::create().value().get(fake.url("/secure"));
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->body, "over tls");
    EXPECT_EQ(fake.count("/secure"), 1);
}

} // namespace
} // namespace tolvex
