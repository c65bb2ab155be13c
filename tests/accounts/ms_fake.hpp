#pragma once
// A loopback stand-in for the Microsoft account, Xbox Live, XSTS and Minecraft services, with the
// replies the real ones give. Token-endpoint replies are queued; the last one repeats.
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"

#include <deque>
#include <mutex>
#include <string>

namespace tolvex::test {

// Field order matters because tests build this as an aggregate: {400, body} sets status and body
// and keeps the JSON content type, and a third value such as "text/html" replaces it.
struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
};

inline const std::string DeviceCodePath = "/oauth20_connect.srf";
inline const std::string TokenPath = "/oauth20_token.srf";
inline const std::string XblPath = "/user/authenticate";
inline const std::string XstsPath = "/xsts/authorize";
inline const std::string LoginPath = "/authentication/login_with_xbox";
inline const std::string ProfilePath = "/minecraft/profile";

// Realistic replies.
inline FakeReply pending_reply() {
    return {400, R"({"error":"authorization_pending","error_description":"The user has not yet completed authorization."})"};
}
inline FakeReply ms_tokens(const std::string& access, const std::string& refresh) {
    return {200, R"({"token_type":"bearer","expires_in":3600,"scope":"service::user.auth.xboxlive.com::MBI_SSL","access_token":")" +
                     access + R"(","refresh_token":")" + refresh + R"(","user_id":"a1b2c3"})"};
}
// Serves for both the Xbox Live and the XSTS reply, which are read alike: the token at the top
// level, the user hash at DisplayClaims.xui[0].uhs.
inline FakeReply xbl_reply(const std::string& token, const std::string& uhs) {
    return {200, R"({"IssueInstant":"2026-12-15T20:00:00.0000000Z","NotAfter":"2026-12-29T20:00:00.0000000Z","Token":")" +
                     token + R"(","DisplayClaims":{"xui":[{"uhs":")" + uhs + R"("}]}})"};
}
inline FakeReply mc_login_reply(const std::string& token) {
    return {200, R"({"username":"5f4b0c1e-0000-4000-8000-000000000000","roles":[],"access_token":")" + token +
                     R"(","token_type":"Bearer","expires_in":86400})"};
}
inline FakeReply profile_reply(const std::string& id, const std::string& name) {
    return {200, R"({"id":")" + id + R"(","name":")" + name + R"(","skins":[],"capes":[]})"};
}

class MicrosoftFake {
public:
    // A second fake on the same sandbox overwrites these six variables, which lets a test put a
    // fresh one in front of the fixture's own.
    explicit MicrosoftFake(Sandbox& sandbox) {
        sandbox.set_env("TOLVEX_MICROSOFT_DEVICE_CODE_ENDPOINT", http.url(DeviceCodePath));
        sandbox.set_env("TOLVEX_MICROSOFT_TOKEN_ENDPOINT", http.url(TokenPath));
        sandbox.set_env("TOLVEX_XBOX_USER_AUTH_ENDPOINT", http.url(XblPath));
        sandbox.set_env("TOLVEX_XSTS_AUTHORIZE_ENDPOINT", http.url(XstsPath));
        sandbox.set_env("TOLVEX_MINECRAFT_LOGIN_ENDPOINT", http.url(LoginPath));
        sandbox.set_env("TOLVEX_MINECRAFT_PROFILE_ENDPOINT", http.url(ProfilePath));
        device_code({200, R"({"user_code":"ABCD-EFGH","device_code":"DC-1","verification_uri":"https://www.microsoft.com/link","expires_in":900,"interval":5,"message":"..."})"});
        http.handle(TokenPath, [this](const httplib::Request&, httplib::Response& res) {
            FakeReply r;
            {
                // The reply is copied out under the lock and sent after it. With A and B queued,
                // three polls get A, B, B.
                std::lock_guard lock(m_mutex);
                r = m_tokens.front();
                if (m_tokens.size() > 1) m_tokens.pop_front();
            }
            res.status = r.status;
            res.set_content(r.body, r.content_type);
        });
        tokens({ms_tokens("EwA-ms-access", "M.R3_refresh-1")});
        xbl(xbl_reply("xbl-user-token", "2535405290"));
        xsts(xbl_reply("xsts-token", "2535405290"));
        login(mc_login_reply("mc-access-1"));
        profile(profile_reply("0f1e2d3c4b5a69788796a5b4c3d2e1f0", "Alex"));
    }

    void device_code(const FakeReply& r) { serve(DeviceCodePath, r); }
    // Replaces the whole queue, unsent replies included. The list needs at least one reply,
    // because the handler takes front() on each request.
    void tokens(std::deque<FakeReply> replies) {
        std::lock_guard lock(m_mutex);
        m_tokens = std::move(replies);
    }
    void xbl(const FakeReply& r) { serve(XblPath, r); }
    void xsts(const FakeReply& r) { serve(XstsPath, r); }
    void login(const FakeReply& r) { serve(LoginPath, r); }
    void profile(const FakeReply& r) { serve(ProfilePath, r); }

    // Requests to the four token-chain services.
    [[nodiscard]] int chain_requests() const {
        return http.count(XblPath) + http.count(XstsPath) + http.count(LoginPath) + http.count(ProfilePath);
    }

    HttpFake http;

private:
    void serve(const std::string& path, const FakeReply& r) {
        http.serve(path, Route{.status = r.status, .body = r.body, .content_type = r.content_type});
    }
    std::mutex m_mutex;
    std::deque<FakeReply> m_tokens;
};

} // namespace tolvex::test
