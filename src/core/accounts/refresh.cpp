// Renewing a Microsoft account from its refresh token alone.
#include "core/accounts/records.hpp"

#include "core/common/settings.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace tolvex::accounts {

// Trades the refresh token for a Microsoft access token, runs the Xbox and Minecraft chain with it
// and stores the result. Since it ends in upsert_account, the renewed account also becomes the
// active one.
Result<Account> refresh_microsoft_account(const common::HttpClient& client, std::string_view refresh_token) {
    const auto& s = common::settings();
    auto reply = detail::post_form(client, s.microsoft_token_endpoint,
                                   detail::form_body({{"client_id", s.microsoft_client_id},
                                                      {"grant_type", "refresh_token"},
                                                      {"refresh_token", refresh_token},
                                                      {"scope", s.xbox_user_auth_scope}}));
    if (!reply) return fail(reply.error());
    auto answer = detail::read_token_response(*reply);
    if (!answer) return fail(answer.error());
    if (answer->error) return fail(fmt::format("Token refresh failed: {}", *answer->error));
    if (!answer->access_token) return fail("No access token in refresh response");
    // A reply may leave out a new refresh token, in which case the old one stays in use. Without
    // this fallback the stored account would lose its means of renewal.
    std::string chosen = answer->refresh_token ? *answer->refresh_token : std::string(refresh_token);
    auto account = xbox_to_minecraft_account(client, *answer->access_token, std::move(chosen));
    if (!account) return fail(account.error());
    return upsert_account(*account);
}

// Offline accounts and those without a refresh token pass through untouched. A failed renewal is a
// warning, not an error: the launch goes on with the account as it was given.
Account refresh_before_launch(const common::HttpClient& client, Account account) {
    if (account.account_type != AccountType::Microsoft || !account.refresh_token) return account;
    auto refreshed = refresh_microsoft_account(client, *account.refresh_token);
    if (refreshed) return std::move(*refreshed);
    std::fputs(fmt::format("Warning: failed to refresh token before launch: {}\n", refreshed.error()).c_str(), stderr);
    return account;
}

} // namespace tolvex::accounts
