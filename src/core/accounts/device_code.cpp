// Microsoft sign-in with the OAuth 2.0 device authorization grant.
#include "core/accounts/records.hpp"

#include "core/common/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace tolvex::accounts {

namespace {

// At the default period the 60 attempts span 60 x 5 s, about five minutes of waiting, before the
// poll gives up.
constexpr int PollAttempts = 60;
constexpr std::chrono::milliseconds PollPeriod{5000};
// RFC 8628: each "slow_down" answer lengthens the polling interval by 5 seconds.
constexpr std::chrono::milliseconds SlowDownStep{5000};

// One sign-in waiting for the user. request_device_code fills it and poll_microsoft_auth works
// from a copy, so the period a poll lengthens on "slow_down" is not written back here.
struct PendingSignIn {
    std::string device_code;
    // The server's polling interval when it named one larger than ours.
    std::chrono::milliseconds period = PollPeriod;
};

// The device code of the last successful request; never written to disk.
std::mutex pending_mutex;
// Guarded by pending_mutex. A new request overwrites it, and it is emptied by
// clear_pending_device_code or once a poll has stored its account. A poll that fails or times out
// leaves it set.
std::optional<PendingSignIn> pending_device_code;

std::mutex sleeper_mutex;
Sleeper current_sleeper;

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

} // namespace

// An empty sleeper brings real_sleep back, because poll_sleeper tests the stored function before
// handing it out.
void set_poll_sleeper(Sleeper sleeper) {
    std::lock_guard lock(sleeper_mutex);
    current_sleeper = std::move(sleeper);
}

// Returns a copy made under the lock, so a later set_poll_sleeper does not change a sleeper the
// caller already holds.
Sleeper poll_sleeper() {
    std::lock_guard lock(sleeper_mutex);
    if (current_sleeper) return current_sleeper;
    return real_sleep;
}

void clear_pending_device_code() {
    std::lock_guard lock(pending_mutex);
    pending_device_code.reset();
}

// Asks for a device code, remembers it for poll_microsoft_auth and returns the parts to show the
// user. A failed request returns before the assignment, so an earlier pending code stays in place.
Result<DeviceCodeInfo> request_device_code(const common::HttpClient& client) {
    const auto& s = common::settings();
    auto reply = detail::post_form(client, s.microsoft_device_code_endpoint,
                                   detail::form_body({{"client_id", s.microsoft_client_id},
                                                      {"scope", s.xbox_user_auth_scope},
                                                      {"response_type", "device_code"}}));
    if (!reply) return fail(reply.error());
    std::string text = detail::body_text(*reply);
    auto code = json::read_document<detail::DeviceCodeResponse>(text);
    if (!code) return fail(fmt::format("Device code failed: {} \u2014 body: {}", code.error(), quoted_body(text)));
    // The period starts at 5000 ms and is replaced only by a larger interval: 5 keeps 5000, 8
    // gives 8000, 200 gives 60000. The cap is applied before the multiplication, so a huge
    // interval cannot overflow it.
    PendingSignIn pending{.device_code = code->device_code};
    // A larger interval from the server is honoured, up to a minute so that the 60 attempts still
    // end within the hour.
    if (code->interval && *code->interval > 5)
        pending.period = std::chrono::milliseconds(std::min<std::uint64_t>(*code->interval, 60) * 1000);
    {
        std::lock_guard lock(pending_mutex);
        pending_device_code = std::move(pending);
    }
    return DeviceCodeInfo{.user_code = code->user_code,
                          .verification_uri = code->verification_uri,
                          .device_code = code->device_code};
}

// Blocks the calling thread through the whole wait, so pending_mutex is held just long enough to
// copy the code.
Result<Account> poll_microsoft_auth(const common::HttpClient& client, const Sleeper& sleep) {
    std::optional<PendingSignIn> pending;
    {
        std::lock_guard lock(pending_mutex);
        pending = pending_device_code;
    }
    if (!pending) return fail("No Microsoft login in progress");
    const auto& s = common::settings();
    std::chrono::milliseconds period = pending->period;
    std::optional<detail::TokenResponse> tokens;
    for (int attempt = 0; attempt < PollAttempts && !tokens; ++attempt) {
        // The pause comes before the request, so the first attempt too respects the polling
        // interval.
        sleep(period);
        auto reply = detail::post_form(
            client, s.microsoft_token_endpoint,
            detail::form_body({{"client_id", s.microsoft_client_id},
                               {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                               {"device_code", pending->device_code}}));
        if (!reply) return fail(reply.error());
        auto answer = detail::read_token_response(*reply);
        if (!answer) return fail(answer.error());
        // The error field is tested before the access token because a waiting answer is a normal
        // reply that carries an error and no token.
        if (answer->error) {
            if (*answer->error == "authorization_pending") continue;
            // Not an end: the service asks for a longer pause, and the code is still good.
            if (*answer->error == "slow_down") {
                period += SlowDownStep;
                continue;
            }
            return fail(fmt::format("MS auth error: {}", *answer->error));
        }
        if (!answer->access_token) return fail("No access token");
        // Filling tokens also ends the loop through its condition; running out of attempts leaves
        // it empty.
        tokens = std::move(*answer);
    }
    if (!tokens) return fail("Microsoft auth timed out");

    auto account = xbox_to_minecraft_account(client, *tokens->access_token, tokens->refresh_token);
    if (!account) return fail(account.error());
    auto stored = upsert_account(*account);
    if (!stored) return fail(stored.error());
    {
        // Reset after the account has been stored; each earlier return leaves the pending code as
        // it was.
        std::lock_guard lock(pending_mutex);
        pending_device_code.reset();
    }
    return stored;
}

} // namespace tolvex::accounts
