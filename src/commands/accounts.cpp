// Account commands of the web front end. Results carry accounts without their tokens.
#include "commands/registry.hpp"

#include "core/accounts/accounts.hpp"
#include "core/common/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace tolvex::commands {

namespace {

using bridge::Kind;
using bridge::Reply;

// The line is handed to the formatter as an argument, so braces inside a service's error text are
// printed as they stand instead of being read as placeholders.
void warn(const std::string& line) { std::fputs(fmt::format("{}\n", line).c_str(), stderr); }

// Sign-in and refresh requests use the shared client settings, so a stalled service ends in a
// time-out instead of holding the command for ever.
Result<common::HttpClient> account_client() { return common::http_client(); }

// The account to answer with after trying a refresh: the refreshed one, or `fallback` with a
// warning when the refresh failed.
std::optional<accounts::Account> try_refresh(const std::string& refresh_token, std::string_view warning) {
    auto client = account_client();
    // A client that could not be built is turned into a failed refresh, so both kinds of failure
    // take the same warning path below.
    Result<accounts::Account> refreshed =
        client ? accounts::refresh_microsoft_account(*client, refresh_token) : Result<accounts::Account>(fail(client.error()));
    if (refreshed) return std::move(*refreshed);
    warn(fmt::format("{}{}", warning, refreshed.error()));
    // An empty answer does not end the command: the callers go on with the stored account, so a
    // refresh that fails offline still leaves the user with an account.
    return std::nullopt;
}

} // namespace

// The names in braces are the JSON keys of the call, matched by position to the handler's
// parameters. Renaming one breaks the page that sends it, while renaming the C++ parameter changes
// nothing.
void register_account_commands(bridge::CommandTable& table) {
    table.add0("cmd_get_account", Kind::Async,
               []() -> Reply { return accounts::account_result(accounts::get_active_account()); });

    table.add0("cmd_get_accounts", Kind::Async, []() -> Reply {
        // Created as an array up front, so a store without accounts answers an empty list and not
        // null.
        json::Ordered list = json::Ordered::array();
        for (const auto& a : accounts::load_account_store().accounts) list.push_back(accounts::account_result(a));
        return list;
    });

    table.add<std::string>("cmd_login_offline", Kind::Async, {"username"}, [](std::string username) -> Reply {
        auto account = accounts::create_offline_account(username);
        if (!account) return fail(account.error());
        return accounts::account_result(*account);
    });

    table.add<std::string>("cmd_switch_account", Kind::Async, {"uuid"}, [](std::string uuid) -> Reply {
        auto store = accounts::load_account_store();
        auto it = std::find_if(store.accounts.begin(), store.accounts.end(),
                               [&](const accounts::Account& a) { return a.uuid == uuid; });
        if (it == store.accounts.end()) return fail("Account not found");
        // A successful refresh answers from here. The switch by uuid further down serves offline
        // accounts, Microsoft accounts without a refresh token, and refreshes that failed.
        if (it->account_type == accounts::AccountType::Microsoft && it->refresh_token) {
            if (auto refreshed = try_refresh(*it->refresh_token, "Warning: failed to refresh MS token on switch: "))
                return accounts::account_result(*refreshed);
        }
        auto switched = accounts::switch_active_account(uuid);
        if (!switched) return fail(switched.error());
        // The outer result reports a failed switch, the inner one that no account matched, which
        // can still happen if the store changed after the lookup above.
        if (!*switched) return fail("Account not found");
        return accounts::account_result(**switched);
    });

    table.add<std::string>("cmd_remove_account", Kind::Async, {"uuid"}, [](std::string uuid) -> Reply {
        auto active = accounts::remove_account(uuid);
        if (!active) return fail(active.error());
        return accounts::account_result(*active);
    });

    table.add0("cmd_refresh_account", Kind::Async, []() -> Reply {
        auto active = accounts::get_active_account();
        // Having no active account is a normal state here, so it answers null rather than an
        // error.
        if (!active) return json::Ordered(nullptr);
        if (active->account_type == accounts::AccountType::Microsoft && active->refresh_token) {
            if (auto refreshed = try_refresh(*active->refresh_token, "Warning: failed to refresh MS token: "))
                return accounts::account_result(*refreshed);
        }
        return accounts::account_result(*active);
    });

    table.add0("cmd_logout", Kind::Async, []() -> Reply {
        // Logging out saves a default-built store instead of taking out the active account alone.
        if (auto saved = accounts::save_account_store({}); !saved) return fail(saved.error());
        return json::Ordered(nullptr);
    });

    table.add0("cmd_login_microsoft", Kind::Async, []() -> Reply {
        auto client = account_client();
        if (!client) return fail(client.error());
        // First half of the sign-in: it answers with the code and the address without waiting for
        // the user. The waiting is left to cmd_poll_microsoft_auth.
        auto info = accounts::request_device_code(*client);
        if (!info) return fail(info.error());
        json::Ordered out = json::Ordered::object();
        out["user_code"] = info->user_code;
        out["verification_uri"] = info->verification_uri;
        out["device_code"] = info->device_code;
        return out;
    });

    table.add0("cmd_poll_microsoft_auth", Kind::Async, []() -> Reply {
        auto client = account_client();
        if (!client) return fail(client.error());
        // Holds its thread, sleeping through the given sleeper, until there is an account or an
        // error. Registered as Sync it would block the GUI thread for that long.
        auto account = accounts::poll_microsoft_auth(*client, accounts::poll_sleeper());
        if (!account) return fail(account.error());
        return accounts::account_result(*account);
    });
}

} // namespace tolvex::commands
