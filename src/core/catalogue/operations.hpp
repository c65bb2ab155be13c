#pragma once
// The bodies of the catalogue commands: search, the version list, the install plan, the two
// downloads and the loader conversion, plus the routines of the debug switches. Each builds its
// own HTTP client (or takes the caller's) and answers its value or the message the user sees.
// Blocking; any thread except the GUI thread.
#include "core/catalogue/install.hpp"
#include "core/catalogue/records.hpp"
#include "core/common/http.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::catalogue {

using OptId = std::optional<std::string_view>;

// One page of "/search": the query, offset and limit always, a facet per given game version and
// loader. Refuses statuses from 400 to 599.
[[nodiscard]] Result<SearchResponse> search_modrinth(const common::HttpClient& client, std::string_view query,
                                                     const std::optional<std::string>& game_version,
                                                     const std::optional<std::string>& loader,
                                                     std::uint32_t offset, std::uint32_t limit);

// Every version of the project (no filters), each marked compatible or not.
[[nodiscard]] Result<std::vector<ModVersionOption>> get_mod_versions(const common::HttpClient& client,
                                                                     std::string_view project_id,
                                                                     std::string_view game_version,
                                                                     std::string_view loader);

// The projects installing `project_id` would bring in, the project first, then its required
// dependencies depth first (the last listed first). A project without a suitable version keeps its
// row and brings nothing more.
[[nodiscard]] Result<std::vector<ModrinthHit>> plan_mod_install(const common::HttpClient& client,
                                                                std::string_view project_id,
                                                                std::string_view game_version,
                                                                std::string_view loader);

// cmd_download_mod: install_modrinth_project into the enabled folder of the scope.
[[nodiscard]] Result<std::vector<std::string>> download_mod(std::string_view project_id, std::string_view game_version,
                                                            std::string_view loader, std::string_view mc_version_id,
                                                            OptId module_id, OptId layer_id);

// cmd_download_mod_exact: installs one catalogue version in place of the project's recorded one,
// in the folder that records it (enabled or disabled, this scope or another layer of the module).
// Answers the installed file name. "No file found for this version", "Unusable file name {}".
[[nodiscard]] Result<std::string> download_mod_exact(std::string_view version_id, std::string_view mc_version_id,
                                                     OptId module_id, OptId layer_id, std::string_view project_id,
                                                     std::string_view loader);

// cmd_convert_mods_loader: re-resolves the version's base mod set for a loader and game version;
// projects recorded only in the disabled folder are installed into the disabled folder.
[[nodiscard]] Result<ModInstallReport> convert_mods_loader(std::string_view game_version, std::string_view loader,
                                                           std::string_view mc_version_id);

// The routines of "--debug-search" (query with offset 0 and limit 5) and "--debug-convert" (the
// version as game version and launcher version id): the answer as pretty JSON text.
[[nodiscard]] Result<std::string> debug_search_modrinth(const std::string& version, const std::string& loader,
                                                        const std::string& query);
[[nodiscard]] Result<std::string> debug_convert_mods_loader(const std::string& version, const std::string& loader);

} // namespace tolvex::catalogue
