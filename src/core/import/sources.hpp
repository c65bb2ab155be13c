#pragma once
// Import sources: folders of other launchers that hold something the import can bring over. The
// official launcher's game folder, every Lunar Client and every Dawn Client profile are found
// without asking; a folder the user picked is checked by validate_import_source. Everything here
// only reads the file system and looks again on every call.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::import {

using OptString = std::optional<std::string>;

// One source, written with exactly these 18 keys in this order (absent values as null).
struct ImportSource {
    std::string id;
    std::string launcher;
    std::string label;
    std::string root;
    bool hasOptions = false;
    OptString optionsPath;
    bool hasSaves = false;
    OptString savesDir;
    bool hasServers = false;
    OptString serversPath;
    bool hasResourcepacks = false;
    OptString resourcepacksDir;
    bool hasShaderpacks = false;
    OptString shaderpacksDir;
    bool hasMods = false;
    OptString modsDir;
    OptString mcVersion;
    OptString modLoader;

    // At least one of the six flags is set.
    [[nodiscard]] bool has_anything() const {
        return hasOptions || hasSaves || hasServers || hasResourcepacks || hasShaderpacks || hasMods;
    }
    bool operator==(const ImportSource&) const = default;
};

constexpr auto describe(std::type_identity<ImportSource>) {
    using S = ImportSource;
    return json::record<S>(
        "ImportSource", json::field("id", &S::id), json::field("launcher", &S::launcher),
        json::field("label", &S::label), json::field("root", &S::root), json::field("hasOptions", &S::hasOptions),
        json::field("optionsPath", &S::optionsPath), json::field("hasSaves", &S::hasSaves),
        json::field("savesDir", &S::savesDir), json::field("hasServers", &S::hasServers),
        json::field("serversPath", &S::serversPath), json::field("hasResourcepacks", &S::hasResourcepacks),
        json::field("resourcepacksDir", &S::resourcepacksDir), json::field("hasShaderpacks", &S::hasShaderpacks),
        json::field("shaderpacksDir", &S::shaderpacksDir), json::field("hasMods", &S::hasMods),
        json::field("modsDir", &S::modsDir), json::field("mcVersion", &S::mcVersion),
        json::field("modLoader", &S::modLoader));
}

// Replacement paths for the scan; "servers.dat" and "resourcepacks" are always under the root.
struct PathOverrides {
    std::optional<std::filesystem::path> options;
    std::optional<std::filesystem::path> saves;
    std::optional<std::filesystem::path> mods;
    std::optional<std::filesystem::path> shaderpacks;
};

// The text form of a path: its bytes as UTF-8, every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// Looks for the six kinds of items under `root` (links followed; what cannot be examined counts as
// absent) and fills a source with the given identity. Never fails. Any thread.
[[nodiscard]] ImportSource scan_import_root(std::string id, std::string launcher, std::string label,
                                            const std::filesystem::path& root, const PathOverrides& overrides,
                                            OptString mc_version, OptString mod_loader);

// The game version and loader named by the first profile (in byte order of the profile keys) of
// folder/launcher_profiles.json whose lastVersionId is a Fabric or Forge version id. Both absent when
// the file is missing, unreadable, not UTF-8, not JSON or has no such profile. Any thread.
[[nodiscard]] std::pair<OptString, OptString> read_launcher_profiles(const std::filesystem::path& folder);

// The official launcher's folder, then the Lunar Client profiles, then the Dawn Client profiles
// (each group in listing order), keeping those with something to import. Never fails. Any thread.
[[nodiscard]] std::vector<ImportSource> detect_import_sources();

// Checks a folder the user picked: "That folder doesn't exist." or "Nothing recognizable in that
// folder — no options.txt, saves, servers.dat, resourcepacks, shaderpacks, or mods.". Any thread.
[[nodiscard]] Result<ImportSource> validate_import_source(std::string_view launcher, std::string_view root);

} // namespace tolvex::import
