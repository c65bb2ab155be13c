/*
 * Registers the commands that list, install and uninstall versions, all of them asynchronous.
 * Those that use the network first obtain an HTTP client and answer with its error if there is
 * none, before any version code runs. Listing the installed versions and uninstalling need no
 * client.
 */
#include "commands/registry.hpp"

#include "core/common/http.hpp"
#include "core/common/names.hpp"
#include "core/launch/status.hpp"
#include "core/versions/install.hpp"
#include "core/versions/loader_lists.hpp"
#include "core/versions/manifest.hpp"

#include <fmt/format.h>

namespace tolvex::commands {

namespace {

// The caller gets only the final Status; progress on the way goes out through the launch status
// instead.
Status install_with_status(const std::string& version_id) {
    auto client = common::http_client();
    if (!client) return fail(client.error());
    versions::InstallOptions options;
    // Captures nothing, so the callback depends on no local of this function, whenever the
    // installer calls it.
    options.status = [](const std::string& stage, const std::string& message, float progress) {
        launch::set_launch_status(stage, message, progress);
    };
    return versions::install_version(*client, version_id, options);
}

} // namespace

void register_version_commands(bridge::CommandTable& table) {
    table.add<std::string>("cmd_get_loader_versions", bridge::Kind::Async, {"loader"},
                           [](std::string loader) -> Result<versions::LoaderVersions> {
                               auto client = common::http_client();
                               if (!client) return fail(client.error());
                               return versions::get_loader_versions(*client, loader);
                           });
    table.add0("cmd_get_versions", bridge::Kind::Async, []() -> Result<std::vector<versions::VersionListItem>> {
        auto client = common::http_client();
        if (!client) return fail(client.error());
        return versions::get_versions(*client);
    });
    table.add0("cmd_get_installed_versions", bridge::Kind::Async, [] { return versions::list_installed_versions(); });
    table.add<std::string>("cmd_install_version", bridge::Kind::Async, {"versionId"},
                           [](std::string version_id) { return install_with_status(version_id); });
    table.add<std::string>("cmd_uninstall_version", bridge::Kind::Async, {"versionId"}, [](std::string version_id) -> Status {
        // Refused before anything is touched: "." or ".." would name the versions folder itself or
        // the game folder.
        if (!common::is_plain_name(version_id)) return fail(fmt::format("Invalid version id: {}", version_id));
        // Must stay behind the name check: for ".." the handler has already answered "Invalid
        // version id: .." and this call never runs.
        return versions::uninstall_version(version_id);
    });
}

} // namespace tolvex::commands
