#pragma once
// The replies of the Microsoft account, Xbox Live and Minecraft services, and the reading rule
// the sign-in, the chain and the refresh share. Internal to the accounts area.
#include "core/accounts/accounts.hpp"

#include "core/common/http.hpp"
#include "core/common/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::accounts::detail {

struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::uint64_t> interval;
};
constexpr auto describe(std::type_identity<DeviceCodeResponse>) {
    return json::record<DeviceCodeResponse>(
        "DeviceCodeResponse", json::field("device_code", &DeviceCodeResponse::device_code),
        json::field("user_code", &DeviceCodeResponse::user_code),
        json::field("verification_uri", &DeviceCodeResponse::verification_uri),
        json::field("expires_in", &DeviceCodeResponse::expires_in), json::field("interval", &DeviceCodeResponse::interval));
}

struct TokenResponse {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> error;
};
constexpr auto describe(std::type_identity<TokenResponse>) {
    return json::record<TokenResponse>("TokenResponse", json::field("access_token", &TokenResponse::access_token),
                                       json::field("refresh_token", &TokenResponse::refresh_token),
                                       json::field("error", &TokenResponse::error));
}

struct XblXui {
    std::string uhs;
};
constexpr auto describe(std::type_identity<XblXui>) {
    return json::record<XblXui>("XblXui", json::field("uhs", &XblXui::uhs));
}
struct XblDisplayClaims {
    std::vector<XblXui> xui;
};
constexpr auto describe(std::type_identity<XblDisplayClaims>) {
    return json::record<XblDisplayClaims>("XblDisplayClaims", json::field("xui", &XblDisplayClaims::xui));
}
struct XblResponse {
    std::string Token;
    XblDisplayClaims DisplayClaims;
};
constexpr auto describe(std::type_identity<XblResponse>) {
    return json::record<XblResponse>("XblResponse", json::field("Token", &XblResponse::Token),
                                     json::field("DisplayClaims", &XblResponse::DisplayClaims));
}

struct McTokenResponse {
    std::string access_token;
};
constexpr auto describe(std::type_identity<McTokenResponse>) {
    return json::record<McTokenResponse>("McTokenResponse", json::field("access_token", &McTokenResponse::access_token));
}

struct McProfileResponse {
    std::string id;
    std::string name;
};
constexpr auto describe(std::type_identity<McProfileResponse>) {
    return json::record<McProfileResponse>("McProfileResponse", json::field("id", &McProfileResponse::id),
                                           json::field("name", &McProfileResponse::name));
}

// The body as text: decoded by the charset of the content type (UTF-8 when none), malformed
// sequences replaced by U+FFFD.
[[nodiscard]] std::string body_text(const common::HttpResponse& response);

// Reads a whole reply as T whatever its status; the failure is "{label} failed (HTTP {status}):
// {reader's complaint} — body: {masked excerpt}".
template <class T>
[[nodiscard]] Result<T> read_auth_response(const common::HttpResponse& response, std::string_view label) {
    std::string text = body_text(response);
    auto record = json::read_document<T>(text);
    if (record) return record;
    return fail(fmt::format("{} failed (HTTP {}): {} \u2014 body: {}", label, status_with_reason(response.status),
                            record.error(), quoted_body(text)));
}

// Reads a token-endpoint reply; a body that is not a TokenResponse gives the client's decoding
// error text.
[[nodiscard]] Result<TokenResponse> read_token_response(const common::HttpResponse& response);

// A form body of URL-encoded pairs in the given order.
[[nodiscard]] std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// POSTs a body of this content type; the failure is the client's own error text.
[[nodiscard]] Result<common::HttpResponse> post(const common::HttpClient& client, const std::string& url,
                                                std::string_view content_type, std::string body);

// POSTs a form; the failure is the client's own error text.
[[nodiscard]] Result<common::HttpResponse> post_form(const common::HttpClient& client, const std::string& url,
                                                     std::string body);

} // namespace tolvex::accounts::detail
