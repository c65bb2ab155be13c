#include "core/library/operations.hpp"

#include "core/common/files.hpp"
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"
#include "core/library/text.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tolvex::library {
namespace fs = std::filesystem;

namespace {

Status os_failure(const std::error_code& ec) { return fail(common::os_error_text(ec)); }

Status make_dirs(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return os_failure(ec);
    return ok();
}

// A name joined to a scope folder names a file only when it is plain; anything else names no file of
// any scope, so nothing outside the scope folders is read, renamed, copied or removed.
bool names_file(const fs::path& folder, std::string_view filename) {
    return is_plain_file_name(filename) && path_exists(folder / platform::path_from_utf8(filename));
}

const DownloadedMod* first_record(const std::vector<DownloadedMod>& records, std::string_view filename) {
    for (const auto& r : records)
        if (r.filename == filename) return &r;
    return nullptr;
}

std::size_t erase_records(std::vector<DownloadedMod>& records, std::string_view filename) {
    return std::erase_if(records, [&](const DownloadedMod& r) { return r.filename == filename; });
}

void upsert_record(std::vector<DownloadedMod>& records, const DownloadedMod& record) {
    DownloadedMod copy = record; // `record` may live in `records` itself
    erase_records(records, copy.filename);
    records.push_back(std::move(copy));
}

// Moves the first record of `filename` from the source folder's list to the end of the target's.
// The caller holds the metadata locks of both folders.
Status move_record(const fs::path& from, const fs::path& to, std::string_view filename) {
    auto source = read_modrinth_metadata(from);
    auto it = std::find_if(source.begin(), source.end(), [&](const DownloadedMod& r) { return r.filename == filename; });
    if (it == source.end()) return ok();
    DownloadedMod moved = std::move(*it);
    source.erase(it);
    auto target = read_modrinth_metadata(to);
    erase_records(target, filename);
    target.push_back(std::move(moved));
    if (auto s = commit_modrinth_metadata(to, std::move(target)); !s) return s;
    return commit_modrinth_metadata(from, std::move(source));
}

std::string not_found(std::string_view filename) { return fmt::format("Mod {} not found for toggle", filename); }

// The last component of a path as the user gave it ("" when there is none, as for "/" or "..").
std::string last_component(std::string_view src_path) {
    fs::path p = platform::path_from_utf8(src_path);
    while (!p.empty() && (p.filename().empty() || p.filename() == ".") && p.has_relative_path())
        p = p.parent_path();
    fs::path name = p.filename();
    if (name == "..") return {};
    return name_text(name);
}

struct JarEntry {
    fs::path path;    // as listed
    std::string name; // as text
};

// The jar entries of a folder in listing order; false when the folder cannot be listed.
bool list_jars(const fs::path& folder, std::vector<JarEntry>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = name_text(it->path().filename());
        if (is_jar_name(name)) out.push_back({it->path(), std::move(name)});
    }
    return true;
}

std::uintmax_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

} // namespace

Status toggle_mod(std::string_view version_id, std::string_view filename, bool enabled, OptId module_id,
                  OptId layer_id) {
    auto pair = resolve_mod_dirs(version_id, module_id, layer_id);
    if (!pair) return fail(pair.error());
    if (auto s = make_dirs(pair->enabled); !s) return s;
    if (auto s = make_dirs(pair->disabled); !s) return s;
    const fs::path& from = enabled ? pair->disabled : pair->enabled;
    const fs::path& to = enabled ? pair->enabled : pair->disabled;
    const fs::path target = to / platform::path_from_utf8(filename);
    // Both folders stay locked from before the file moves until both records are written: another
    // writer committing the source folder in between would otherwise drop the record of the file
    // that just left it, and the move would find nothing to carry.
    auto guard = lock_metadata({from, to});
    if (!guard) return fail(guard.error());

    if (names_file(from, filename)) {
        // The record goes ahead of the file: written into the target first, so that a process
        // killed at any point leaves the record where the file is (and at most a second copy
        // where it is not, which the next write of that folder drops), never the file without it.
        auto source = read_modrinth_metadata(from);
        auto target_records = read_modrinth_metadata(to);
        const DownloadedMod* record = first_record(source, filename);
        const bool has_record = record != nullptr;
        if (has_record) {
            upsert_record(target_records, *record);
            if (auto s = commit_modrinth_metadata(to, target_records, filename); !s) return s;
        }
        std::error_code ec;
        if (path_exists(target))
            ec = common::remove_own_file(target);
        if (!ec) fs::rename(from / platform::path_from_utf8(filename), target, ec);
        if (ec) {
            if (has_record) {
                erase_records(target_records, filename);
                (void)commit_modrinth_metadata(to, std::move(target_records));
            }
            return os_failure(ec);
        }
        if (!has_record) return ok();
        auto it = std::find_if(source.begin(), source.end(), [&](const DownloadedMod& r) { return r.filename == filename; });
        source.erase(it);
        return commit_modrinth_metadata(from, std::move(source));
    }
    if (!module_id) {
        if (names_file(to, filename)) return move_record(from, to, filename);
        return fail(not_found(filename));
    }

    // The mod is shown from the parent scope (an empty module or layer lists its parent's mods):
    // the parent's file of the source state is copied in, and the parent keeps it.
    const ModDirPair parent = layer_id ? ModDirPair{module_enabled_dir(version_id, *module_id),
                                                    module_disabled_dir(version_id, *module_id)}
                                       : ModDirPair{mods_dir(version_id), mods_disabled_dir(version_id)};
    const fs::path& parent_from = enabled ? parent.disabled : parent.enabled;
    if (!names_file(parent_from, filename)) {
        if (names_file(to, filename)) return move_record(from, to, filename);
        return fail(not_found(filename));
    }
    if (auto s = copy_file_replacing(parent_from / platform::path_from_utf8(filename), target); !s) return s;
    auto parent_records = read_modrinth_metadata(parent_from);
    if (const DownloadedMod* record = first_record(parent_records, filename)) {
        auto target_records = read_modrinth_metadata(to);
        upsert_record(target_records, *record);
        return commit_modrinth_metadata(to, std::move(target_records));
    }
    return ok();
}

Status delete_mod(std::string_view version_id, std::string_view filename, OptId module_id, OptId layer_id) {
    auto pair = resolve_mod_dirs(version_id, module_id, layer_id);
    if (!pair) return fail(pair.error());
    for (const fs::path* folder : {&pair->enabled, &pair->disabled}) {
        if (!names_file(*folder, filename)) continue;
        // A jar imported from another launcher may carry the read-only mark of its original
        // (earlier builds copied it): the copy is the launcher's own, and the mark no reason to keep it.
        if (auto ec = common::remove_own_file(*folder / platform::path_from_utf8(filename)))
            return os_failure(ec);
        // The file is gone; a stale record is harmless, so a failed write is not reported.
        (void)update_modrinth_metadata(*folder, [&](std::vector<DownloadedMod>& records) { erase_records(records, filename); });
        return ok();
    }
    for (const fs::path* folder : {&pair->enabled, &pair->disabled}) {
        auto guard = lock_metadata({*folder});
        if (!guard) continue; // stale records are harmless; the next write of the folder drops them
        auto records = read_modrinth_metadata(*folder);
        if (erase_records(records, filename) > 0) (void)commit_modrinth_metadata(*folder, std::move(records));
    }
    return ok();
}

Result<std::string> add_local_mod(std::string_view version_id, std::string_view src_path, OptId module_id,
                                  OptId layer_id) {
    if (auto s = check_scope_ids(version_id, module_id, layer_id); !s) return fail(s.error());
    auto source_or = common::path_from_text(src_path);
    if (!source_or) return fail(source_or.error());
    const fs::path source = std::move(*source_or);
    if (!path_exists(source)) return fail("File not found");
    std::string name = last_component(src_path);
    // The interface offers ".jar" in any case; the copy takes a lower-case ".jar", the one form
    // the launch's mod sync copies into the game.
    std::string extension = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".jar") return fail("Only .jar files are supported");
    name.replace(name.size() - 4, 4, ".jar");
    auto pair = resolve_mod_dirs(version_id, module_id, layer_id);
    if (!pair) return fail(pair.error());
    if (auto s = make_dirs(pair->enabled); !s) return fail(s.error());
    // The user's jar replaces one of the same name in one step: on a full disk or any other
    // failure the folder keeps the old jar whole and gains no partial one.
    if (auto s = common::copy_file_atomic(source, pair->enabled / platform::path_from_utf8(name), common::ForeignJarCap); !s)
        return fail(s.error());
    return name;
}

Status copy_mod_to_module(std::string_view version_id, std::string_view filename, std::string_view source_module_id,
                          OptId source_layer_id, std::string_view target_module_id, OptId target_layer_id) {
    if (auto s = check_scope_ids(version_id, source_module_id, source_layer_id); !s) return s;
    if (auto s = check_scope_ids(version_id, target_module_id, target_layer_id); !s) return s;
    auto source = resolve_mod_dirs(version_id, source_module_id, source_layer_id);
    auto target = resolve_mod_dirs(version_id, target_module_id, target_layer_id);
    if (!source) return fail(source.error());
    if (!target) return fail(target.error());
    const std::pair<const fs::path*, const fs::path*> states[] = {{&source->enabled, &target->enabled},
                                                                   {&source->disabled, &target->disabled}};
    for (auto [from, to] : states) {
        if (!names_file(*from, filename)) continue;
        if (auto s = make_dirs(*to); !s) return s;
        if (auto s = copy_file_replacing(*from / platform::path_from_utf8(filename), *to / platform::path_from_utf8(filename)); !s) return s;
        auto source_records = read_modrinth_metadata(*from);
        if (const DownloadedMod* record = first_record(source_records, filename))
            return update_modrinth_metadata(*to, [&](std::vector<DownloadedMod>& records) { upsert_record(records, *record); });
        return ok();
    }
    return ok();
}

Result<std::vector<std::string>> clone_module_mods(std::string_view version_id, std::string_view source_module_id,
                                                   OptId source_layer_id, std::string_view target_module_id,
                                                   OptId target_layer_id,
                                                   const std::optional<std::vector<std::string>>& fallback_filenames,
                                                   const std::optional<std::vector<std::string>>& only_filenames) {
    if (auto s = check_scope_ids(version_id, source_module_id, source_layer_id); !s) return fail(s.error());
    if (auto s = check_scope_ids(version_id, target_module_id, target_layer_id); !s) return fail(s.error());
    std::optional<std::unordered_set<std::string>> only;
    if (only_filenames) only.emplace(only_filenames->begin(), only_filenames->end());
    auto source = resolve_mod_dirs(version_id, source_module_id, source_layer_id);
    auto target = resolve_mod_dirs(version_id, target_module_id, target_layer_id);
    if (!source) return fail(source.error());
    if (!target) return fail(target.error());

    std::set<std::string> copied; // byte order, each name once
    const std::pair<const fs::path*, const fs::path*> states[] = {{&source->enabled, &target->enabled},
                                                                   {&source->disabled, &target->disabled}};
    for (auto [from, to] : states) {
        if (auto s = make_dirs(*to); !s) return fail(s.error());
        auto guard = lock_metadata({*to});
        if (!guard) return fail(guard.error());
        auto source_records = read_modrinth_metadata(*from);
        auto target_records = read_modrinth_metadata(*to);
        std::vector<JarEntry> jars;
        list_jars(*from, jars);
        for (const auto& jar : jars) {
            if (only && !only->contains(jar.name)) continue;
            if (auto s = copy_file_replacing(jar.path, *to / platform::path_from_utf8(jar.name)); !s) return fail(s.error());
            copied.insert(jar.name);
            if (const DownloadedMod* record = first_record(source_records, jar.name))
                upsert_record(target_records, *record);
        }
        if (auto s = commit_modrinth_metadata(*to, std::move(target_records)); !s) return fail(s.error());
    }
    if (!copied.empty()) return std::vector<std::string>(copied.begin(), copied.end());

    if (fallback_filenames) {
        const fs::path base_enabled = mods_dir(version_id);
        const fs::path base_disabled = mods_disabled_dir(version_id);
        const std::pair<const fs::path*, const fs::path*> base_states[] = {{&base_enabled, &target->enabled},
                                                                            {&base_disabled, &target->disabled}};
        for (const auto& name : *fallback_filenames) {
            for (auto [from, to] : base_states) {
                if (!names_file(*from, name)) continue;
                if (auto s = make_dirs(*to); !s) return fail(s.error());
                if (auto s = copy_file_replacing(*from / platform::path_from_utf8(name), *to / platform::path_from_utf8(name)); !s)
                    return fail(s.error());
                copied.insert(name);
                auto base_records = read_modrinth_metadata(*from);
                if (const DownloadedMod* record = first_record(base_records, name)) {
                    auto s = update_modrinth_metadata(
                        *to, [&](std::vector<DownloadedMod>& records) { upsert_record(records, *record); });
                    if (!s) return fail(s.error());
                }
                break;
            }
        }
    }
    return std::vector<std::string>(copied.begin(), copied.end());
}

Status sync_inherited_layer(std::string_view version_id, std::string_view module_id, std::string_view source_layer_id,
                            std::string_view target_layer_id) {
    if (auto s = check_scope_ids(version_id, module_id, source_layer_id); !s) return s;
    if (auto s = check_scope_ids(version_id, module_id, target_layer_id); !s) return s;
    const fs::path from = layer_enabled_dir(version_id, module_id, source_layer_id);
    const fs::path to = layer_enabled_dir(version_id, module_id, target_layer_id);
    if (auto s = make_dirs(to); !s) return s;
    auto guard = lock_metadata({to});
    if (!guard) return fail(guard.error());
    auto source_records = read_modrinth_metadata(from);
    auto target_records = read_modrinth_metadata(to);
    std::vector<JarEntry> jars;
    list_jars(from, jars);
    for (const auto& jar : jars) {
        const fs::path target = to / platform::path_from_utf8(jar.name);
        const DownloadedMod* record = first_record(source_records, jar.name);
        bool up_to_date = path_exists(target) && size_or_zero(jar.path) == size_or_zero(target);
        if (!up_to_date) {
            // The new file first: a copy that fails (a full disk) leaves the older version in place.
            if (auto s = copy_file_replacing(jar.path, target); !s) return fail(fmt::format("sync copy failed: {}", s.error()));
            if (record) {
                // Another file of the same project is an older version of this mod: replace it.
                std::vector<std::string> older;
                for (const auto& r : target_records)
                    if (r.project_id == record->project_id && r.filename != jar.name) older.push_back(r.filename);
                for (const auto& name : older) {
                    if (names_file(to, name))
                        (void)common::remove_own_file(to / platform::path_from_utf8(name));
                    erase_records(target_records, name);
                }
            }
        }
        if (record) upsert_record(target_records, *record);
    }
    return commit_modrinth_metadata(to, std::move(target_records));
}

std::vector<ModDependencyWarning> check_mod_dependencies(DependencyCheck check, std::string_view version_id,
                                                         const std::vector<std::string>& filenames, OptId module_id,
                                                         OptId layer_id,
                                                         const std::optional<std::vector<std::string>>& extra_layer_ids) {
    constexpr std::string_view FabricApi = "P7dR8mSH";
    const std::unordered_set<std::string> removal(filenames.begin(), filenames.end());
    if (removal.empty()) return {};

    auto pair = resolve_mod_dirs(version_id, module_id, layer_id);
    if (!pair) return {};
    std::vector<DownloadedMod> enabled = read_modrinth_metadata(pair->enabled);
    std::vector<DownloadedMod> disabled = read_modrinth_metadata(pair->disabled);
    if (module_id && extra_layer_ids) {
        for (const auto& extra : *extra_layer_ids) {
            if (layer_id && extra == *layer_id) continue;
            auto extra_pair = resolve_mod_dirs(version_id, module_id, std::string_view(extra));
            if (!extra_pair) continue; // an empty id names no layer
            auto e = read_modrinth_metadata(extra_pair->enabled);
            auto d = read_modrinth_metadata(extra_pair->disabled);
            enabled.insert(enabled.end(), std::make_move_iterator(e.begin()), std::make_move_iterator(e.end()));
            disabled.insert(disabled.end(), std::make_move_iterator(d.begin()), std::make_move_iterator(d.end()));
        }
    }
    std::vector<DownloadedMod> examined = std::move(enabled);
    if (check == DependencyCheck::Delete)
        examined.insert(examined.end(), std::make_move_iterator(disabled.begin()), std::make_move_iterator(disabled.end()));

    std::unordered_map<std::string, const DownloadedMod*> provider;
    for (const auto& r : examined) provider[r.project_id] = &r;

    std::vector<ModDependencyWarning> rows;
    std::unordered_set<std::string> seen;
    for (const auto& r : examined) {
        if (removal.contains(r.filename)) continue;
        std::vector<std::string_view> deps(r.required_deps.begin(), r.required_deps.end());
        if (std::find(deps.begin(), deps.end(), FabricApi) == deps.end()) deps.push_back(FabricApi);
        for (auto dep : deps) {
            auto it = provider.find(std::string(dep));
            if (it == provider.end() || !removal.contains(it->second->filename)) continue;
            const DownloadedMod& needed = *it->second;
            if (!seen.insert(fmt::format("{}->{}", needed.filename, r.filename)).second) continue;
            rows.push_back({needed.filename, needed.title, r.filename, r.title});
        }
    }
    return rows;
}

} // namespace tolvex::library
