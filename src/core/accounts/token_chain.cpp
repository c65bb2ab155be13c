// Xbox Live user authentication -> XSTS -> Minecraft services login -> profile.
#include "core/accounts/records.hpp"
#include "core/accounts/text.hpp"

#include "core/common/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace tolvex::accounts {

namespace {

// Finds "token" anywhere in the key, ignoring ASCII case, so "Token", "access_token" and
// "identityToken" all match. The cast to unsigned char is needed because tolower is undefined for
// negative values.
bool contains_token_word(std::string_view key) {
    constexpr std::string_view Word = "token";
    if (key.size() < Word.size()) return false;
    for (std::size_t i = 0; i + Word.size() <= key.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < Word.size() && match; ++j)
            match = std::tolower(static_cast<unsigned char>(key[i + j])) == Word[j];
        if (match) return true;
    }
    return false;
}

// The end of the string literal whose opening quote is at `open` (the index of its closing quote,
// or the text's size when it runs to the end).
std::size_t string_end(std::string_view text, std::size_t open) {
    std::size_t i = open + 1;
    while (i < text.size()) {
        // A backslash skips the character after it, so an escaped quote does not end the literal.
        // This may step past the end of a cut text, which then returns the text's size.
        if (text[i] == '\\') i += 2;
        else if (text[i] == '"') return i;
        else ++i;
    }
    return text.size();
}

// Replaces the string values of keys that name a token with "***". Works on any text, JSON or
// not, complete or cut: a live token in a quoted reply must not reach the user's screen or a log.
std::string mask_tokens(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        // Each literal is first copied out as a possible key. {"access_token":"abc"} becomes
        // {"access_token":"***"}, while a literal with no colon and string after it is left as it
        // is.
        std::size_t close = string_end(text, i);
        std::string_view key = text.substr(i + 1, close - i - 1);
        out.append(text.substr(i, std::min(close + 1, text.size()) - i));
        i = close + 1;
        // An index past the size means the literal had no closing quote, so nothing can follow it.
        if (i > text.size() || !contains_token_word(key)) continue;
        std::size_t j = i;
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j >= text.size() || text[j] != ':') continue;
        ++j;
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j >= text.size() || text[j] != '"') continue;
        std::size_t value_end = string_end(text, j);
        // Copies the colon and the spaces around it as they stood, then writes the mask instead of
        // the value. A value cut off before its closing quote has value_end at the text's size, so
        // all that is left of it is dropped.
        out.append(text.substr(i, j - i));
        out += "\"***\"";
        i = value_end + 1;
    }
    return out;
}

// Latin-1 bytes equal their code points, so those from 0x80 up become two UTF-8 bytes: 0xE9 turns
// into C3 A9.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

Result<common::HttpResponse> post_json(const common::HttpClient& client, const std::string& url, std::string body) {
    return detail::post(client, url, "application/json", std::move(body));
}

} // namespace

std::string status_with_reason(int status) {
    std::string_view phrase = common::reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// Masks first and cuts to 300 bytes afterwards, so the limit applies to the masked text and cannot
// split a token away from the key that marks it. The outer string copies the view before the
// temporary it points into is destroyed.
std::string quoted_body(std::string_view body) { return std::string(detail::cut_at_char(mask_tokens(body), 300)); }

namespace detail {

// Lowercases the header so the charset name compares in one form: charset="ISO-8859-1"; gives
// iso-8859-1 once the parameters after it, the quotes and the spaces are removed. Charsets outside
// the list are read as UTF-8.
std::string body_text(const common::HttpResponse& response) {
    std::string type = response.header("Content-Type");
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    auto at = type.find("charset=");
    if (at != std::string::npos) {
        std::string charset = type.substr(at + 8);
        charset = charset.substr(0, charset.find(';'));
        std::erase(charset, '"');
        std::erase(charset, ' ');
        if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "windows-1252")
            return latin1_to_utf8(response.body);
    }
    return to_valid_utf8(response.body);
}

// Does not look at the HTTP status, because the token endpoint reports a pending sign-in as an
// error status with a readable body. Callers must test the error field themselves.
Result<TokenResponse> read_token_response(const common::HttpResponse& response) {
    auto r = json::read_document<TokenResponse>(body_text(response));
    if (!r) return fail(fmt::format("error decoding response body: {}", r.error()));
    return r;
}

// Keys and values are encoded separately before joining, so an "&" or "=" inside a value cannot be
// taken for a separator.
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += common::form_encode(key);
        out.push_back('=');
        out += common::form_encode(value);
    }
    return out;
}

// The reply is capped at SmallReplyLimit bytes. Its status is not examined here; callers judge the
// body.
Result<common::HttpResponse> post(const common::HttpClient& client, const std::string& url,
                                  std::string_view content_type, std::string body) {
    auto r = client.send(common::HttpRequest{.method = "POST",
                                             .url = url,
                                             .headers = {{"Content-Type", std::string(content_type)}},
                                             .body = std::move(body),
                                             .max_body_bytes = common::SmallReplyLimit});
    if (!r) return fail(r.error().message);
    return std::move(*r);
}

Result<common::HttpResponse> post_form(const common::HttpClient& client, const std::string& url, std::string body) {
    return post(client, url, "application/x-www-form-urlencoded", std::move(body));
}

} // namespace detail

// Four requests in sequence, each needing a value from the one before: the Microsoft token buys an
// Xbox Live token, that buys an XSTS token, that buys a Minecraft token, and that opens the
// profile. The first failure ends the chain. Nothing is stored here; the callers pass the account
// to upsert_account.
Result<Account> xbox_to_minecraft_account(const common::HttpClient& client, std::string_view microsoft_access_token,
                                          std::optional<std::string> refresh_token) {
    const auto& s = common::settings();
    using json::Ordered;

    Ordered xbl_properties = Ordered::object();
    xbl_properties["AuthMethod"] = "RPS";
    xbl_properties["RpsTicket"] = std::string(microsoft_access_token);
    xbl_properties["SiteName"] = s.xbox_user_auth_site_name;
    Ordered xbl_body = Ordered::object();
    xbl_body["Properties"] = std::move(xbl_properties);
    xbl_body["RelyingParty"] = s.xbox_live_relying_party;
    xbl_body["TokenType"] = "JWT";
    auto xbl_reply = post_json(client, s.xbox_user_auth_endpoint, json::write_compact(xbl_body));
    if (!xbl_reply) return fail(xbl_reply.error());
    auto xbl = detail::read_auth_response<detail::XblResponse>(*xbl_reply, "Xbox Live auth");
    if (!xbl) return fail(xbl.error());
    // front() on an empty list is undefined, so the check must come before the user hash is read.
    if (xbl->DisplayClaims.xui.empty()) return fail("No user hash from XBL");
    // The hash is kept from this first reply because the Minecraft login needs it together with
    // the later XSTS token.
    const std::string user_hash = xbl->DisplayClaims.xui.front().uhs;

    Ordered xsts_properties = Ordered::object();
    xsts_properties["SandboxId"] = "RETAIL";
    xsts_properties["UserTokens"] = Ordered::array({xbl->Token});
    Ordered xsts_body = Ordered::object();
    xsts_body["Properties"] = std::move(xsts_properties);
    xsts_body["RelyingParty"] = s.minecraft_services_relying_party;
    xsts_body["TokenType"] = "JWT";
    auto xsts_reply = post_json(client, s.xsts_authorize_endpoint, json::write_compact(xsts_body));
    if (!xsts_reply) return fail(xsts_reply.error());
    auto xsts = detail::read_auth_response<detail::XblResponse>(*xsts_reply, "XSTS auth");
    if (!xsts) return fail(xsts.error());

    Ordered login_body = Ordered::object();
    // Joins the user hash and the XSTS token in one string: a hash of 123 and a token of abc give
    // "XBL3.0 x=123;abc".
    login_body["identityToken"] = fmt::format("XBL3.0 x={};{}", user_hash, xsts->Token);
    auto login_reply = post_json(client, s.minecraft_login_endpoint, json::write_compact(login_body));
    if (!login_reply) return fail(login_reply.error());
    auto login = detail::read_auth_response<detail::McTokenResponse>(*login_reply, "Minecraft auth");
    if (!login) return fail(login.error());

    // Sent directly rather than through detail::post, since this is a GET that carries the new
    // Minecraft token in its Authorization header.
    auto profile_reply = client.send(common::HttpRequest{
        .method = "GET",
        .url = s.minecraft_profile_endpoint,
        .headers = {{"Authorization", fmt::format("Bearer {}", login->access_token)}},
        .max_body_bytes = common::SmallReplyLimit});
    if (!profile_reply) return fail(profile_reply.error().message);
    auto profile = detail::read_auth_response<detail::McProfileResponse>(*profile_reply, "Minecraft profile");
    if (!profile) return fail(profile.error());

    // The two tokens belong to different services: the access token is the Minecraft one just
    // obtained, while the refresh token is the Microsoft one passed in, which may be none. The
    // profile id serves as the store's uuid, so signing in again replaces the same record.
    return Account{.uuid = profile->id,
                   .username = profile->name,
                   .account_type = AccountType::Microsoft,
                   .access_token = login->access_token,
                   .refresh_token = std::move(refresh_token)};
}

} // namespace tolvex::accounts
