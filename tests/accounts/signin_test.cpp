// Device-code sign-in, the token chain and the refresh against the loopback services.
#include "accounts/ms_fake.hpp"

#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/accounts/accounts.hpp"
#include "core/common/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace tolvex::accounts {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReply;

// The dash that stands between the reason and the quoted body in the expected error texts.
const std::string Em = "\u2014";

// Fixture for the sign-in tests. The sandbox lives in the base class, so it exists before the fake
// member that writes its endpoints there. Each test gets a new fake with good replies and empty
// wait records.
class SignInTest : public test::SandboxTest {
protected:
    // The pending device code and the poll sleeper live outside the fixture, so both are set to a
    // known state before each test and again after it. The replacement sleeper records the
    // requested wait and returns at once; without it the sixty-poll case would ask for 60 x 5 s,
    // five minutes of real waiting.
    void SetUp() override {
        sandbox.set_env("DBUS_SESSION_BUS_ADDRESS", "");
        clear_pending_device_code();
        set_poll_sleeper([this](std::chrono::milliseconds d) {
            std::lock_guard lock(m_mutex);
            m_waits.push_back(d);
            // Notes how many token requests the server had seen when the wait began. A 0 in front
            // shows that the poll waits before it first asks.
            m_requests_before_wait.push_back(fake.http.count(test::TokenPath));
        });
    }
    void TearDown() override {
        // The installed lambda holds this, so it has to be replaced before the fixture is
        // destroyed.
        set_poll_sleeper({});
        clear_pending_device_code();
    }

    // Runs a command by name through the command table, so these tests cover the JSON that goes in
    // and out as well as the account code. Commands without arguments get an empty object.
    bridge::Reply call(std::string_view name, json::Value payload = json::Value::object()) {
        return bridge::invoke(commands::command_table(), name, payload);
    }
    static common::HttpClient client() { return *common::http_client(); }
    // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::chrono::milliseconds> waits() {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }
    fs::path file() const { return sandbox.app_dir() / "accounts.json"; }

    test::MicrosoftFake fake{sandbox};
    std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_waits;
    std::vector<int> m_requests_before_wait;
};

TEST_F(SignInTest, FullSignInStoresAProtectedMicrosoftAccount) {
    // Three pending answers and then tokens make four polls, the count checked below.
    fake.tokens({test::pending_reply(), test::pending_reply(), test::pending_reply(),
                 test::ms_tokens("EwA-ms-access", "M.R3_refresh-1")});

    auto info = call("cmd_login_microsoft");
    ASSERT_TRUE(info) << info.error();
    // Compared as exact text, so key order counts. The server's expires_in and interval are left
    // out of the answer.
    EXPECT_EQ(json::write_compact(*info),
              R"({"user_code":"ABCD-EFGH","verification_uri":"https://www.microsoft.com/link","device_code":"DC-1"})");
    auto dc = fake.http.requests_for(test::DeviceCodePath);
    ASSERT_EQ(dc.size(), 1u);
    // The form body is compared byte for byte, so the percent-encoding is checked too: the "::" in
    // the scope has to arrive as %3A%3A.
    EXPECT_EQ(dc[0].body, "client_id=00000000402b5328&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL"
                          "&response_type=device_code");
    EXPECT_EQ(dc[0].headers["content-type"], "application/x-www-form-urlencoded");

    // Stderr is captured around the poll so that it can be searched for the Minecraft token
    // further down.
    testing::internal::CaptureStderr();
    auto account = call("cmd_poll_microsoft_auth");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(account) << account.error();
    // The command answers with both tokens as null, although the stored account has them. Callers
    // of the command learn who signed in but do not get the tokens.
    EXPECT_EQ(json::write_compact(*account),
              R"({"uuid":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","username":"Alex","account_type":"microsoft","access_token":null,"refresh_token":null})");

    // Four polls, each after a 5 s wait; the first wait comes before any request.
    EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>(4, 5000ms));
    EXPECT_EQ(m_requests_before_wait.front(), 0);
    auto polls = fake.http.requests_for(test::TokenPath);
    ASSERT_EQ(polls.size(), 4u);
    for (const auto& p : polls)
        EXPECT_EQ(p.body, "client_id=00000000402b5328&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
                          "&device_code=DC-1");

    auto xbl = fake.http.requests_for(test::XblPath);
    ASSERT_EQ(xbl.size(), 1u);
    // Each step of the chain carries a value from the reply before it. Here the Microsoft access
    // token becomes the RpsTicket, with no prefix added.
    EXPECT_EQ(xbl[0].body, R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"EwA-ms-access","SiteName":"user.auth.xboxlive.com"},"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(xbl[0].headers["content-type"], "application/json");
    auto xsts = fake.http.requests_for(test::XstsPath);
    ASSERT_EQ(xsts.size(), 1u);
    // The Token from the Xbox Live reply is passed on as the single entry of UserTokens.
    EXPECT_EQ(xsts[0].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-user-token"]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    auto login = fake.http.requests_for(test::LoginPath);
    ASSERT_EQ(login.size(), 1u);
    // The identity token joins the user hash and the XSTS token as "XBL3.0 x=<hash>;<token>".
    EXPECT_EQ(login[0].body, R"({"identityToken":"XBL3.0 x=2535405290;xsts-token"})");
    auto profile = fake.http.requests_for(test::ProfilePath);
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].method, "GET");
    EXPECT_EQ(profile[0].body, "");
    // The profile request has no body; the access token from the login reply goes in the header
    // instead.
    EXPECT_EQ(profile[0].headers["authorization"], "Bearer mc-access-1");

    // Stored, active, with both tokens; on disk neither token is in the clear.
    auto active = get_active_account();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->access_token, "mc-access-1");
    EXPECT_EQ(active->refresh_token, "M.R3_refresh-1");
    std::string text = test::read_file(file());
    // The store read above gave both tokens back in plain form, so their absence from the raw file
    // means they are written in a protected form, not dropped.
    EXPECT_EQ(text.find("mc-access-1"), std::string::npos);
    EXPECT_EQ(text.find("M.R3_refresh-1"), std::string::npos);
    EXPECT_EQ(err.find("mc-access"), std::string::npos);

    // The pending sign-in is over.
    auto again = call("cmd_poll_microsoft_auth");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No Microsoft login in progress");
}

// With no device code pending the poll fails before any traffic, so not even the token endpoint is
// asked.
TEST_F(SignInTest, PollWithoutSignInSendsNothing) {
    auto r = call("cmd_poll_microsoft_auth");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No Microsoft login in progress");
    EXPECT_EQ(fake.http.total(), 0);
}

// Walks the poll loop through its endings. Each case requests a new device code, queues token
// replies, and then checks the result, the number of token requests and the exact waits.
TEST_F(SignInTest, PollOutcomes) {
    const FakeReply html{502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"};
    struct Case {
        const char* name;
        std::deque<FakeReply> replies;
        // When unset, the device-code reply carries no interval, and the expected waits show a
        // default of 5 s.
        std::optional<std::uint64_t> interval;
        std::string error; // empty: signed in
        int token_requests;
        std::vector<std::chrono::milliseconds> waits;
    };
    // Each request has its own wait before it, so token_requests equals the length of waits
    // throughout. In the slow_down case the first wait is 5 s, the reply adds 5 s, and the longer
    // 10 s stays for the next two polls. In the last case a single queued pending reply repeats
    // until the poll gives up after 60 requests.
    const Case cases[] = {
        {.name = "slow_down keeps polling 5 s slower",
         .replies = {{400, R"({"error":"slow_down"})"}, test::pending_reply(), test::ms_tokens("a", "r")},
         .token_requests = 3,
         .waits = {5000ms, 10000ms, 10000ms}},
        {.name = "a larger server interval is honoured",
         .replies = {test::pending_reply(), test::ms_tokens("a", "r")},
         .interval = 9,
         .token_requests = 2,
         .waits = {9000ms, 9000ms}},
        {.name = "expired code",
         .replies = {{400, R"({"error":"expired_token","error_description":"The code has expired."})"}},
         .error = "MS auth error: expired_token",
         .token_requests = 1,
         .waits = {5000ms}},
        {.name = "declined",
         .replies = {test::pending_reply(), {400, R"({"error":"access_denied"})"}},
         .error = "MS auth error: access_denied",
         .token_requests = 2,
         .waits = {5000ms, 5000ms}},
        {.name = "pending with an access token is still pending",
         .replies = {{400, R"({"error":"authorization_pending","access_token":"x"})"}, test::ms_tokens("a", "r")},
         .token_requests = 2,
         .waits = {5000ms, 5000ms}},
        {.name = "empty object", .replies = {{200, "{}"}}, .error = "No access token", .token_requests = 1, .waits = {5000ms}},
        {.name = "both null",
         .replies = {{200, R"({"error":null,"access_token":null})"}},
         .error = "No access token",
         .token_requests = 1,
         .waits = {5000ms}},
        {.name = "sixty pending answers", .replies = {test::pending_reply()}, .error = "Microsoft auth timed out",
         .token_requests = 60, .waits = std::vector<std::chrono::milliseconds>(60, 5000ms)},
    };
    // All cases share one fixture, so the recorded waits are cleared here and the request count is
    // taken as a difference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(m_mutex);
            m_waits.clear();
        }
        // The object is left open so that the interval can be added before the closing brace. It
        // has no expires_in, which shows that the field is optional.
        std::string body = R"({"user_code":"U","device_code":"DC-2","verification_uri":"https://www.microsoft.com/link")";
        if (c.interval) body += fmt::format(R"(,"interval":{})", *c.interval);
        fake.device_code({200, body + "}"});
        // Needed in each round, because a poll that signs in uses up the pending code.
        ASSERT_TRUE(request_device_code(client()));
        fake.tokens(c.replies);
        int before = fake.http.count(test::TokenPath);
        auto r = poll_microsoft_auth(client(), poll_sleeper());
        // A case that signs in also runs the whole token chain, which the fake's default replies
        // let through.
        if (c.error.empty()) EXPECT_TRUE(r) << r.error();
        else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(fake.http.count(test::TokenPath) - before, c.token_requests);
        EXPECT_EQ(waits(), c.waits);
    }

    // A token reply that is not JSON ends the poll with the client's decoding text.
    ASSERT_TRUE(request_device_code(client()));
    // The content decides here, not the 502 status: the body cannot be parsed, so the error is the
    // decoding text and has no "MS auth error" prefix.
    fake.tokens({html});
    auto r = poll_microsoft_auth(client(), poll_sleeper());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("error decoding response body")) << r.error();
}

// An error from the token endpoint does not drop the pending code, so the user can poll again
// without starting over. Two equal request bodies prove that the same device code was sent both
// times.
TEST_F(SignInTest, AFailedPollKeepsTheCodeForTheNextPoll) {
    ASSERT_TRUE(request_device_code(client()));
    fake.tokens({{400, R"({"error":"server_error"})"}});
    ASSERT_FALSE(poll_microsoft_auth(client(), poll_sleeper()));
    fake.tokens({test::ms_tokens("a", "r")});
    ASSERT_TRUE(poll_microsoft_auth(client(), poll_sleeper()));
    auto polls = fake.http.requests_for(test::TokenPath);
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[0].body, polls[1].body);
}

// refresh_token is optional in the token reply. The account is still signed in, and its refresh
// token is left unset instead of being an empty string.
TEST_F(SignInTest, ATokenReplyWithoutRefreshTokenSignsInWithoutOne) {
    ASSERT_TRUE(request_device_code(client()));
    fake.tokens({{200, R"({"access_token":"a"})"}});
    auto r = poll_microsoft_auth(client(), poll_sleeper());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->refresh_token);
}

// The reply is judged by its fields and not by its status: device_code, user_code and
// verification_uri must be there, and a failure names the first problem and quotes the body.
TEST_F(SignInTest, DeviceCodeReplies) {
    // An error status whose body holds the three strings is accepted.
    fake.device_code({400, R"({"device_code":"D","user_code":"U","verification_uri":"V"})"});
    auto ok = request_device_code(client());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->device_code, "D");

    fake.device_code({200, R"({"user_code":"U","verification_uri":"V"})"});
    auto r = request_device_code(client());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Device code failed: missing field `device_code`")) << r.error();
    EXPECT_TRUE(r.error().ends_with(Em + R"( body: {"user_code":"U","verification_uri":"V"})")) << r.error();

    // The optional numbers may be left out but not malformed: a negative interval or a fractional
    // expires_in makes the whole reply fail.
    for (const char* bad : {R"({"device_code":"D","user_code":"U","verification_uri":"V","interval":-1})",
                            R"({"device_code":"D","user_code":"U","verification_uri":"V","expires_in":1.5})"}) {
        SCOPED_TRACE(bad);
        fake.device_code({200, bad});
        EXPECT_FALSE(request_device_code(client()));
    }
}

// Breaks the token chain one step at a time and checks the text the user sees. A message names the
// step, the HTTP status with its reason phrase, the parse problem and the quoted body; the empty
// user list has a fixed text of its own.
TEST_F(SignInTest, ChainFailureTexts) {
    const std::string xsts_refusal =
        R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://start.ui.xboxlive.com/CreateAccount"})";
    const std::string html = "<!DOCTYPE html><html><head><title>Service Unavailable</title></head></html>";
    struct Case {
        const char* name;
        // Changes one reply of a fresh fake; the other steps keep their good defaults. Some of
        // these lambdas capture the strings above by reference, so the table must not outlive
        // them.
        std::function<void(test::MicrosoftFake&)> arrange;
        // The start and end of the message are checked separately, which leaves the parser's own
        // wording in the middle free where a case does not spell it out.
        std::string starts;
        std::string ends;
        int chain_requests;
    };
    // chain_requests gives the failing step: 1 Xbox Live, 2 XSTS, 3 login, 4 profile. An HTTP
    // error status is not a failure by itself; a step fails when its body lacks what is needed.
    // The bodies are all shorter than the 300 bytes that quoted_body keeps, so they appear whole,
    // with token values masked even where the text is not valid JSON.
    const Case cases[] = {
        {.name = "XSTS refusal without Token",
         .arrange = [&](auto& f) { f.xsts({401, xsts_refusal}); },
         .starts = "XSTS auth failed (HTTP 401 Unauthorized): missing field `Token`",
         .ends = Em + " body: " + xsts_refusal,
         .chain_requests = 2},
        {.name = "XSTS Token without DisplayClaims",
         .arrange = [](auto& f) { f.xsts({200, R"({"Token":"t"})"}); },
         .starts = "XSTS auth failed (HTTP 200 OK): missing field `DisplayClaims`",
         .ends = R"( body: {"Token":"***"})",
         .chain_requests = 2},
        {.name = "no game on the account",
         .arrange = [](auto& f) {
             f.profile({404, R"({"path":"/minecraft/profile","errorType":"NOT_FOUND","error":"NOT_FOUND","errorMessage":"The server has not found anything matching the request URI"})"});
         },
         .starts = "Minecraft profile failed (HTTP 404 Not Found): missing field `id`",
         .ends = R"(matching the request URI"})",
         .chain_requests = 4},
        {.name = "HTML error page",
         .arrange = [&](auto& f) { f.xbl({503, html, "text/html"}); },
         .starts = "Xbox Live auth failed (HTTP 503 Service Unavailable): ",
         .ends = Em + " body: " + html,
         .chain_requests = 1},
        {.name = "empty body",
         .arrange = [](auto& f) { f.login({200, ""}); },
         .starts = "Minecraft auth failed (HTTP 200 OK): ",
         .ends = Em + " body: ",
         .chain_requests = 3},
        {.name = "status without a reason phrase",
         .arrange = [](auto& f) { f.login({599, "oops"}); },
         .starts = "Minecraft auth failed (HTTP 599 <unknown status code>): ",
         .ends = Em + " body: oops",
         .chain_requests = 3},
        {.name = "trailing text after the value",
         .arrange = [](auto& f) { f.login({200, R"({"access_token":"x"} trailing)"}); },
         .starts = "Minecraft auth failed (HTTP 200 OK): ",
         .ends = R"( body: {"access_token":"***"} trailing)",
         .chain_requests = 3},
        {.name = "empty user list",
         .arrange = [](auto& f) { f.xbl({200, R"({"Token":"t","DisplayClaims":{"xui":[]}})"}); },
         .starts = "No user hash from XBL",
         .ends = "No user hash from XBL",
         .chain_requests = 1},
        {.name = "profile without id",
         .arrange = [](auto& f) { f.profile({200, R"({"name":"Alex"})"}); },
         .starts = "Minecraft profile failed (HTTP 200 OK): missing field `id`",
         .ends = R"( body: {"name":"Alex"})",
         .chain_requests = 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake starts its counts at zero and takes over the endpoint variables, so neither
        // the fixture's fake nor the previous case affects this one.
        test::MicrosoftFake f(sandbox);
        c.arrange(f);
        // Enters the chain directly with a Microsoft token, so no device code or token request is
        // involved.
        auto r = xbox_to_minecraft_account(client(), "ms-access", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
        EXPECT_TRUE(r.error().ends_with(c.ends)) << r.error();
        EXPECT_EQ(f.chain_requests(), c.chain_requests);
    }
}

// The two replies carry different hashes on purpose: the login must use "first" from Xbox Live,
// not "second" from the same list or "other" from XSTS. An unknown field such as Extra is ignored.
TEST_F(SignInTest, ChainUsesTheFirstUserHashAndTheProfileIdAsItIs) {
    fake.xbl({200, R"({"Token":"xbl","DisplayClaims":{"xui":[{"uhs":"first"},{"uhs":"second"}]},"Extra":1})"});
    fake.xsts({200, R"({"Token":"xsts","DisplayClaims":{"xui":[{"uhs":"other"}]}})"});
    fake.profile(test::profile_reply("0F1E-ABC", "Steve"));
    auto r = xbox_to_minecraft_account(client(), "ms", std::string("keep-me"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fake.http.requests_for(test::LoginPath).at(0).body, R"({"identityToken":"XBL3.0 x=first;xsts"})");
    // The id is kept with its capitals and dash. Nothing is normalised, which matters because a
    // refresh looks up the stored entry by this id.
    EXPECT_EQ(r->uuid, "0F1E-ABC");
    EXPECT_EQ(r->username, "Steve");
    // The refresh token is handed through to the account; the chain itself does not get one from
    // these services.
    EXPECT_EQ(r->refresh_token, "keep-me");
    EXPECT_EQ(r->access_token, "mc-access-1");
    EXPECT_FALSE(fs::exists(file())) << "the chain stores nothing";
}

// quoted_body limits a reply to 300 bytes for error texts without splitting a UTF-8 character.
TEST(QuotedBody, CutsAtACharacterAndMasksTokens) {
    std::string thousand(1000, 'x');
    EXPECT_EQ(quoted_body(thousand), std::string(300, 'x'));
    // A two-byte character on bytes 300 and 301 is left out whole.
    std::string straddle = std::string(299, 'a') + "é" + "tail";
    EXPECT_EQ(quoted_body(straddle), std::string(299, 'a'));
    // 298 letters and a two-byte character make exactly 300 bytes, so nothing is cut.
    std::string fits = std::string(298, 'a') + "é";
    EXPECT_EQ(quoted_body(fits), fits);

    struct Case {
        std::string body;
        std::string quoted;
    };
    // Masking goes by the key, in any of the spellings shown, and applies to string values. So
    // token_type is masked as well, while a value that merely reads "token" stays, as do the array
    // under tokens and the number under id_token. An escaped quote does not end the value, and a
    // value cut off before its closing quote is masked to the end and closed.
    const Case cases[] = {
        {R"({"access_token":"eyJ0eXAi","token_type":"Bearer"})", R"({"access_token":"***","token_type":"***"})"},
        {R"({"Token" : "abc\"def","DisplayClaims":{}})", R"({"Token" : "***","DisplayClaims":{}})"},
        {R"({"RefreshToken":"M.R3","name":"token"})", R"({"RefreshToken":"***","name":"token"})"},
        {R"({"expires_in":3600,"refresh_token":"cut-off)", R"({"expires_in":3600,"refresh_token":"***")"},
        {R"({"tokens":["a"],"id_token":5})", R"({"tokens":["a"],"id_token":5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(quoted_body(c.body), c.quoted);
    }
}

// The reason phrase comes from the code and not from the server's reply; a status that is not in
// the table gets the placeholder text.
TEST(StatusWithReason, UsesOurOwnTable) {
    EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
    EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
    EXPECT_EQ(status_with_reason(451), "451 Unavailable For Legal Reasons");
    EXPECT_EQ(status_with_reason(299), "299 <unknown status code>");
}

// ---- refresh -------------------------------------------------------------------------------------

class RefreshTest : public SignInTest {
protected:
    // Starts from a store with the Microsoft account at index 0 and an offline account at index 1,
    // the offline one active. That way a test can see both whether an entry keeps its place and
    // whether a refresh changes the active account.
    void SetUp() override {
        SignInTest::SetUp();
        Account other{.uuid = "o1", .username = "Steve", .account_type = AccountType::Offline};
        Account ms{.uuid = "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
                   .username = "OldName",
                   .account_type = AccountType::Microsoft,
                   .access_token = "mc-old",
                   .refresh_token = "M.R3_old"};
        // A failure here is fatal, so the test body does not run against a store that was not
        // written.
        ASSERT_TRUE(save_account_store({.accounts = {ms, other}, .active_uuid = "o1"}));
    }
};

// A successful refresh runs the whole chain again and updates the entry whose uuid equals the
// profile id. The name is updated too, from "OldName" to "Alex".
TEST_F(RefreshTest, RotatesTheTokensInPlace) {
    fake.tokens({test::ms_tokens("ms-new", "M.R3_new")});
    fake.login(test::mc_login_reply("mc-new"));
    auto r = refresh_microsoft_account(client(), "M.R3_old");
    ASSERT_TRUE(r) << r.error();
    auto sent = fake.http.requests_for(test::TokenPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "client_id=00000000402b5328&grant_type=refresh_token&refresh_token=M.R3_old"
                            "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL");
    // The chain has to start from the newly issued Microsoft token, not from anything stored.
    EXPECT_NE(fake.http.requests_for(test::XblPath).at(0).body.find("\"RpsTicket\":\"ms-new\""), std::string::npos);
    AccountStore s = load_account_store();
    ASSERT_EQ(s.accounts.size(), 2u);
    EXPECT_EQ(s.accounts[0].username, "Alex");
    EXPECT_EQ(s.accounts[0].access_token, "mc-new");
    EXPECT_EQ(s.accounts[0].refresh_token, "M.R3_new");
    // The offline account was active before, so this shows that a refresh also makes the refreshed
    // account active.
    EXPECT_EQ(s.active_uuid, "0f1e2d3c4b5a69788796a5b4c3d2e1f0");

    // A reply without a new refresh token keeps the one given.
    fake.tokens({{200, R"({"access_token":"ms-3"})"}});
    ASSERT_TRUE(refresh_microsoft_account(client(), "M.R3_new"));
    EXPECT_EQ(load_account_store().accounts[0].refresh_token, "M.R3_new");
}

// A refresh writes the store only after its last step has succeeded. The file is compared as raw
// text before and after each case, so even a rewrite with different bytes would show up.
TEST_F(RefreshTest, FailuresStoreNothing) {
    struct Case {
        const char* name;
        FakeReply token;
        std::function<void(test::MicrosoftFake&)> arrange;
        std::string error; // prefix
        int chain_requests;
    };
    // An error field wins over an access token in the same reply. The first four cases fail at the
    // token endpoint and never reach the chain. The last one gets through to the profile request,
    // and the new refresh token it received is not stored.
    const Case cases[] = {
        {.name = "revoked refresh token",
         .token = {400, R"({"error":"invalid_grant","error_description":"The refresh token has expired."})"},
         .error = "Token refresh failed: invalid_grant",
         .chain_requests = 0},
        {.name = "error and access token",
         .token = {200, R"({"error":"temporarily_unavailable","access_token":"x"})"},
         .error = "Token refresh failed: temporarily_unavailable",
         .chain_requests = 0},
        {.name = "neither", .token = {200, R"({"token_type":"bearer"})"}, .error = "No access token in refresh response", .chain_requests = 0},
        {.name = "not JSON", .token = {500, "<html>oops</html>", "text/html"}, .error = "error decoding response body", .chain_requests = 0},
        {.name = "profile fails",
         .token = test::ms_tokens("ms-new", "M.R3_dropped"),
         .arrange = [](auto& f) { f.profile({404, R"({"error":"NOT_FOUND"})"}); },
         .error = "Minecraft profile failed (HTTP 404 Not Found)",
         .chain_requests = 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::MicrosoftFake f(sandbox);
        f.tokens({c.token});
        // Cases that fail at the token endpoint have no arrange function, and calling an empty
        // std::function would throw.
        if (c.arrange) c.arrange(f);
        std::string before = test::read_file(file());
        auto r = refresh_microsoft_account(client(), "M.R3_old");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_EQ(f.chain_requests(), c.chain_requests);
        EXPECT_EQ(test::read_file(file()), before);
    }
}

// The entry to update is found by the profile id, not by the refresh token that was used. With the
// unknown id "ffff0000" the store grows from two entries to three, the old entry keeps its tokens,
// and the new one becomes active.
TEST_F(RefreshTest, AProfileIdThatNoEntryHasIsAppended) {
    fake.profile(test::profile_reply("ffff0000", "Newcomer"));
    ASSERT_TRUE(refresh_microsoft_account(client(), "M.R3_old"));
    AccountStore s = load_account_store();
    ASSERT_EQ(s.accounts.size(), 3u);
    EXPECT_EQ(s.accounts[0].access_token, "mc-old");
    EXPECT_EQ(s.accounts[2].uuid, "ffff0000");
    EXPECT_EQ(s.active_uuid, "ffff0000");
}

// A failed refresh must not stop a launch: the caller gets the stored account back unchanged, and
// the reason goes to stderr as a warning.
TEST_F(RefreshTest, BeforeLaunchFallsBackToTheStoredAccount) {
    auto stored = load_account_store().accounts[0];
    fake.tokens({{400, R"({"error":"invalid_grant"})"}});
    testing::internal::CaptureStderr();
    Account used = refresh_before_launch(client(), stored);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(used, stored);
    EXPECT_EQ(err, "Warning: failed to refresh token before launch: Token refresh failed: invalid_grant\n");

    Account offline = load_account_store().accounts[1];
    // The failed refresh above has already made requests, so the offline case is checked against
    // the count at this point instead of against zero.
    int before = fake.http.total();
    EXPECT_EQ(refresh_before_launch(client(), offline), offline);
    EXPECT_EQ(fake.http.total(), before);
}

// ---- commands ------------------------------------------------------------------------------------

TEST_F(RefreshTest, SwitchRefreshesAMicrosoftAccountAndMakesItActive) {
    testing::internal::CaptureStderr();
    auto r = call("cmd_switch_account", {{"uuid", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    // The answer holds the refreshed name, so the command replies with the account as it is after
    // the refresh. The tokens are nulled here too and are checked through the store.
    EXPECT_EQ((*r)["username"], "Alex");
    EXPECT_TRUE((*r)["access_token"].is_null());
    EXPECT_EQ(get_active_account()->access_token, "mc-access-1");
    EXPECT_EQ(err, "");
}

// The switch itself does not depend on the refresh. When the token endpoint refuses, the account
// still becomes active with its old name and both old tokens.
TEST_F(RefreshTest, SwitchWithAFailingRefreshWarnsAndSwitchesAnyway) {
    fake.tokens({{400, R"({"error":"invalid_grant"})"}});
    testing::internal::CaptureStderr();
    auto r = call("cmd_switch_account", {{"uuid", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["username"], "OldName");
    EXPECT_EQ(err, "Warning: failed to refresh MS token on switch: Token refresh failed: invalid_grant\n");
    auto active = get_active_account();
    EXPECT_EQ(active->access_token, "mc-old");
    EXPECT_EQ(active->refresh_token, "M.R3_old");
}

// Switching to, refreshing and creating offline accounts must work without a network, so the total
// request count stays at zero.
TEST_F(RefreshTest, OfflineAccountsMakeNoRequests) {
    auto r = call("cmd_switch_account", {{"uuid", "o1"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::write_compact(*r),
              R"({"uuid":"o1","username":"Steve","account_type":"offline","access_token":null,"refresh_token":null})");
    auto refreshed = call("cmd_refresh_account");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(*refreshed, *r);
    auto offline = call("cmd_login_offline", {{"username", "Player"}});
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(fake.http.total(), 0);

    auto missing = call("cmd_switch_account", {{"uuid", "nobody"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Account not found");
}

TEST_F(RefreshTest, RefreshCommandAnswersWithTheStoredAccountWhenTheRefreshFails) {
    // The refresh command takes no uuid and works on the active account, which is the offline one
    // after SetUp.
    ASSERT_TRUE(switch_active_account("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
    fake.tokens({{400, R"({"error":"invalid_grant"})"}});
    testing::internal::CaptureStderr();
    auto r = call("cmd_refresh_account");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["username"], "OldName");
    EXPECT_EQ(err, "Warning: failed to refresh MS token: Token refresh failed: invalid_grant\n");
    // A working refresh answers with the refreshed account.
    fake.tokens({test::ms_tokens("ms-new", "M.R3_new")});
    // The failed attempt left the stored refresh token in place, so the same command can succeed
    // as soon as the service answers properly.
    r = call("cmd_refresh_account");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["username"], "Alex");
    EXPECT_EQ(get_active_account()->refresh_token, "M.R3_new");
}

// Follows the store commands from a state with no accounts.json through to an emptied one.
TEST_F(SignInTest, StoreCommandsWithoutAFile) {
    auto none = call("cmd_get_account");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
    auto list = call("cmd_get_accounts");
    ASSERT_TRUE(list);
    EXPECT_EQ(json::write_compact(*list), "[]");
    EXPECT_TRUE(call("cmd_refresh_account")->is_null());
    // Reading commands, and a refresh with no active account, answer null or an empty list and do
    // not create the file.
    EXPECT_FALSE(fs::exists(file()));

    // Two characters is one below the minimum. The name is checked before anything is stored, so a
    // refused login leaves no file behind.
    auto refused = call("cmd_login_offline", {{"username", "ab"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Username must be 3\u201316 characters");
    EXPECT_FALSE(fs::exists(file()));

    auto a = call("cmd_login_offline", {{"username", "Alpha"}});
    auto b = call("cmd_login_offline", {{"username", "Bravo"}});
    ASSERT_TRUE(a && b);
    // The latest login becomes the active account.
    EXPECT_EQ(*call("cmd_get_account"), *b);
    EXPECT_EQ(call("cmd_get_accounts")->size(), 2u);
    auto removed = call("cmd_remove_account", {{"uuid", (*b)["uuid"]}});
    ASSERT_TRUE(removed);
    // Removal answers with the account that is active afterwards. Removing the active Bravo hands
    // over to Alpha, and removing Alpha, the last one, gives null.
    EXPECT_EQ(*removed, *a);
    removed = call("cmd_remove_account", {{"uuid", (*a)["uuid"]}});
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->is_null());

    ASSERT_TRUE(call("cmd_login_offline", {{"username", "Charlie"}}));
    auto out = call("cmd_logout");
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->is_null());
    EXPECT_TRUE(call("cmd_get_account")->is_null());
    EXPECT_EQ(json::write_compact(*call("cmd_get_accounts")), "[]");
    // After the logout the file stays, with an empty list and a null active_uuid. The text is
    // compared exactly, including the two-space indent and no newline at the end.
    EXPECT_EQ(test::read_file(file()), "{\n  \"accounts\": [],\n  \"active_uuid\": null\n}");
}

} // namespace
} // namespace tolvex::accounts

namespace tolvex::accounts {
namespace {

TEST_F(SignInTest, AStalledServiceEndsInATimeOut) {
    // Sets a 200 ms limit against a service that answers after 8000 ms. The 6000 ms bound below
    // lies between the two, so a call that waits for the answer fails the test.
    sandbox.set_env("TOLVEX_REQUEST_TIMEOUT_MS", "200");
    fake.http.serve(test::DeviceCodePath, test::Route{.status = 200,
                                                      .body = R"({"device_code":"D","user_code":"U","verification_uri":"V"})",
                                                      .content_type = "application/json",
                                                      .delay_ms = 8000});
    auto started = std::chrono::steady_clock::now();
    auto r = call("cmd_login_microsoft");
    ASSERT_FALSE(r);
    // Well before the service answers, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6000ms) << r.error();
}

TEST_F(RefreshTest, WarningsCarryNoTokenValues) {
    ASSERT_TRUE(switch_active_account("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
    // The reply has a token but null DisplayClaims, so parsing fails and the warning quotes a body
    // with a live token in it.
    fake.xsts({401, R"({"Token":"live-xsts-token-value","DisplayClaims":null})"});
    testing::internal::CaptureStderr();
    auto r = call("cmd_refresh_account");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_TRUE(err.starts_with("Warning: failed to refresh MS token: XSTS auth failed (HTTP 401 Unauthorized): ")) << err;
    // Proves that the body was quoted at all; without this, the next check would also pass if the
    // warning had simply left the body out.
    EXPECT_NE(err.find(R"("Token":"***")"), std::string::npos) << err;
    EXPECT_EQ(err.find("live-xsts-token-value"), std::string::npos) << err;
    EXPECT_EQ(err.find("M.R3_old"), std::string::npos);
}

} // namespace
} // namespace tolvex::accounts
