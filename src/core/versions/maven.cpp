/*
 * Turns a Maven coordinate into a checked relative path, the path into a repository URL, and the
 * URL into a jar on disk. A coordinate is split and each part checked before it joins the path,
 * and each path part is then percent-encoded for the URL. Both jar downloads first try to keep the
 * file already on disk, then share one fetch helper and differ in the test they hand it: opening
 * as an archive, or having a listed digest. Nothing is cached between calls; the state that lasts
 * is the files on disk.
 */
#include "core/versions/maven.hpp"

#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/http.hpp"
#include "core/common/sha1.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace tolvex::versions {

namespace {

// Keeps empty pieces, so "a::b" gives "a", "", "b" and an empty text gives one empty piece. The
// coordinate check relies on this: a doubled, leading or trailing separator shows up as an empty
// part and is refused.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(by, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

bool safe_part(std::string_view part) {
    // The explicit length 3 keeps the NUL in the set; without it the view would end before that
    // byte.
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

} // namespace

Result<std::filesystem::path> maven_coordinate_path(std::string_view coordinate) {
    auto invalid = [&] { return fail(fmt::format("Invalid Maven coordinate: {}", coordinate)); };
    auto parts = split(coordinate, ':');
    if (parts.size() != 3) return invalid();
    const std::string_view group = parts[0], artifact = parts[1], version = parts[2];
    // Artifact and version are not split at dots, so "1.0" stays one folder name.
    if (!safe_part(artifact) || !safe_part(version)) return invalid();
    std::filesystem::path out;
    for (std::string_view folder : split(group, '.')) {
        if (!safe_part(folder)) return invalid();
        out /= std::string(folder);
    }
    out /= std::string(artifact);
    out /= std::string(version);
    out /= fmt::format("{}-{}.jar", artifact, version);
    return out;
}

std::string maven_url_path(const std::filesystem::path& relative) {
    std::string out;
    // Walking the path part by part makes the separators '/' even where the system's own is a
    // backslash, and keeps them out of the encoding.
    for (const auto& part : relative) {
        if (!out.empty()) out += '/';
        out += common::encode_path_segment(part.string());
    }
    return out;
}

std::string maven_file_url(std::string_view base, const std::filesystem::path& relative) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}/{}", base, maven_url_path(relative));
}

std::vector<std::string> parse_maven_versions(std::string_view xml) {
    // The closing '>' belongs to the searched text, so the enclosing "<versions>" tag is not taken
    // for an entry.
    constexpr std::string_view open = "<version>", close = "</version>";
    constexpr std::string_view blanks = " \t\r\n\f\v";
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        std::size_t start = xml.find(open, from);
        if (start == std::string_view::npos) return out;
        start += open.size();
        std::size_t end = xml.find(close, start);
        if (end == std::string_view::npos) return out;
        std::string_view text = xml.substr(start, end - start);
        std::size_t first = text.find_first_not_of(blanks);
        // For " 1.0 " first is 1 and the last non-blank is 3, so 3 characters are kept. An element
        // of blanks alone still adds an empty string to the list.
        text = first == std::string_view::npos ? std::string_view{} : text.substr(first, text.find_last_not_of(blanks) - first + 1);
        out.emplace_back(text);
        from = end + close.size();
    }
}

std::optional<std::string> fetch_maven_sha1(const common::HttpClient& client, const std::string& url) {
    auto response = client.get(url + ".sha1", {}, common::TimeLimit::WholeRequest, common::DigestReplyLimit);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    std::string_view text = response->body;
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    text.remove_prefix(first);
    // Some repositories write a file name after the digest; only the first word counts. With no
    // blank after it, the search gives npos and the whole rest is kept.
    text = text.substr(0, text.find_first_of(" \t\r\n"));
    if (text.size() != 40) return std::nullopt;
    std::string digest;
    for (char c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        digest.push_back(c);
    }
    return digest;
}

namespace {

// Fetches `url` to a temporary name beside `file` (verified by `expected` where there is one) and
// puts it in place only once `accept` passes it, so a refused body never stands at the library's
// name for a later launch to find.
Status fetch_accepted(const common::HttpClient& client, const std::string& url, const std::filesystem::path& file,
                      std::optional<std::string_view> expected,
                      const std::function<Status(const std::filesystem::path&)>& accept) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(common::os_error_text(ec));
    // Being in the same folder keeps the later rename within one file system, where it needs no
    // copy.
    const std::filesystem::path temp = common::temp_path_beside(file);
    if (auto st = common::download_file(client, url, temp, expected); !st) {
        (void)common::remove_own_file(temp);
        return st;
    }
    if (auto st = accept(temp); !st) {
        (void)common::remove_own_file(temp);
        return st;
    }
    // The rename replaces a file already at that name, such as a jar the caller has just rejected.
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        (void)common::remove_own_file(temp);
        return fail(common::os_error_text(ec));
    }
    return ok();
}

} // namespace

std::string not_an_archive_text(std::string_view url) {
    return fmt::format("{} did not answer with a Java archive", url);
}

Status download_maven_jar(const common::HttpClient& client, const std::string& url, const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && common::reads_as_zip(file)) return ok();
    // Only a file that must be fetched costs the extra request for its digest.
    auto digest = fetch_maven_sha1(client, url);
    std::optional<std::string_view> expected;
    // This is a view into `digest`, which must therefore outlive the fetch below.
    if (digest) expected = *digest;
    // Without a digest a host's error page (a 200 with HTML in it) would pass: what goes on the
    // classpath must at least open as an archive.
    return fetch_accepted(client, url, file, expected, [&](const std::filesystem::path& got) -> Status {
        if (!common::reads_as_zip(got)) return fail(not_an_archive_text(url));
        return ok();
    });
}

Status download_listed_jar(const common::HttpClient& client, const std::string& url, const std::filesystem::path& file,
                           const std::vector<std::string>& checksums) {
    auto listed = [&](const std::filesystem::path& path) -> Status {
        auto digest = common::sha1_file(path);
        if (!digest) return fail(digest.error());
        // Each entry is copied, so lowering its case leaves the caller's list, and the text of the
        // mismatch message, as given. An empty list accepts no file.
        for (std::string c : checksums) {
            // The unsigned parameter matters: std::tolower is undefined for negative char values.
            std::ranges::transform(c, c.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            if (c == *digest) return ok();
        }
        return fail(fmt::format("SHA1 mismatch for {}: got {} expected one of {}", url, *digest, fmt::join(checksums, ", ")));
    };
    std::error_code ec;
    // A file that cannot be hashed counts as unlisted here and is fetched again.
    if (std::filesystem::is_regular_file(file, ec) && listed(file)) return ok();
    // No single digest can be expected when several may be listed, so the check is left to
    // `listed`, which runs on the temporary file.
    return fetch_accepted(client, url, file, std::nullopt, listed);
}

} // namespace tolvex::versions
