#include "core/common/download.hpp"

#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace tolvex::common {
namespace fs = std::filesystem;

namespace {

constexpr int Attempts = 10;

// One attempt: the verified body, or the message of this attempt's failure.
Result<std::string> fetch_once(const HttpClient& client, std::string_view url,
                               std::optional<std::string_view> expected_sha1) {
    // Stall, not a whole-request limit: a large file on a slow line must be able to finish.
    // BodyOnError::Skip: the body of an error status is never read, so it can never be saved.
    auto response = client.send(HttpRequest{.url = std::string(url)}, TimeLimit::Stall, BodyOnError::Skip);
    if (!response) {
        if (response.error().kind == HttpFailure::NoResponse)
            return fail(fmt::format("Request failed for {}: {}", url, response.error().message));
        return fail(fmt::format("Stream error for {}: {}", url, response.error().message));
    }
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("HTTP {} for {}", status_text(response->status), url));
    if (expected_sha1) {
        std::string got = sha1_hex(response->body);
        if (got != *expected_sha1)
            return fail(fmt::format("SHA1 mismatch for {}: got {} expected {}", url, got, *expected_sha1));
    }
    return std::move(response->body);
}

} // namespace

Status download_file(const HttpClient& client, std::string_view url, const fs::path& destination,
                     std::optional<std::string_view> expected_sha1) {
    std::error_code ec;
    if (destination.has_parent_path()) {
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return fail(os_error_text(ec));
    }
    if (fs::exists(destination, ec)) {
        // A present file is trusted when there is nothing to check it against.
        if (!expected_sha1) return ok();
        auto existing = read_file(destination);
        if (!existing) return fail(existing.error().message);
        if (sha1_hex(*existing) == *expected_sha1) return ok();
        // A differing file stays in place until a verified one is renamed over it.
    }
    const auto pause_unit = std::chrono::milliseconds(settings().retry_pause_ms);
    std::string last_error;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        auto body = fetch_once(client, url, expected_sha1);
        if (body) {
            // write_file_atomic writes a temporary file named after the whole destination name and
            // this call, so a version's .json and .jar, or two downloads of one file at once, never
            // share a temporary file; the destination is only replaced by the complete file.
            return write_file_atomic(destination, *body);
        }
        last_error = std::move(body.error());
        std::this_thread::sleep_for(pause_unit * attempt);
    }
    return fail(last_error);
}

} // namespace tolvex::common
