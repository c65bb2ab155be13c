#pragma once
// The user's game accounts: the account store in "accounts.json" (tokens protected at rest),
// offline accounts, the Microsoft device-code sign-in, the Xbox Live -> XSTS -> Minecraft services
// token chain and the token refresh.
//
// Every store operation reads the file, changes it in memory and writes it back whole under one
// process-wide lock; nothing is cached between calls. No lock is held across a network request:
// the sign-in and the refresh finish their requests before they store the account.
//
// Tokens never reach a log, the standard error stream or the web view: failure texts mask token
// values, and command results carry both tokens as null (`account_result`).
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::platform {
class SecretProtector;
}

namespace tolvex::accounts {

enum class AccountType { Offline, Microsoft };

// "offline" / "microsoft".
[[nodiscard]] std::string_view account_type_name(AccountType type);

struct Account {
    // Offline: a random version-4 UUID; Microsoft: the Minecraft profile id exactly as delivered.
    std::string uuid;
    std::string username;
    AccountType account_type = AccountType::Offline;
    // The Minecraft services access token (Microsoft accounts only).
    std::optional<std::string> access_token;
    // The Microsoft refresh token (Microsoft accounts only).
    std::optional<std::string> refresh_token;
    // Stored tokens that are in protected form but could not be opened (the token key was lost:
    // its file deleted, or a keyring absent in this session), as (key, stored text). Such a token
    // reads as none, the account needs a new sign-in, and the stored text is written back
    // unchanged so a key that comes back still opens it.
    std::vector<std::pair<std::string, std::string>> unopened_tokens;

    [[nodiscard]] bool needs_sign_in() const { return !unopened_tokens.empty(); }
    bool operator==(const Account&) const = default;
};

struct AccountStore {
    std::vector<Account> accounts;
    std::optional<std::string> active_uuid;

    bool operator==(const AccountStore&) const = default;
};

// ---- the store ---------------------------------------------------------------------------------
// All of these are synchronous, take the store lock and may be called from any thread.

// app_data_dir()/accounts.json.
[[nodiscard]] std::filesystem::path accounts_file_path();

// The stored accounts; a missing, unreadable or invalid file reads as the empty store. A file in
// the old single-account shape ({"active": {...}}) is converted and saved at once.
[[nodiscard]] AccountStore load_account_store();

// Writes the whole store (tokens protected) through a temporary file renamed over the old one,
// owner-only. Before the first save over a file that does not read as a store, that file is copied
// beside it ("accounts.json.bak", or "accounts.json.bak.N" when that name is taken).
[[nodiscard]] Status save_account_store(const AccountStore& store);

// The active account, or none (no active mark, or it names no entry). Never fails.
[[nodiscard]] std::optional<Account> get_active_account();
// The same; the name the launch uses.
[[nodiscard]] inline std::optional<Account> active_account() { return get_active_account(); }

// Creates an offline account with the name as given, appends it and makes it active.
// Errors: "Username must be 3–16 characters"; "Username must not contain control characters or
// \"${\""; the save error.
[[nodiscard]] Result<Account> create_offline_account(std::string_view username);

// Replaces the first entry with the account's uuid in place (or appends it) and makes it active.
[[nodiscard]] Result<Account> upsert_account(const Account& account);

// Makes the entry with this uuid active; none (and nothing written) when no entry has it.
[[nodiscard]] Result<std::optional<Account>> switch_active_account(std::string_view uuid);

// Removes every entry with this uuid; when it was active the last remaining entry becomes active.
// Returns the active account afterwards, or none.
[[nodiscard]] Result<std::optional<Account>> remove_account(std::string_view uuid);

// The offline-name check alone (no file access): ok, or the rejection text.
[[nodiscard]] Status check_offline_username(std::string_view username);

// Replaces the token protector for the store (tests that need a failing one); nullptr restores
// the system's. Not thread-safe with running store operations.
void use_secret_protector(platform::SecretProtector* protector);

// The form of an account towards the web view: the five keys in order, both tokens null.
[[nodiscard]] json::Ordered account_result(const Account& account);
[[nodiscard]] json::Ordered account_result(const std::optional<Account>& account);

// ---- the token chain ---------------------------------------------------------------------------

// "{status} {reason}" with the standard reason phrase, "<unknown status code>" when it has none.
[[nodiscard]] std::string status_with_reason(int status);

// The body quoted in a failure: values of keys whose name contains "token" (any case) masked, then
// cut to at most 300 bytes, moved back to the start of a character when the cut falls inside one.
[[nodiscard]] std::string quoted_body(std::string_view body);

// Turns a Microsoft access token into a microsoft Account through Xbox Live, XSTS, the Minecraft
// services login and the profile. Stores nothing. The caller's thread waits for the four requests.
[[nodiscard]] Result<Account> xbox_to_minecraft_account(const common::HttpClient& client,
                                                        std::string_view microsoft_access_token,
                                                        std::optional<std::string> refresh_token);

// ---- device-code sign-in -----------------------------------------------------------------------

struct DeviceCodeInfo {
    std::string user_code;
    std::string verification_uri;
    std::string device_code;
};

// Asks for a device code and remembers it as the pending sign-in (replacing an earlier one).
[[nodiscard]] Result<DeviceCodeInfo> request_device_code(const common::HttpClient& client);

// Waits between token polls; tests replace it so the 5 s pacing costs nothing.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// The sleeper the poll command uses: a real sleep unless replaced; an empty one restores that.
void set_poll_sleeper(Sleeper sleeper);
[[nodiscard]] Sleeper poll_sleeper();

// Polls the token endpoint for the pending sign-in (at most 60 attempts, 5 s apart or the
// server's larger interval; "slow_down" adds 5 s), runs the token chain and stores the account as
// the active one. Blocks the calling thread for up to about five minutes.
[[nodiscard]] Result<Account> poll_microsoft_auth(const common::HttpClient& client, const Sleeper& sleep);

// Forgets the pending sign-in (tests).
void clear_pending_device_code();

// ---- refresh -----------------------------------------------------------------------------------

// Exchanges the refresh token for new tokens, runs the token chain and stores the account (which
// also makes it active). On failure nothing is stored. The calling thread waits for the requests.
[[nodiscard]] Result<Account> refresh_microsoft_account(const common::HttpClient& client,
                                                        std::string_view refresh_token);

// The account a launch plays with: a Microsoft account with a refresh token is refreshed first;
// when that fails, "Warning: failed to refresh token before launch: {}" goes to stderr and the
// account is used as stored. Other accounts are returned unchanged without a request.
[[nodiscard]] Account refresh_before_launch(const common::HttpClient& client, Account account);

} // namespace tolvex::accounts
