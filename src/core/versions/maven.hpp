#pragma once
// Maven coordinates and the release lists of a Maven repository, shared by the Fabric and Forge
// loader steps. Coordinates and release texts come from the network and end up in file paths, so
// every part is checked before it is joined.
#include "core/common/result.hpp"

#include <filesystem>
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

} // namespace tolvex::versions
