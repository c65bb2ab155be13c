#pragma once
// The pre-launch mod sync: the game's mods folder rebuilt before every launch from the folders that
// are active for it.
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::launch {

// One active layer of a module, as the front end names it.
struct ModuleLayerRef {
    std::string module_id;
    std::string layer_id;
};
constexpr auto describe(std::type_identity<ModuleLayerRef>) {
    return json::record<ModuleLayerRef>("ModuleLayerRef", json::field("module_id", &ModuleLayerRef::module_id),
                                        json::field("layer_id", &ModuleLayerRef::layer_id));
}

// The module filter: enabled catalogue project ids and enabled file names.
struct EnabledMods {
    std::vector<std::string> project_ids;
    std::vector<std::string> filenames;
};

struct ModSyncRequest {
    std::string version_id;
    std::string loader; // "fabric", "forge", "vanilla" or any other text
    std::optional<EnabledMods> enabled_mods;
    std::optional<std::vector<ModuleLayerRef>> enabled_module_layer_ids;
    std::map<std::string, std::string> dedup_resolution; // project id -> layer id whose copy wins
    bool companion_mod_enabled = true;
    // Whether a jar of the game folder is held open so that it can be neither replaced nor removed
    // (the system's text), nothing when it can. Tests replace it: Linux never holds a file.
    std::function<std::optional<std::string>(const std::filesystem::path&)> held_open = platform::held_open_error;
    // Whether a jar of the game folder carries a read-only mark that this process may not clear, so
    // that it can be neither replaced nor removed (the system's text), nothing when it can. Tests
    // replace it: Linux has no such mark.
    std::function<std::optional<std::string>(const std::filesystem::path&)> read_only =
        platform::read_only_error;
};

// Empties the game's mods folder of jars and copies in the jars of the active folders that suit the
// loader and the filter, one copy per catalogue project; a companion jar only when a Fabric API jar
// is copied with it, as the companion needs one. Every step goes to the launch log. Blocking;
// the launch task's thread. Fails with the operating system's text for the folder or a copy,
// "Invalid mod filename", the refusal of a version, module or layer id that cannot name a folder,
// or "Cannot replace {jar} in …" / "Cannot remove {jar} from the game's mods folder: …" for a jar of
// the game folder that is held open, carries a read-only mark that cannot be cleared (both checked
// for every jar before anything is touched) or cannot be removed. The jars there are the launcher's
// copies: a read-only mark they carry is cleared as they go.
// A jar larger than common::ForeignJarCap is left out with a line in the launch log.
[[nodiscard]] Status sync_enabled_mods(const ModSyncRequest& request);

// Whether a jar may be used with `loader`: a jar marked only as a Fabric mod ("fabric.mod.json") is
// refused by "forge", one marked only as a Forge mod ("META-INF/mods.toml") by "fabric"; unmarked
// jars, files that are not ZIP archives and other loaders are accepted. Any thread.
[[nodiscard]] bool jar_matches_loader(const std::filesystem::path& jar, std::string_view loader);

} // namespace tolvex::launch
