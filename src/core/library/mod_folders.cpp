/*
 * Maps version, module and layer ids to the folders that hold enabled and disabled jars, and finds
 * a recorded mod within a module. The path builders check nothing, so ids must pass
 * check_scope_ids first: the version id enters a path as it is, while module and layer ids are
 * sanitised. resolve_mod_dirs is more than a lookup, since with a layer id it may first copy the
 * module's own jars into that layer. No state is kept between calls; each answer comes from the
 * disk.
 */
#include "core/library/mod_folders.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/utf8.hpp"
#include "core/library/text.hpp"
#include "platform/path_text.hpp"


#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tolvex::library {
namespace fs = std::filesystem;

// Works by character and not by byte, so the two-byte "é" gives one underscore. Dots and
// separators are replaced as well: ".." becomes "__" and the result stays a single path component.
// The mapping is one-way, as "a.b" and "a_b" both give "a_b". Only an empty id gives an empty
// result, which check_scope_ids rules out.
std::string sanitize_path_component(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    std::size_t i = 0;
    while (i < id.size()) {
        const std::int32_t c = common::next_code_point(id, i);
        // Ids come from JSON and are well-formed; an ill-formed sequence still counts as one character.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            out.push_back(static_cast<char>(c));
        else
            out.push_back('_');
    }
    return out;
}

// The version id is not sanitised on its way into a path, so it has to be a plain file name
// already.
Status check_version_id(std::string_view version_id) {
    if (!is_plain_file_name(version_id)) return fail(fmt::format("Invalid version id: {}", version_id));
    return ok();
}

Status check_scope_ids(std::string_view version_id, std::optional<std::string_view> module_id,
                       std::optional<std::string_view> layer_id) {
    if (auto s = check_version_id(version_id); !s) return s;
    if (!module_id) return ok(); // a layer id without a module id is ignored
    // Being non-empty is enough for module and layer ids, because sanitize_path_component replaces
    // whatever does not fit a folder name.
    if (module_id->empty()) return fail("Invalid module id: ");
    if (layer_id && layer_id->empty()) return fail("Invalid layer id: ");
    return ok();
}

fs::path mods_dir(std::string_view version_id) { return common::app_data_dir() / "mods" / platform::path_from_utf8(version_id); }
fs::path mods_disabled_dir(std::string_view version_id) {
    return common::app_data_dir() / "mods_disabled" / platform::path_from_utf8(version_id);
}
// The common root of a module's "enabled", "disabled" and "layers" folders. Version "1.20" with
// module "my mod" gives module_mods/1.20/my_mod.
fs::path module_dir(std::string_view version_id, std::string_view module_id) {
    return common::app_data_dir() / "module_mods" / platform::path_from_utf8(version_id) / sanitize_path_component(module_id);
}
fs::path module_enabled_dir(std::string_view version_id, std::string_view module_id) {
    return module_dir(version_id, module_id) / "enabled";
}
fs::path module_disabled_dir(std::string_view version_id, std::string_view module_id) {
    return module_dir(version_id, module_id) / "disabled";
}
fs::path layer_enabled_dir(std::string_view version_id, std::string_view module_id, std::string_view layer_id) {
    return module_dir(version_id, module_id) / "layers" / sanitize_path_component(layer_id) / "enabled";
}
fs::path layer_disabled_dir(std::string_view version_id, std::string_view module_id, std::string_view layer_id) {
    return module_dir(version_id, module_id) / "layers" / sanitize_path_component(layer_id) / "disabled";
}

// A missing path is reported through `ec` like other failures, so a path whose status cannot be
// read also counts as absent. Links are followed.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

// Stops at the first jar name. A folder that is missing or cannot be listed counts as having none.
bool dir_has_jars(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        if (is_jar_name(name_text(it->path().filename()))) return true;
    }
    return false;
}

Status copy_file_replacing(const fs::path& from, const fs::path& to) {
    return common::copy_file_atomic(from, to, common::ForeignJarCap);
}

// Copies regular files of every kind, so the metadata file travels with the jars it describes;
// subfolders are left out. A file that fails to copy is skipped and the caller is not told.
void copy_dir_files(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        // Kept apart from `ec`, so trouble with one entry skips that entry and does not end the
        // walk.
        std::error_code kind_ec;
        if (!it->is_regular_file(kind_ec) || kind_ec) continue;
        (void)copy_file_replacing(it->path(), to / it->path().filename());
    }
}

namespace {

// The subfolders of a module's "layers" folder in name order (listing order is the file system's;
// name order keeps the migration and the search repeatable).
std::vector<fs::path> layer_folders(const fs::path& module) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(module / "layers", ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        // A listing that breaks off still returns the folders found so far.
        if (ec) break;
        std::error_code kind_ec;
        if (it->is_directory(kind_ec) && !kind_ec) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Fills a layer from the module's own folders, but only while no layer of the module has a jar.
// With a.jar in the module and layers x and y, resolving x first copies a.jar into x; resolving y
// then finds x's jar and copies nothing. The originals stay where they are.
void migrate_into_layer(std::string_view version_id, std::string_view module_id, std::string_view layer_id) {
    for (const auto& layer : layer_folders(module_dir(version_id, module_id)))
        if (dir_has_jars(layer / "enabled") || dir_has_jars(layer / "disabled")) return;
    auto half = [](const fs::path& pre_layer, const fs::path& target) {
        if (!dir_has_jars(pre_layer) || dir_has_jars(target)) return;
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) return;
        copy_dir_files(pre_layer, target);
    };
    // The test over all layers runs once, before both halves; repeated between them, it would see
    // the jars just copied and skip the disabled half.
    half(module_enabled_dir(version_id, module_id), layer_enabled_dir(version_id, module_id, layer_id));
    half(module_disabled_dir(version_id, module_id), layer_disabled_dir(version_id, module_id, layer_id));
}

} // namespace

Result<ModDirPair> resolve_mod_dirs(std::string_view version_id, std::optional<std::string_view> module_id,
                                    std::optional<std::string_view> layer_id) {
    if (auto s = check_scope_ids(version_id, module_id, layer_id); !s) return fail(s.error());
    if (!module_id) return ModDirPair{mods_dir(version_id), mods_disabled_dir(version_id)};
    if (!layer_id)
        return ModDirPair{module_enabled_dir(version_id, *module_id), module_disabled_dir(version_id, *module_id)};
    // Must run before the pair is handed out, so that the caller's first listing shows the copied
    // jars. The returned folders may still not exist: the migration creates one only when it has
    // jars to copy.
    migrate_into_layer(version_id, *module_id, *layer_id);
    return ModDirPair{layer_enabled_dir(version_id, *module_id, *layer_id),
                      layer_disabled_dir(version_id, *module_id, *layer_id)};
}

// The name comes from a JSON file, so it is tested before it is joined to the folder; one that is
// not a plain file name counts as having no file.
bool record_file_in(const fs::path& folder, const DownloadedMod& record) {
    return is_plain_file_name(record.filename) && path_exists(folder / platform::path_from_utf8(record.filename));
}

// The first match whose file exists wins: if a project has records for a-1.jar and a-2.jar and
// only the second file is there, the second is returned.
std::optional<DownloadedMod> find_record_with_file(const fs::path& folder, std::string_view project_id) {
    for (auto& record : read_modrinth_metadata(folder))
        if (record.project_id == project_id && record_file_in(folder, record)) return std::move(record);
    return std::nullopt;
}

// Searches the layers in name order, enabled before disabled, and the module's own folders last.
// Migration leaves its originals behind, so a migrated mod can be in both places, and this order
// finds the layer's copy first. The search itself migrates nothing.
std::optional<FoundMod> find_mod_in_module(std::string_view version_id, std::string_view module_id,
                                           std::string_view project_id) {
    if (!check_scope_ids(version_id, module_id, std::nullopt)) return std::nullopt;
    auto search = [&](const fs::path& folder) -> std::optional<FoundMod> {
        if (auto record = find_record_with_file(folder, project_id)) return FoundMod{std::move(*record), folder};
        return std::nullopt;
    };
    for (const auto& layer : layer_folders(module_dir(version_id, module_id))) {
        if (auto f = search(layer / "enabled")) return f;
        if (auto f = search(layer / "disabled")) return f;
    }
    if (auto f = search(module_enabled_dir(version_id, module_id))) return f;
    return search(module_disabled_dir(version_id, module_id));
}

} // namespace tolvex::library
