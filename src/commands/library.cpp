// The mod library's commands: listing (spawned), and the quick file commands and loader selection,
// which run at once on the main thread.
#include "commands/registry.hpp"

#include "core/library/library.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::commands {

namespace {

using OptString = std::optional<std::string>;
using OptStrings = std::optional<std::vector<std::string>>;

// The result points at the characters of `s` and owns no copy, so `s` must outlive it. The
// handlers below meet this by passing their own by-value parameters, which live until the library
// call has returned.
library::OptId view(const OptString& s) {
    // Absent stays absent, while a present but empty string becomes an engaged, empty view, so ""
    // and a missing argument reach the library as different values.
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

} // namespace

// Each name in braces belongs to the template type and the handler parameter at the same position.
// Neighbouring arguments are often both strings, so swapping two names still compiles and would
// pass, say, a filename as the version id; change the three lists together.
void register_library_commands(bridge::CommandTable& table) {
    using bridge::Kind;
    using namespace tolvex::library;

    table.add<std::string, OptString, OptString, std::optional<std::uint32_t>>(
        "cmd_get_mods", Kind::Async, {"versionId", "moduleId", "layerId", "layerIndex"},
        [](std::string version_id, OptString module_id, OptString layer_id, std::optional<std::uint32_t> layer_index) {
            return list_mods(version_id, view(module_id), view(layer_id), layer_index);
        });

    table.add<std::string, std::string, bool, OptString, OptString>(
        "cmd_toggle_mod", Kind::Sync, {"versionId", "filename", "enabled", "moduleId", "layerId"},
        [](std::string version_id, std::string filename, bool enabled, OptString module_id, OptString layer_id) {
            return toggle_mod(version_id, filename, enabled, view(module_id), view(layer_id));
        });

    table.add<std::string, std::string, OptString, OptString>(
        "cmd_delete_mod", Kind::Sync, {"versionId", "filename", "moduleId", "layerId"},
        [](std::string version_id, std::string filename, OptString module_id, OptString layer_id) {
            return delete_mod(version_id, filename, view(module_id), view(layer_id));
        });

    table.add<std::string, std::string, OptString, OptString>(
        "cmd_add_local_mod", Kind::Sync, {"versionId", "srcPath", "moduleId", "layerId"},
        [](std::string version_id, std::string src_path, OptString module_id, OptString layer_id) {
            return add_local_mod(version_id, src_path, view(module_id), view(layer_id));
        });

    // Both module ids are required here, unlike the optional moduleId of the commands above. Each
    // layer may be left out on its own, so a call can name a source layer and no target layer.
    table.add<std::string, std::string, std::string, OptString, std::string, OptString>(
        "cmd_copy_mod_to_module", Kind::Sync,
        {"versionId", "filename", "sourceModuleId", "sourceLayerId", "targetModuleId", "targetLayerId"},
        [](std::string version_id, std::string filename, std::string source_module, OptString source_layer,
           std::string target_module, OptString target_layer) {
            return copy_mod_to_module(version_id, filename, source_module, view(source_layer), target_module,
                                      view(target_layer));
        });

    // The two filename lists are passed on as optionals, so clone_module_mods can still tell an
    // omitted list from an empty one.
    table.add<std::string, std::string, OptString, std::string, OptString, OptStrings, OptStrings>(
        "cmd_clone_module_mods", Kind::Sync,
        {"versionId", "sourceModuleId", "sourceLayerId", "targetModuleId", "targetLayerId", "fallbackFilenames",
         "onlyFilenames"},
        [](std::string version_id, std::string source_module, OptString source_layer, std::string target_module,
           OptString target_layer, OptStrings fallback, OptStrings only) {
            return clone_module_mods(version_id, source_module, view(source_layer), target_module,
                                     view(target_layer), fallback, only);
        });

    // One moduleId serves both layers, so a call cannot name two modules; all four arguments are
    // required, hence no `view`.
    table.add<std::string, std::string, std::string, std::string>(
        "cmd_sync_inherited_layer", Kind::Sync, {"versionId", "moduleId", "sourceLayerId", "targetLayerId"},
        [](std::string version_id, std::string module_id, std::string source_layer, std::string target_layer) {
            return sync_inherited_layer(version_id, module_id, source_layer, target_layer);
        });

    table.add<std::string>("cmd_set_active_loader", Kind::Sync, {"loader"},
                           [](std::string loader) { return write_selected_loader(loader); });

    table.add0("cmd_get_active_loader", Kind::Sync, [] { return read_selected_loader(); });

    // Registers one command per call, as the two dependency checks differ only in name and
    // `check`. `table` can be held by reference because this helper is used only before the
    // function returns.
    auto dependency_check = [&table](const char* name, DependencyCheck check) {
        // The handler stays in the table after this helper has returned, so it copies `check`; a
        // captured reference would dangle by the time the command runs.
        table.add<std::string, std::vector<std::string>, OptString, OptString, OptStrings>(
            name, Kind::Sync, {"versionId", "filenames", "moduleId", "layerId", "extraLayerIds"},
            [check](std::string version_id, std::vector<std::string> filenames, OptString module_id,
                    OptString layer_id, OptStrings extra_layer_ids) {
                return check_mod_dependencies(check, version_id, filenames, view(module_id), view(layer_id),
                                              extra_layer_ids);
            });
    };
    dependency_check("cmd_check_delete_deps", DependencyCheck::Delete);
    dependency_check("cmd_check_disable_deps", DependencyCheck::Disable);
}

} // namespace tolvex::commands
