#include "core/common/download.hpp"

#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace tolvex::common {
namespace fs = std::filesystem;

namespace {

// The temporary name is unique per destination and per call, so a version's .json and .jar (or two
// concurrent downloads of one file) never write the same temporary file.
fs::path temp_path_for(const fs::path& destination) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = destination;
    tmp += fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1));
    return tmp;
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
        if (!expected_sha1) return ok();
        auto existing = read_file(destination);
        if (!existing) return fail(existing.error().message);
        if (sha1_hex(*existing) == *expected_sha1) return ok();
    }
    std::string last_error;
    const auto pause_unit = std::chrono::milliseconds(settings().retry_pause_ms);
    for (int attempt = 1; attempt <= 10; ++attempt) {
        auto response = client.send(HttpRequest{.url = std::string(url)}, TimeLimit::Stall, BodyOnError::Skip);
        if (!response) {
            last_error = response.error().kind == HttpFailure::NoResponse
                             ? fmt::format("Request failed for {}: {}", url, response.error().message)
                             : fmt::format("Stream error for {}: {}", url, response.error().message);
        } else if (response->status < 200 || response->status > 299) {
            last_error = fmt::format("HTTP {} for {}", status_text(response->status), url);
        } else if (expected_sha1 && sha1_hex(response->body) != *expected_sha1) {
            last_error = fmt::format("SHA1 mismatch for {}: got {} expected {}", url, sha1_hex(response->body),
                                     *expected_sha1);
        } else {
            // Written beside the destination and renamed over it: the destination is only ever
            // replaced by a complete, verified file.
            fs::path tmp = temp_path_for(destination);
            if (auto written = write_file_atomic(tmp, response->body); !written) return written;
            fs::rename(tmp, destination, ec);
            if (ec) {
                fs::remove(tmp, ec);
                return fail(os_error_text(ec));
            }
            return ok();
        }
        std::this_thread::sleep_for(pause_unit * attempt);
    }
    return fail(last_error);
}

} // namespace tolvex::common
