#include "core/common/download.hpp"

#include "core/common/files.hpp"
#include "core/common/handoff.hpp"
#include "core/common/json.hpp"
#include "core/common/sha1.hpp"
#include "core/common/zip.hpp"

#include <fmt/format.h>

namespace tolvex::common {
namespace fs = std::filesystem;

Result<bool> needs_download(const fs::path& destination, std::optional<std::string_view> expected_sha1,
                            const KeptFileCheck& keep) {
    std::error_code ec;
    if (destination.has_parent_path()) {
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return fail(os_error_text(ec));
    }
    if (!fs::exists(destination, ec)) return true;
    if (!expected_sha1) {
        // A present file is trusted when there is nothing to check it against, unless the caller
        // knows how it must read: a torn or foreign file is then fetched again.
        return keep && !keep(destination);
    }
    auto existing = sha1_file(destination);
    if (!existing) return fail(existing.error());
    // A differing file stays in place until a verified one is renamed over it.
    return *existing != *expected_sha1;
}

Status download_file(const HttpClient& client, FileTransfer file, const KeptFileCheck& keep) {
    std::optional<std::string_view> expected;
    if (file.sha1) expected = *file.sha1;
    auto needed = needs_download(file.destination, expected, keep);
    if (!needed) return fail(needed.error());
    if (!*needed) return ok();
    Handoff<Status> result;
    client.transfers().submit(std::move(file), result.answer());
    return result.wait();
}

Status download_file(const HttpClient& client, std::string_view url, const fs::path& destination,
                     std::optional<std::string_view> expected_sha1, const KeptFileCheck& keep) {
    FileTransfer job{.url = std::string(url), .destination = destination};
    if (expected_sha1) job.sha1 = std::string(*expected_sha1);
    return download_file(client, std::move(job), keep);
}

Status download_file(const HttpClient& client, std::string_view url, const fs::path& destination,
                     std::optional<std::string_view> expected_sha1) {
    return download_file(client, url, destination, expected_sha1, {});
}

bool reads_as_json(const fs::path& path) {
    auto text = read_file(path);
    return text && json::parse(*text).has_value();
}

bool reads_as_zip(const fs::path& path) {
    // An archive ends with its end-of-central-directory record; a torn download lacks it even when
    // its first entries are whole. Then every header must read: a page of HTML does not.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size < 22) return false;
    std::string tail;
    auto read = read_file_chunks(path, [&, seen = std::uint64_t{0}](std::string_view piece) mutable {
        // Only the last 64 KiB + 22 bytes can hold the record (its comment is at most 65535 bytes).
        seen += piece.size();
        tail.append(piece);
        if (tail.size() > 65557 + 65536) tail.erase(0, tail.size() - 65557);
    });
    if (!read) return false;
    if (tail.size() > 65557) tail.erase(0, tail.size() - 65557);
    const std::size_t at = tail.rfind(std::string_view("PK\x05\x06", 4));
    if (at == std::string::npos || tail.size() - at < 22) return false;
    return list_zip(path).has_value();
}

} // namespace tolvex::common
