// The mod catalogue's commands: search, the version list, the install plan, the two downloads and
// the loader conversion. All are spawned tasks; each builds its own HTTP client.
#include "commands/registry.hpp"

#include "core/catalogue/catalogue.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvex::commands {

namespace {

using OptString = std::optional<std::string>;

// The result borrows the characters of `s`, so the string must outlive it; a temporary passed here
// would leave it dangling. A missing value stays missing, while an empty string stays a present,
// empty id.
catalogue::OptId view(const OptString& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

} // namespace

// Template types, key names and lambda parameters are three parallel lists tied together by
// position. Most parameters are strings, so two swapped entries still compile and merely send the
// wrong text to the wrong place.
void register_catalogue_commands(bridge::CommandTable& table) {
    using bridge::Kind;
    using namespace tolvex::catalogue;

    table.add<std::string, OptString, OptString, std::optional<std::uint32_t>, std::optional<std::uint32_t>>(
        "cmd_search_modrinth", Kind::Async, {"query", "gameVersion", "loader", "offset", "limit"},
        [](std::string query, OptString game_version, OptString loader, std::optional<std::uint32_t> offset,
           std::optional<std::uint32_t> limit) -> Result<SearchResponse> {
            auto client = common::http_client();
            if (!client) return fail(client.error());
            // The defaults fill in for absent arguments alone: a query by itself asks for 20 hits
            // from offset 0, and offset 20 without a limit asks for the next 20. A limit sent as 0
            // is passed on as 0.
            return search_modrinth(*client, query, game_version, loader, offset.value_or(0), limit.value_or(20));
        });

    // Unlike in the search, the game version and the loader are required here, so their types are
    // plain strings.
    table.add<std::string, std::string, std::string>(
        "cmd_get_mod_versions", Kind::Async, {"projectId", "gameVersion", "loader"},
        [](std::string project_id, std::string game_version, std::string loader) -> Result<std::vector<ModVersionOption>> {
            auto client = common::http_client();
            if (!client) return fail(client.error());
            return get_mod_versions(*client, project_id, game_version, loader);
        });

    table.add<std::string, std::string, std::string>(
        "cmd_plan_mod_install", Kind::Async, {"projectId", "gameVersion", "loader"},
        [](std::string project_id, std::string game_version, std::string loader) -> Result<std::vector<ModrinthHit>> {
            auto client = common::http_client();
            if (!client) return fail(client.error());
            return plan_mod_install(*client, project_id, game_version, loader);
        });

    // The handler hands over no client and declares no return type: its answer has whatever type
    // download_mod returns.
    table.add<std::string, std::string, std::string, std::string, OptString, OptString>(
        "cmd_download_mod", Kind::Async, {"projectId", "gameVersion", "loader", "mcVersionId", "moduleId", "layerId"},
        [](std::string project_id, std::string game_version, std::string loader, std::string mc_version_id,
           OptString module_id, OptString layer_id) {
            // Both views point into this lambda's own parameters, which live until the call has
            // returned.
            return download_mod(project_id, game_version, loader, mc_version_id, view(module_id), view(layer_id));
        });

    // The project id and the loader come last here, not first as in cmd_download_mod. Keep all
    // three lists in this order when adding an argument.
    table.add<std::string, std::string, OptString, OptString, std::string, std::string>(
        "cmd_download_mod_exact", Kind::Async, {"versionId", "mcVersionId", "moduleId", "layerId", "projectId", "loader"},
        [](std::string version_id, std::string mc_version_id, OptString module_id, OptString layer_id,
           std::string project_id, std::string loader) {
            return download_mod_exact(version_id, mc_version_id, view(module_id), view(layer_id), project_id, loader);
        });

    // The loader stands between the two version arguments, in the order convert_mods_loader takes
    // them.
    table.add<std::string, std::string, std::string>(
        "cmd_convert_mods_loader", Kind::Async, {"gameVersion", "loader", "mcVersionId"},
        [](std::string game_version, std::string loader, std::string mc_version_id) {
            return convert_mods_loader(game_version, loader, mc_version_id);
        });
}

} // namespace tolvex::commands
