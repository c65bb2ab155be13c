#include "core/catalogue/install.hpp"

#include "core/catalogue/client.hpp"
#include "core/catalogue/walk.hpp"
#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/names.hpp"
#include "core/common/parallel.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"
#include "core/library/mod_folders.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace tolvex::catalogue {

namespace fs = std::filesystem;

namespace {

struct Resolved {
    ModVersion version;
    std::vector<std::string> deps;
    bool kept = false; // pinned by the user: its record and file stay as they are
};

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether anything is at the path; a path that cannot be inspected counts as nothing there.
bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

} // namespace

std::vector<std::string> replaced_jars(const fs::path& dir,
                                       const std::vector<library::DownloadedMod>& records,
                                       const std::vector<library::DownloadedMod>& sibling_records,
                                       std::string_view project_id, std::string_view loader,
                                       std::string_view new_filename) {
    std::vector<std::string> replaced;
    auto add = [&](const std::string& name) {
        if (name != new_filename && is_plain_file_name(name) && !contains(replaced, name))
            replaced.push_back(name);
    };
    for (const auto& r : records)
        if (r.project_id == project_id && r.loader == loader)
            add(r.filename);
    for (const auto& r : sibling_records) {
        if (r.project_id != project_id || r.loader != loader || !library::record_file_in(dir, r))
            continue;
        const bool recorded_here = std::any_of(records.begin(), records.end(),
                                               [&](const auto& own) { return own.filename == r.filename; });
        if (!recorded_here)
            add(r.filename);
    }
    return replaced;
}

Status remove_replaced_jars(const fs::path& dir, std::vector<library::DownloadedMod>& records,
                            std::string_view project_id, std::string_view loader,
                            const std::vector<std::string>& replaced) {
    if (replaced.empty())
        return ok();
    for (const auto& name : replaced) {
        // A file another project's record names is that project's as well, and stays; so does one
        // the project's record under another loader names: that loader's game still needs it.
        const bool shared = std::any_of(records.begin(), records.end(), [&](const library::DownloadedMod& r) {
            return r.filename == name && (r.project_id != project_id || r.loader != loader);
        });
        const fs::path old_path = dir / platform::path_from_utf8(name);
        if (shared || !something_at(old_path))
            continue;
        if (auto remove_ec = common::remove_own_file(old_path))
            return fail(common::os_error_text(remove_ec));
    }
    std::erase_if(records, [&](const library::DownloadedMod& r) {
        return r.project_id == project_id && r.loader == loader && contains(replaced, r.filename);
    });
    return library::commit_modrinth_metadata(dir, records);
}

bool present_file_is_release(const fs::path& target, const VersionFile& file,
                             const std::vector<library::DownloadedMod>& records,
                             const std::vector<library::DownloadedMod>& sibling_records) {
    auto names_it = [&](const library::DownloadedMod& r) { return r.filename == file.filename; };
    if (std::any_of(records.begin(), records.end(), names_it) ||
        std::any_of(sibling_records.begin(), sibling_records.end(), names_it))
        return true;
    if (!file.hashes.sha1) return false;
    auto digest = common::sha1_file(target);
    return digest && *digest == *file.hashes.sha1;
}

std::string name_clash_message(std::string_view filename, std::string_view project_id) {
    return fmt::format("A file named {} is already in the mod folder and is not the catalogue's file of {}: "
                       "rename or remove it, then install again",
                       filename, project_id);
}

std::vector<std::string> loader_implicit_deps(std::string_view loader) {
    if (loader == "fabric") return {std::string(FabricApiProjectId)};
    return {};
}

std::vector<std::string> filter_excluded_ids(const std::vector<std::string>& ids,
                                             const std::vector<std::string>& excluded) {
    std::vector<std::string> kept;
    for (const auto& id : ids)
        if (!contains(excluded, id)) kept.push_back(id);
    return kept;
}

void drop_records_for_project(std::vector<library::DownloadedMod>& records, std::string_view project_id,
                              std::string_view loader) {
    std::erase_if(records, [&](const library::DownloadedMod& r) { return r.project_id == project_id && r.loader == loader; });
}

bool is_plain_file_name(std::string_view name) {
    return common::is_plain_name(name) && name.find(':') == std::string_view::npos;
}

Result<std::vector<std::string>> install_modrinth_project(const common::HttpClient& client,
                                                          std::string_view project_id,
                                                          std::string_view game_version,
                                                          std::string_view loader, const fs::path& dir,
                                                          const fs::path& sibling, const InstallOptions& options) {
    const std::size_t concurrency = common::settings().catalogue_concurrency;
    auto cancelled = [&] { return options.cancel && options.cancel->cancelled(); };
    if (cancelled()) return fail(std::string(CancelledText));
    std::vector<library::DownloadedMod> records = library::read_modrinth_metadata(dir);
    const std::string recorded_loader = loader == "quilt" ? std::string("fabric") : std::string(loader);
    // The projects the user pinned to a version here: the walk leaves them as they are.
    std::map<std::string, std::vector<std::string>> pinned;
    for (const auto& r : records)
        if (r.pinned && r.loader == recorded_loader && library::record_file_in(dir, r) &&
            (options.keep_requested_pin || r.project_id != project_id))
            pinned.try_emplace(r.project_id, r.required_deps);

    // The Fabric API goes on top of the stack, so it is visited (and installed) first.
    std::vector<std::string> stack{std::string(project_id)};
    for (const auto& id : loader_implicit_deps(loader)) {
        bool recorded = std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.project_id == id; });
        if (!recorded) stack.push_back(id);
    }

    // Resolution: nothing on disk changes until every project has a version.
    const std::vector<std::string> loader_filter{std::string(loader)};
    const std::vector<std::string> game_filter{std::string(game_version)};
    std::function<Result<Resolved>(const std::string&)> resolve = [&](const std::string& id) -> Result<Resolved> {
        // A pinned project is not asked about; what its version requires is walked as recorded.
        if (auto pin = pinned.find(id); pin != pinned.end())
            return Resolved{.version = {}, .deps = pin->second, .kept = true};
        auto versions = fetch_modrinth_versions(client, id, loader_filter, game_filter);
        if (!versions) return fail(versions.error());
        if (versions->empty())
            return fail(fmt::format("No compatible version for {} ({} on {})", id, loader, game_version));
        ModVersion chosen = std::move(versions->front());
        auto deps = fetch_required_deps(client, chosen.id);
        if (!deps) return fail(deps.error());
        return Resolved{std::move(chosen), std::move(*deps)};
    };
    std::function<const std::vector<std::string>&(const Resolved&)> deps_of = [](const Resolved& r)
        -> const std::vector<std::string>& { return r.deps; };
    auto walk = detail::walk_dependencies<Resolved>(stack, concurrency, resolve, deps_of);
    if (!walk) return fail(walk.error());
    const auto& visits = *walk;
    if (cancelled()) return fail(std::string(CancelledText));

    const std::vector<std::string> excluded = loader_implicit_deps(loader);
    const std::vector<library::DownloadedMod> planning_siblings =
        sibling.empty() ? std::vector<library::DownloadedMod>{} : library::read_modrinth_metadata(sibling);

    // What can be installed: the projects before the first one without a usable main file.
    struct Planned {
        const VersionFile* file = nullptr;
        fs::path target;
        // Where the download lands: a temporary name beside the target, which the file leaves for
        // its own name only once its record is written, so a killed install leaves no jar without a
        // record (the start-up sweep removes the temporary one).
        fs::path landing;
        bool present = false;  // a file of that name is there (or an earlier project brings it)
        bool kept = false;     // pinned: nothing of it changes
        Status download = ok();
        std::optional<ProjectInfo> project;
    };
    std::vector<Planned> planned;
    std::optional<std::string> stop_message;
    std::set<std::string> names;
    for (const auto& visit : visits) {
        if (visit.node.kept) {
            planned.push_back(Planned{.kept = true});
            continue;
        }
        const VersionFile* file = main_file(visit.node.version);
        if (!file) {
            stop_message = fmt::format("No files for {}", visit.id);
            break;
        }
        // A name from the catalogue becomes a path only when it stays inside the folder.
        if (!is_plain_file_name(file->filename)) {
            stop_message = fmt::format("Unusable file name {} for {}", file->filename, visit.id);
            break;
        }
        Planned p{.file = file, .target = dir / platform::path_from_utf8(file->filename)};
        // Two projects with one file name: the first brings the file, the second finds it there.
        p.present = !names.insert(file->filename).second || something_at(p.target);
        // A file the user put there under the release's name is taken as the release only when
        // its bytes are the release's; otherwise it stays his own, and the release is not put
        // over it.
        if (p.present && something_at(p.target) && !present_file_is_release(p.target, *file, records, planning_siblings)) {
            stop_message = name_clash_message(file->filename, visit.id);
            break;
        }
        if (!p.present)
            p.landing = common::temp_path_beside(p.target);
        planned.push_back(std::move(p));
    }

    // Downloads and project look-ups at once; the records below are still written in order.
    common::parallel_for(planned.size(), concurrency, [&](std::size_t i) {
        Planned& p = planned[i];
        if (p.kept) return;
        if (!p.present) {
            const common::FileTransfer transfer{.url = p.file->url,
                                                .destination = p.landing,
                                                .sha1 = p.file->hashes.sha1,
                                                .size = p.file->size};
            p.download = options.cancel ? fetch_file(client, transfer, options.attempts, *options.cancel)
                                        : common::download_file(client, transfer);
            if (!p.download) return;
        }
        // A project that cannot be looked up is recorded under its file name.
        if (auto project = fetch_modrinth_project(client, visits[i].id)) p.project = std::move(*project);
    });

    // A project that failed to download ends the install, and the projects after it are not
    // recorded; their files were fetched at the same time, so the ones this install brought are
    // removed again rather than left in the folder without a record (from the base folder they
    // would reach the game).
    auto remove_unrecorded_from = [&](std::size_t first) {
        for (std::size_t j = first; j < planned.size(); ++j) {
            if (planned[j].kept || planned[j].present || !planned[j].download) continue;
            std::error_code ec;
            fs::remove(planned[j].landing, ec);
        }
    };

    // The records are read again under the folder's lock, so installs and other changes running
    // at the same time, in this process or another, keep each other's records.
    auto guard = library::lock_metadata({dir});
    if (!guard) {
        remove_unrecorded_from(0);
        return fail(guard.error());
    }
    records = library::read_modrinth_metadata(dir);
    const std::vector<library::DownloadedMod> sibling_records =
        sibling.empty() ? std::vector<library::DownloadedMod>{} : library::read_modrinth_metadata(sibling);
    std::vector<std::string> result;
    std::map<std::string, std::vector<std::string>> required;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const auto& visit = visits[i];
        Planned& p = planned[i];
        if (p.kept) continue;
        if (!p.download) {
            remove_unrecorded_from(i + 1);
            return fail(p.download.error());
        }
        if (!p.present || contains(excluded, visit.id)) result.push_back(p.file->filename);
        required[visit.id] = filter_excluded_ids(visit.node.deps, excluded);

        const ModVersion& version = visit.node.version;
        library::DownloadedMod record{
            .filename = p.file->filename,
            .project_id = visit.id,
            .title = p.project ? p.project->title : p.file->filename,
            .author = p.project ? p.project->author : std::nullopt,
            .icon_url = p.project ? p.project->icon_url : std::nullopt,
            .loader = recorded_loader,
            .loaders = version.loaders,
            .required_deps = {},
            .version_id = version.id,
            .version_number = version.version_number,
            .date_published = version.date_published,
        };
        if (!contains(record.loaders, loader)) record.loaders.emplace_back(loader);
        // The project's other jars under this loader are replaced by the new one: kept, with their
        // records, until the new jar has its name, then removed. A jar here whose record sits only
        // in the other folder of the pair is the project's too.
        const std::vector<std::string> replaced =
            replaced_jars(dir, records, sibling_records, visit.id, recorded_loader, p.file->filename);
        std::erase_if(records, [&](const library::DownloadedMod& r) {
            return r.project_id == visit.id && r.loader == recorded_loader && !contains(replaced, r.filename);
        });
        records.push_back(std::move(record));
        if (auto written = library::commit_modrinth_metadata(dir, records, p.file->filename); !written) {
            remove_unrecorded_from(i);
            return fail(written.error());
        }
        if (!p.present) {
            // The descriptor call, so that Windows waits out a reader of a file of that name.
            if (::rename(p.landing.c_str(), p.target.c_str()) != 0) {
                const std::string message =
                    common::os_error_text(std::error_code(errno, std::generic_category()));
                remove_unrecorded_from(i);
                // The new record names no file now; this write drops it.
                (void)library::commit_modrinth_metadata(dir, records);
                return fail(message);
            }
        }
        if (auto removed = remove_replaced_jars(dir, records, visit.id, recorded_loader, replaced); !removed) {
            remove_unrecorded_from(i + 1);
            return fail(removed.error());
        }
    }
    if (stop_message) return fail(*stop_message);

    // Each project's required list goes onto the record this call just wrote for it, the one of
    // the recorded loader; a record of the same project under another loader keeps its own list.
    bool changed = false;
    for (const auto& [id, deps] : required) {
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const auto& r) { return r.project_id == id && r.loader == recorded_loader; });
        if (it == records.end()) continue;
        it->required_deps = deps;
        changed = true;
    }
    if (changed) {
        if (auto written = library::commit_modrinth_metadata(dir, records); !written) return fail(written.error());
    }
    return result;
}

Result<ModInstallReport> install_modrinth_projects(std::string_view game_version, std::string_view loader,
                                                   const common::HttpClient& client, const fs::path& enabled,
                                                   const fs::path& disabled, DisabledOnly disabled_only,
                                                   const InstallOptions& options) {
    // Every recorded project once, in the order the files list them, each with the folder it goes to.
    // A record beside its file decides the folder: a toggle killed between its two writes leaves
    // the record in both folders, and the one whose file has left (or not yet arrived) must not
    // bring a disabled mod into the enabled folder. A project whose file is in neither folder goes
    // by its first record.
    const auto enabled_records = library::read_modrinth_metadata(enabled);
    const auto disabled_records = library::read_modrinth_metadata(disabled);
    auto with_file = [](const fs::path& folder, const std::vector<library::DownloadedMod>& records) {
        std::set<std::string> ids;
        for (const auto& r : records)
            if (library::record_file_in(folder, r)) ids.insert(r.project_id);
        return ids;
    };
    const std::set<std::string> enabled_files = with_file(enabled, enabled_records);
    const std::set<std::string> disabled_files = with_file(disabled, disabled_records);
    std::vector<std::pair<std::string, const fs::path*>> projects;
    std::set<std::string> seen;
    for (const auto& record : enabled_records) {
        if (seen.contains(record.project_id)) continue;
        if (!enabled_files.contains(record.project_id) && disabled_files.contains(record.project_id)) continue;
        seen.insert(record.project_id);
        projects.emplace_back(record.project_id, &enabled);
    }
    for (const auto& record : disabled_records) {
        if (!seen.insert(record.project_id).second) continue;
        // A project the user switched off stays off: it is never brought into the enabled folder.
        if (disabled_only == DisabledOnly::IntoDisabled) projects.emplace_back(record.project_id, &disabled);
    }
    for (const auto& id : loader_implicit_deps(loader))
        if (seen.insert(id).second) projects.emplace_back(id, &enabled);

    // A re-resolution is no update the user asked for: a project he pinned keeps its version.
    InstallOptions each = options;
    each.keep_requested_pin = true;
    ModInstallReport report;
    for (const auto& [id, folder] : projects) {
        if (options.cancel && options.cancel->cancelled()) break;
        const fs::path& sibling = folder == &enabled ? disabled : enabled;
        auto installed = install_modrinth_project(client, id, game_version, loader, *folder, sibling, each);
        if (installed) {
            report.converted.insert(report.converted.end(), installed->begin(), installed->end());
        } else if (installed.error().find("No compatible version") != std::string::npos) {
            report.unsupported.push_back(id);
        } else {
            report.failed.push_back(id);
            if (options.on_failed) options.on_failed(id, installed.error());
        }
    }
    return report;
}

std::string pre_launch_summary(std::string_view loader, const ModInstallReport& report) {
    return fmt::format("Pre-launch {} mod install: installed={}, unsupported={}, failed={}", loader,
                       report.converted.size(), report.unsupported.size(), report.failed.size());
}

} // namespace tolvex::catalogue
