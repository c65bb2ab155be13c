#pragma once
// The mod listing of one scope: every jar of the scope's enabled and disabled folders, described
// from the folder's records or the known-mods table, de-duplicated and sorted; an empty module or
// layer shows its parent scope. Nothing is cached: every call reads the folders again.
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/library/metadata.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvex::library {

// One entry of the listing; every key is always written, an absent value as null.
struct InstalledMod {
    std::string filename;
    bool enabled = false;
    std::string path;
    std::optional<std::string> project_id;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> icon_url;
    std::optional<std::string> loader;
    std::vector<std::string> loaders;
    std::vector<std::string> required_deps;
    std::optional<std::string> version_id;
    std::optional<std::string> version_number;
    std::optional<std::string> date_published;

    bool operator==(const InstalledMod&) const = default;
};

constexpr auto describe(std::type_identity<InstalledMod>) {
    return json::record<InstalledMod>(
        "InstalledMod", json::field("filename", &InstalledMod::filename),
        json::field("enabled", &InstalledMod::enabled), json::field("path", &InstalledMod::path),
        json::field("project_id", &InstalledMod::project_id), json::field("title", &InstalledMod::title),
        json::field("author", &InstalledMod::author), json::field("icon_url", &InstalledMod::icon_url),
        json::field("loader", &InstalledMod::loader), json::field("loaders", &InstalledMod::loaders),
        json::field("required_deps", &InstalledMod::required_deps),
        json::field("version_id", &InstalledMod::version_id),
        json::field("version_number", &InstalledMod::version_number),
        json::field("date_published", &InstalledMod::date_published));
}

struct KnownMod {
    std::string_view project_id;
    std::string_view title;
    std::string_view author;
    bool is_companion;
};

// The built-in rows for jars without a record, matched on the lower-cased file name: the
// companion, Fabric API ("fabric-api…") and Sodium ("sodium…" or "…sodium-fabric…").
[[nodiscard]] std::optional<KnownMod> known_mod_for_file(std::string_view lower_filename);

// The loaders a jar's own descriptors name, in this order: "fabric" for a "fabric.mod.json" at its
// root, "forge" for a "META-INF/mods.toml". Empty for a jar without either, and for a file that is
// not a readable ZIP archive. Any thread; reads the archive's directory.
[[nodiscard]] std::vector<std::string> jar_loader_marks(const std::filesystem::path& jar);

// Appends the entries of one folder: record entries in record order, then the other jars in name
// order. A missing or unreadable folder adds nothing.
void list_mod_folder(const std::filesystem::path& folder, bool enabled, const std::vector<DownloadedMod>& records,
                     std::vector<InstalledMod>& list);

// The listing order: lower-cased title (file name when untitled) by code point, then loader
// (null first).
[[nodiscard]] bool compare_mod_entries(const InstalledMod& a, const InstalledMod& b);

// "{enabled}:file:{lower filename}" or "{enabled}:{project_id}:{loaders joined by +}".
[[nodiscard]] std::string mod_dedup_key(const InstalledMod& entry);
// Adds the entry's key to `seen`; true when it was new.
bool insert_mod_dedup_key(std::unordered_set<std::string>& seen, const InstalledMod& entry);

[[nodiscard]] json::Ordered serialize_installed_mod(const InstalledMod& entry);

// The whole listing of a scope (`cmd_get_mods`). Runs the companion step first when `layer_index`
// is null or 0, the selected loader is Fabric and the version qualifies. A refused id (see
// check_scope_ids) lists nothing. Never fails. Any thread; blocks for file work.
[[nodiscard]] std::vector<InstalledMod> list_mods(std::string_view version_id,
                                                  std::optional<std::string_view> module_id,
                                                  std::optional<std::string_view> layer_id,
                                                  std::optional<std::uint32_t> layer_index);

// The listing of a version's base scope as pretty JSON text ("[]" when empty), for --debug-mods.
[[nodiscard]] Result<std::string> debug_list_mods(std::string_view version_id);

} // namespace tolvex::library
