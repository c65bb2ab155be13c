#include "core/catalogue/operations.hpp"

#include "core/catalogue/client.hpp"
#include "core/catalogue/walk.hpp"
#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/library/mod_folders.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

namespace tolvex::catalogue {

namespace fs = std::filesystem;

Result<SearchResponse> search_modrinth(const common::HttpClient& client, std::string_view query,
                                       const std::optional<std::string>& game_version,
                                       const std::optional<std::string>& loader, std::uint32_t offset,
                                       std::uint32_t limit) {
    auto url = catalogue_url("/search");
    if (!url) return fail(url.error());
    *url += "?" + search_query(query, game_version, loader, offset, limit);
    auto body = catalogue_get(client, *url, StatusCheck::Refuse);
    if (!body) return fail(body.error());
    auto page = deserialize_search_response(*body);
    if (!page) return fail("error decoding response body");
    return page;
}

Result<std::vector<ModVersionOption>> get_mod_versions(const common::HttpClient& client, std::string_view project_id,
                                                       std::string_view game_version, std::string_view loader) {
    auto versions = fetch_modrinth_versions(client, project_id, std::nullopt, std::nullopt);
    if (!versions) return fail(versions.error());
    std::vector<ModVersionOption> rows;
    rows.reserve(versions->size());
    for (const auto& version : *versions) rows.push_back(to_mod_version_option(version, game_version, loader));
    return rows;
}

namespace {

struct PlanNode {
    ModrinthHit row;
    std::vector<std::string> deps;
};

} // namespace

Result<std::vector<ModrinthHit>> plan_mod_install(const common::HttpClient& client, std::string_view project_id,
                                                  std::string_view game_version, std::string_view loader) {
    const std::vector<std::string> loader_filter{std::string(loader)};
    const std::vector<std::string> game_filter{std::string(game_version)};
    std::function<Result<PlanNode>(const std::string&)> fetch = [&](const std::string& id) -> Result<PlanNode> {
        // The plan reads whatever the project request answers; an error reply fails as decoding.
        auto project = fetch_modrinth_project(client, id, StatusCheck::Ignore);
        if (!project) return fail(project.error());
        PlanNode node{.row = hit_from_project(*project), .deps = {}};
        auto versions = fetch_modrinth_versions(client, project->id, loader_filter, game_filter);
        if (!versions) return fail(versions.error());
        if (versions->empty()) return node;
        auto deps = fetch_required_deps(client, versions->front().id);
        if (!deps) return fail(deps.error());
        node.deps = std::move(*deps);
        return node;
    };
    std::function<const std::vector<std::string>&(const PlanNode&)> deps_of = [](const PlanNode& n)
        -> const std::vector<std::string>& { return n.deps; };
    auto visits = detail::walk_dependencies<PlanNode>({std::string(project_id)},
                                                      common::settings().catalogue_concurrency, fetch, deps_of);
    if (!visits) return fail(visits.error());
    std::vector<ModrinthHit> rows;
    rows.reserve(visits->size());
    for (auto& visit : *visits) rows.push_back(std::move(visit.node.row));
    return rows;
}

Result<std::vector<std::string>> download_mod(std::string_view project_id, std::string_view game_version,
                                              std::string_view loader, std::string_view mc_version_id,
                                              OptId module_id, OptId layer_id) {
    auto client = common::http_client();
    if (!client) return fail(client.error());
    auto dirs = library::resolve_mod_dirs(mc_version_id, module_id, layer_id);
    if (!dirs) return fail(dirs.error());
    return install_modrinth_project(*client, project_id, game_version, loader, dirs->enabled, dirs->disabled);
}

Result<std::string> download_mod_exact(std::string_view version_id, std::string_view mc_version_id, OptId module_id,
                                       OptId layer_id, std::string_view project_id, std::string_view loader) {
    auto client = common::http_client();
    if (!client) return fail(client.error());
    auto dirs = library::resolve_mod_dirs(mc_version_id, module_id, layer_id);
    if (!dirs) return fail(dirs.error());

    // The version replaces the project's record where its file is, so a disabled mod stays disabled
    // and a mod of another layer is updated in that layer. A record whose file is not beside it
    // (what a killed toggle leaves in the folder the file did not reach or has left) picks no folder.
    fs::path target = dirs->enabled;
    std::optional<library::DownloadedMod> old;
    auto find_in = [&](const fs::path& folder) {
        auto record = library::find_record_with_file(folder, project_id);
        if (!record) return false;
        old = std::move(*record);
        target = folder;
        return true;
    };
    // A record that sits only in the other folder of the pair while the file is here (what a toggle
    // killed between its writes can leave once the folder the file reached was written again)
    // still names the jar to replace, where the file is.
    auto find_beside = [&](const fs::path& here, const fs::path& sibling) {
        for (auto& record : library::read_modrinth_metadata(sibling)) {
            if (record.project_id != project_id || !is_plain_file_name(record.filename)) continue;
            if (!library::path_exists(here / platform::path_from_utf8(record.filename))) continue;
            old = std::move(record);
            target = here;
            return true;
        }
        return false;
    };
    if (!find_in(dirs->enabled) && !find_in(dirs->disabled) && !find_beside(dirs->enabled, dirs->disabled) &&
        !find_beside(dirs->disabled, dirs->enabled) && module_id) {
        if (auto found = library::find_mod_in_module(mc_version_id, *module_id, project_id)) {
            old = std::move(found->record);
            target = std::move(found->folder);
        }
    }

    auto version = fetch_modrinth_version(*client, version_id);
    if (!version) return fail(version.error());
    const VersionFile* file = main_file(*version);
    if (!file) return fail("No file found for this version");
    if (!is_plain_file_name(file->filename)) return fail(fmt::format("Unusable file name {}", file->filename));

    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(common::os_error_text(ec));
    // A new file arrives under a temporary name and takes its own name only once its record is
    // written, and the replaced jars go only after that: at every point where the process may be
    // killed, each jar of the folder is recorded (so the launch's sync gives the game one jar of
    // the project), or the new file is still a temporary one that the start-up sweep removes.
    const fs::path final_path = target / platform::path_from_utf8(file->filename);
    std::error_code status_ec;
    const bool arriving = fs::symlink_status(final_path, status_ec).type() == fs::file_type::not_found;
    // A file of the user's own under the version's name is neither taken for the version nor
    // replaced by it.
    if (!arriving) {
        // The other folder of the target's pair (a layer's "enabled" sits beside its "disabled").
        const fs::path sibling = target == dirs->enabled    ? dirs->disabled
                                 : target == dirs->disabled ? dirs->enabled
                                                            : target.parent_path() / "disabled";
        if (!present_file_is_release(final_path, *file, library::read_modrinth_metadata(target),
                                     library::read_modrinth_metadata(sibling)))
            return fail(name_clash_message(file->filename, project_id));
    }
    const fs::path landing = arriving ? common::temp_path_beside(final_path) : final_path;
    if (auto downloaded = common::download_file(
            *client, {.url = file->url, .destination = landing, .sha1 = file->hashes.sha1, .size = file->size});
        !downloaded)
        return fail(downloaded.error());
    auto drop_landing = [&] {
        if (!arriving) return;
        std::error_code remove_ec;
        fs::remove(landing, remove_ec);
    };

    std::optional<ProjectInfo> project;
    if (auto looked_up = fetch_modrinth_project(*client, project_id)) project = std::move(*looked_up);

    std::string record_loader(loader);
    if (std::find(version->loaders.begin(), version->loaders.end(), loader) == version->loaders.end() &&
        !version->loaders.empty())
        record_loader = version->loaders.front();

    // The folder's records are read and written under its lock, so concurrent downloads into one
    // folder (from this process or another) keep each other's records.
    auto guard = library::lock_metadata({target});
    if (!guard) {
        drop_landing();
        return fail(guard.error());
    }
    auto records = library::read_modrinth_metadata(target);
    // The jars this version replaces: every recorded jar of the project under the new record's
    // loader (the one found above among them, and what an earlier run killed before its old jar
    // went leaves behind). The project's records under other loaders, and their jars, are those
    // loaders' and stay. The replaced records stay until their files are gone.
    std::vector<std::string> replaced;
    for (const auto& r : records)
        if (r.project_id == project_id && r.loader == record_loader && r.filename != file->filename &&
            is_plain_file_name(r.filename))
            replaced.push_back(r.filename);
    std::erase_if(records, [&](const auto& r) {
        return r.project_id == project_id && r.loader == record_loader &&
               std::find(replaced.begin(), replaced.end(), r.filename) == replaced.end();
    });
    // The jar found through the other folder's record has no record here.
    if (old && old->loader == record_loader && old->filename != file->filename && is_plain_file_name(old->filename) &&
        std::find(replaced.begin(), replaced.end(), old->filename) == replaced.end())
        replaced.push_back(old->filename);
    records.push_back(library::DownloadedMod{
        .filename = file->filename,
        .project_id = std::string(project_id),
        .title = project ? project->title : file->filename,
        .author = project ? project->author : std::nullopt,
        .icon_url = project ? project->icon_url : std::nullopt,
        .loader = record_loader,
        .loaders = version->loaders,
        .required_deps = old ? old->required_deps : std::vector<std::string>{},
        .version_id = version->id,
        .version_number = version->version_number,
        .date_published = version->date_published,
        // The user picked this version: the launch's re-resolution keeps it until he updates it.
        .pinned = true,
    });
    if (auto written = library::commit_modrinth_metadata(target, records, file->filename); !written) {
        drop_landing();
        return fail(written.error());
    }
    if (arriving) {
        // The descriptor call, so that Windows waits out a reader of a file of that name.
        if (::rename(landing.c_str(), final_path.c_str()) != 0) {
            const std::string message = common::os_error_text(std::error_code(errno, std::generic_category()));
            drop_landing();
            // The new record names no file now; the next write of the folder drops it.
            (void)library::commit_modrinth_metadata(target, std::move(records));
            return fail(message);
        }
    }
    // Only now do the replaced jars go, each only when its name names a file of this folder; a
    // process killed in between leaves the old and the new jar both recorded, one project for the
    // launch, and the next run of this command for the project removes the old one.
    if (auto removed = remove_replaced_jars(target, records, project_id, record_loader, replaced); !removed)
        return fail(removed.error());

    return file->filename;
}

Result<ModInstallReport> convert_mods_loader(std::string_view game_version, std::string_view loader,
                                             std::string_view mc_version_id) {
    auto client = common::http_client();
    if (!client) return fail(client.error());
    // The id names the base folders, so it must be one plain folder name.
    if (auto checked = library::check_version_id(mc_version_id); !checked) return fail(checked.error());
    return install_modrinth_projects(game_version, loader, *client, library::mods_dir(mc_version_id),
                                     library::mods_disabled_dir(mc_version_id), DisabledOnly::IntoDisabled);
}

Result<std::string> debug_search_modrinth(const std::string& version, const std::string& loader,
                                          const std::string& query) {
    auto client = common::http_client();
    if (!client) return fail(client.error());
    auto page = search_modrinth(*client, query, version, loader, 0, 5);
    if (!page) return fail(page.error());
    return serialize_search_response_pretty(*page);
}

Result<std::string> debug_convert_mods_loader(const std::string& version, const std::string& loader) {
    auto report = convert_mods_loader(version, loader, version);
    if (!report) return fail(report.error());
    return serialize_mod_install_report_pretty(*report);
}

} // namespace tolvex::catalogue
