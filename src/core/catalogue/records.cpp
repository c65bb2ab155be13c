/*
 * Turns catalogue reply bodies into records, and records into the JSON text the commands answer
 * with. Both directions go through the json helpers, which take the keys from the describe
 * overloads in the header, so a changed key is edited there. In between, records are reshaped into
 * rows: a version becomes a version-list row through main_file, a project becomes a search hit. No
 * state is kept between calls.
 */
#include "core/catalogue/records.hpp"

#include <algorithm>

namespace tolvex::catalogue {

// The pointer aims into version.files, so it holds only while that version lives and its list is
// unchanged.
const VersionFile* main_file(const ModVersion& version) {
    for (const auto& file : version.files)
        if (file.primary) return &file;
    return version.files.empty() ? nullptr : &version.files.front();
}

Result<ModVersion> deserialize_mod_version(std::string_view body) { return json::read_document<ModVersion>(body); }

Result<std::vector<ModVersion>> deserialize_mod_versions(std::string_view body) {
    return json::read_document<std::vector<ModVersion>>(body);
}

Result<ProjectInfo> deserialize_project_info(std::string_view body) { return json::read_document<ProjectInfo>(body); }

Result<SearchResponse> deserialize_search_response(std::string_view body) {
    return json::read_document<SearchResponse>(body);
}

// Appends to out and keeps what it already holds.
void serialize_modrinth_hit(const ModrinthHit& hit, std::string& out) { out += json::write_compact(json::to_json(hit)); }

std::string serialize_modrinth_hits(const std::vector<ModrinthHit>& hits) {
    return json::write_compact(json::to_json(hits));
}

std::string serialize_search_response(const SearchResponse& page) { return json::write_compact(json::to_json(page)); }

std::string serialize_search_response_pretty(const SearchResponse& page) {
    return json::write_pretty(json::to_json(page));
}

ModVersionOption to_mod_version_option(const ModVersion& version, std::string_view game_version,
                                       std::string_view loader) {
    // Null for a version without files; its row is still made, with an empty file name.
    const VersionFile* file = main_file(version);
    auto has = [](const std::vector<std::string>& list, std::string_view value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    // Whole entries are compared: a version listing "1.20.1" and "fabric" is compatible with that
    // pair, but not with "1.20" and "fabric".
    return ModVersionOption{
        .id = version.id,
        .version_number = version.version_number,
        .game_versions = version.game_versions,
        .filename = file ? file->filename : std::string(),
        .compatible = has(version.game_versions, game_version) && has(version.loaders, loader),
    };
}

std::string serialize_mod_version_option(const ModVersionOption& row) {
    return json::write_compact(json::to_json(row));
}

ModrinthHit hit_from_project(const ProjectInfo& project) {
    return ModrinthHit{
        .project_id = project.id,
        .slug = project.slug,
        .title = project.title,
        .description = project.description,
        .author = project.author.value_or("Unknown"),
        .downloads = project.downloads.value_or(0),
        .icon_url = project.icon_url,
        .categories = project.categories.value_or(std::vector<std::string>{}),
    };
}

std::string serialize_mod_install_report(const ModInstallReport& report) {
    return json::write_compact(json::to_json(report));
}

std::string serialize_mod_install_report_pretty(const ModInstallReport& report) {
    return json::write_pretty(json::to_json(report));
}

} // namespace tolvex::catalogue
