/*
 * Fetches the published version list and marks which of its versions are installed on this
 * machine. The network side turns transport failures, refusals and unreadable bodies into error
 * text, while the disk side swallows its errors and returns what it could list. The two meet by
 * comparing folder names, made valid UTF-8 first, with the manifest's ids.
 */
#include "core/versions/manifest.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/settings.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tolvex::versions {

namespace fs = std::filesystem;

namespace {

// Replaces every ill-formed UTF-8 sequence with U+FFFD, so a folder name always becomes valid text.
std::string lossy_utf8(std::string_view bytes) {
    static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Bytes that cannot start a sequence (80 to C1, F5 and above) match no branch and leave
        // len at 0, which the next check rejects along with a sequence cut off by the end of the
        // text.
        if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
        bool good = len != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; good && k < len; ++k) {
            auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) good = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (good) {
            // The bit pattern alone is not enough: overlong forms, surrogates and values above
            // 10FFFF are ill-formed too. E0 80 80 decodes to 0, below 0x800, and is refused.
            if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
                good = false;
        }
        if (good) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(Replacement);
            // Only one byte is skipped, so a valid character right after a broken sequence
            // survives: E2 82 41 becomes two replacements and then "A".
            ++i;
        }
    }
    return out;
}

} // namespace

std::string decoding_error_text(const std::string& reader_message) {
    return fmt::format("error decoding response body: {}", reader_message);
}

Result<Manifest> fetch_manifest(const common::HttpClient& client) {
    const std::string url = common::settings().version_manifest_url;
    auto response = client.get(url);
    if (!response) return fail(response.error().message);
    // A refusal ("503 Service Unavailable" during maintenance) is named as one: its body is an
    // error page, and the reader's complaint about it would hide why the list is missing.
    if (response->status < 200 || response->status > 299) return fail(common::status_error_text(*response, url));
    auto manifest = json::read_document<Manifest>(response->body);
    if (!manifest) return fail(decoding_error_text(manifest.error()));
    return manifest;
}

std::vector<std::string> list_installed_versions() {
    std::vector<std::string> ids;
    std::error_code ec;
    const fs::path dir = common::versions_dir();
    if (!fs::exists(dir, ec)) return ids;
    fs::directory_iterator it(dir, ec);
    if (ec) return ids;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing that fails midway keeps the names gathered so far.
        if (ec) break;
        std::error_code type_ec;
        if (!fs::is_directory(it->path(), type_ec) || type_ec) continue;
        // An installation that failed or was interrupted is not an installed version: Play has to
        // install it again, which finishes what is missing.
        std::error_code marker_ec;
        if (fs::exists(fs::symlink_status(it->path() / InstallIncompleteMarker, marker_ec))) continue;
        ids.push_back(lossy_utf8(platform::path_to_utf8(it->path().filename())));
    }
    return ids;
}

Result<std::vector<VersionListItem>> get_versions(const common::HttpClient& client) {
    auto manifest = fetch_manifest(client);
    if (!manifest) return fail(manifest.error());
    // The disk is read only after the manifest has arrived, so a failed fetch fails the whole call
    // even when versions are installed.
    const auto installed = list_installed_versions();
    std::vector<VersionListItem> items;
    items.reserve(manifest->versions.size());
    for (auto& entry : manifest->versions) {
        // This must come before the next statement, which moves the id out of the entry. The match
        // is exact, including case.
        bool on_disk = std::find(installed.begin(), installed.end(), entry.id) != installed.end();
        items.push_back({std::move(entry.id), std::move(entry.type), std::move(entry.releaseTime), on_disk});
    }
    return items;
}

} // namespace tolvex::versions
