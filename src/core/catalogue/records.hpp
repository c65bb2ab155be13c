#pragma once
// The catalogue's records as the launcher reads them: a version with its files, a project, a search
// hit and a page of hits, and the rows the catalogue commands answer with. The readers are strict:
// keys are matched exactly, unknown keys are skipped whatever they hold, a listed key given twice
// fails, and nothing is converted between JSON types. Pure functions; any thread.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::catalogue {

// The Fabric API, added beside every project installed for "fabric".
inline constexpr std::string_view FabricApiProjectId = "P7dR8mSH";

struct FileHashes {
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
};

struct VersionFile {
    std::string url;
    std::string filename;
    bool primary = false;
    FileHashes hashes;
    std::optional<std::uint64_t> size; // bounds the download
};

// One published version of a project. Its "dependencies" member is not read here: the required
// dependencies come only from fetch_required_deps, which reads the reply untyped.
struct ModVersion {
    std::string id;
    std::string project_id;
    std::string version_number;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    std::vector<VersionFile> files;
    std::optional<std::string> date_published;
};

// The project object of "/project/{id}".
struct ProjectInfo {
    std::string id;
    std::string slug;
    std::string title;
    std::string description;
    std::optional<std::string> author;
    std::optional<std::uint64_t> downloads;
    std::optional<std::vector<std::string>> categories;
    std::optional<std::string> icon_url;
};

// One search hit, and one row of the install plan. Written with all eight keys in this order.
struct ModrinthHit {
    std::string project_id;
    std::string slug;
    std::string title;
    std::string description;
    std::string author;
    std::uint64_t downloads = 0;
    std::optional<std::string> icon_url;
    std::vector<std::string> categories;

    bool operator==(const ModrinthHit&) const = default;
};

struct SearchResponse {
    std::vector<ModrinthHit> hits;
    std::uint64_t total_hits = 0;
};

// One row of the version list.
struct ModVersionOption {
    std::string id;
    std::string version_number;
    std::vector<std::string> game_versions;
    std::string filename;
    bool compatible = false;

    bool operator==(const ModVersionOption&) const = default;
};

// The outcome of re-resolving a mod set: file names brought in, and project ids without a
// compatible version or whose install failed otherwise.
struct ModInstallReport {
    std::vector<std::string> converted;
    std::vector<std::string> unsupported;
    std::vector<std::string> failed;

    bool operator==(const ModInstallReport&) const = default;
};

constexpr auto describe(std::type_identity<FileHashes>) {
    return json::record<FileHashes>("FileHashes", json::field("sha1", &FileHashes::sha1),
                                    json::field("sha512", &FileHashes::sha512));
}
constexpr auto describe(std::type_identity<VersionFile>) {
    return json::record<VersionFile>("VersionFile", json::field("url", &VersionFile::url),
                                     json::field("filename", &VersionFile::filename),
                                     json::field("primary", &VersionFile::primary),
                                     json::field("hashes", &VersionFile::hashes),
                                     json::extra_field("size", &VersionFile::size));
}
constexpr auto describe(std::type_identity<ModVersion>) {
    return json::record<ModVersion>(
        "ModVersion", json::field("id", &ModVersion::id), json::field("project_id", &ModVersion::project_id),
        json::field("version_number", &ModVersion::version_number),
        json::field("game_versions", &ModVersion::game_versions), json::field("loaders", &ModVersion::loaders),
        json::field("files", &ModVersion::files), json::field("date_published", &ModVersion::date_published));
}
constexpr auto describe(std::type_identity<ProjectInfo>) {
    return json::record<ProjectInfo>(
        "ProjectInfo", json::field("id", &ProjectInfo::id), json::field("slug", &ProjectInfo::slug),
        json::field("title", &ProjectInfo::title), json::field("description", &ProjectInfo::description),
        json::field("author", &ProjectInfo::author), json::field("downloads", &ProjectInfo::downloads),
        json::field("categories", &ProjectInfo::categories), json::field("icon_url", &ProjectInfo::icon_url));
}
constexpr auto describe(std::type_identity<ModrinthHit>) {
    return json::record<ModrinthHit>(
        "ModrinthHit", json::field("project_id", &ModrinthHit::project_id), json::field("slug", &ModrinthHit::slug),
        json::field("title", &ModrinthHit::title), json::field("description", &ModrinthHit::description),
        json::field("author", &ModrinthHit::author), json::field("downloads", &ModrinthHit::downloads),
        json::field("icon_url", &ModrinthHit::icon_url), json::field("categories", &ModrinthHit::categories));
}
constexpr auto describe(std::type_identity<SearchResponse>) {
    return json::record<SearchResponse>("SearchResponse", json::field("hits", &SearchResponse::hits),
                                        json::field("total_hits", &SearchResponse::total_hits));
}
constexpr auto describe(std::type_identity<ModVersionOption>) {
    return json::record<ModVersionOption>(
        "ModVersionOption", json::field("id", &ModVersionOption::id),
        json::field("version_number", &ModVersionOption::version_number),
        json::field("game_versions", &ModVersionOption::game_versions),
        json::field("filename", &ModVersionOption::filename), json::field("compatible", &ModVersionOption::compatible));
}
constexpr auto describe(std::type_identity<ModInstallReport>) {
    return json::record<ModInstallReport>("ModInstallReport", json::field("converted", &ModInstallReport::converted),
                                          json::field("unsupported", &ModInstallReport::unsupported),
                                          json::field("failed", &ModInstallReport::failed));
}

// The version's main file: the first primary one, else the first; none for an empty list.
[[nodiscard]] const VersionFile* main_file(const ModVersion& version);

// Whole reply bodies read as records. The failure carries the reader's own message (with its
// position), which is for diagnosis: the requests turn it into "error decoding response body".
[[nodiscard]] Result<ModVersion> deserialize_mod_version(std::string_view body);
[[nodiscard]] Result<std::vector<ModVersion>> deserialize_mod_versions(std::string_view body);
[[nodiscard]] Result<ProjectInfo> deserialize_project_info(std::string_view body);
[[nodiscard]] Result<SearchResponse> deserialize_search_response(std::string_view body);

// Compact JSON as the front end receives it (icon_url always written, null when absent).
void serialize_modrinth_hit(const ModrinthHit& hit, std::string& out);
[[nodiscard]] std::string serialize_modrinth_hits(const std::vector<ModrinthHit>& hits);
[[nodiscard]] std::string serialize_search_response(const SearchResponse& page);
// The same keys pretty-printed with two-space indentation (the debug search switch).
[[nodiscard]] std::string serialize_search_response_pretty(const SearchResponse& page);

// A row of the version list: compatible when the version lists both the game version and the
// loader (exact texts).
[[nodiscard]] ModVersionOption to_mod_version_option(const ModVersion& version, std::string_view game_version,
                                                     std::string_view loader);
[[nodiscard]] std::string serialize_mod_version_option(const ModVersionOption& row);

// A plan row from a project: "Unknown", 0, null and [] stand in for what the project lacks.
[[nodiscard]] ModrinthHit hit_from_project(const ProjectInfo& project);

[[nodiscard]] std::string serialize_mod_install_report(const ModInstallReport& report);
[[nodiscard]] std::string serialize_mod_install_report_pretty(const ModInstallReport& report);

} // namespace tolvex::catalogue
