#pragma once
// Maven coordinates and the release lists of a Maven repository, shared by the Fabric and Forge
// loader steps. Coordinates and release texts come from the network and end up in file paths, so
// every part is checked before it is joined.
#include "core/common/http.hpp"
#include "core/common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// "group:artifact:version" to group-with-dots-as-folders/artifact/version/artifact-version.jar, e.g.
// a.b.c:lib:1.0 -> a/b/c/lib/1.0/lib-1.0.jar. Exactly three parts. A part (or a folder of the
// group) that is empty, "." or "..", or holds "/", "\\", ":" after splitting or a NUL, is refused,
// since it would leave the libraries folder: "Invalid Maven coordinate: {}". Pure; any thread.
[[nodiscard]] Result<std::filesystem::path> maven_coordinate_path(std::string_view coordinate);

// The same path as a URL path below a repository base ('/' between every part, each part
// percent-encoded). Pure; any thread.
[[nodiscard]] std::string maven_url_path(const std::filesystem::path& relative);

// `base` with every trailing '/' removed, then '/', then `relative` as a URL path.
[[nodiscard]] std::string maven_file_url(std::string_view base, const std::filesystem::path& relative);

// The texts of every <version>…</version> element of a maven-metadata.xml, trimmed, in document
// order, duplicates kept; an unclosed last element yields nothing. Pure; any thread.
[[nodiscard]] std::vector<std::string> parse_maven_versions(std::string_view xml);

// The digest a Maven repository serves beside a file (`url` + ".sha1"): its first word when that is
// 40 hexadecimal characters (as lower case); nothing when the file is absent, unreachable or
// anything else. One request, no retries. Blocking; not on the GUI thread.
[[nodiscard]] std::optional<std::string> fetch_maven_sha1(const common::HttpClient& client, const std::string& url);

// A library jar of a Maven repository that names no digest: a jar already on disk is kept while it
// opens as a ZIP archive; otherwise it is fetched to a temporary name beside it, verified with the
// ".sha1" the repository serves beside it where it serves one, and put in place only when it opens
// as a ZIP archive (not_an_archive_text otherwise: a host's error page answered with 200). Blocking;
// not on the GUI thread. Fails with the verified download's text.
[[nodiscard]] Status download_maven_jar(const common::HttpClient& client, const std::string& url,
                                        const std::filesystem::path& file);

// "{url} did not answer with a Java archive". Pure.
[[nodiscard]] std::string not_an_archive_text(std::string_view url);

// A library jar whose profile lists the digests it may have (the old loader profiles'
// `checksums`): one already on disk is kept while its digest is listed; otherwise it is fetched to a
// temporary name beside it and put in place only with a listed digest ("SHA1 mismatch for {url}:
// got {digest} expected one of {digests}"). Blocking; not on the GUI thread.
[[nodiscard]] Status download_listed_jar(const common::HttpClient& client, const std::string& url,
                                         const std::filesystem::path& file, const std::vector<std::string>& checksums);

} // namespace tolvex::versions
