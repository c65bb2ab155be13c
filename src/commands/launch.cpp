// The launch command: the active account (refreshed when it is a Microsoft one), the layer key,
// the pre-launch catalogue install for a mod loader, then the launch pipeline.
#include "commands/registry.hpp"

#include "core/accounts/accounts.hpp"
#include "core/catalogue/install.hpp"
#include "core/common/http.hpp"
#include "core/common/names.hpp"
#include "core/launch/launch_log.hpp"
#include "core/launch/pipeline.hpp"
#include "core/launch/status.hpp"
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::commands {

namespace {

using bridge::Kind;
using Strings = std::vector<std::string>;
using Layers = std::optional<std::vector<launch::ModuleLayerRef>>;
using QuickJoin = std::optional<launch::QuickJoinTarget>;
using Dedup = std::optional<std::map<std::string, std::string>>;
using OptU32 = std::optional<std::uint32_t>;

// The outcome of the pre-launch catalogue install, as the launch log tells it.
std::string pre_launch_install(const std::string& version_id, const std::string& loader) {
    auto client = common::http_client();
    if (!client) return fmt::format("Pre-launch {} mod install failed: {}", loader, client.error());
    auto report = catalogue::install_modrinth_projects(version_id, loader, *client, library::mods_dir(version_id),
                                                       library::mods_disabled_dir(version_id));
    if (report) return catalogue::pre_launch_summary(loader, *report);
    return fmt::format("Pre-launch {} mod install failed: {}", loader, report.error());
}

Status run_launch(std::string version_id, Strings project_ids, Strings filenames, Layers layers, QuickJoin quick_join,
                  Dedup dedup, OptU32 max_memory, OptU32 min_memory, std::optional<bool> companion) {
    auto account = accounts::get_active_account();
    if (!account) return fail("Not logged in");
    if (account->needs_sign_in())
        return fail(fmt::format("The saved sign-in of {} can no longer be read. Sign in with Microsoft again.",
                                account->username));
    if (account->account_type == accounts::AccountType::Microsoft && account->refresh_token) {
        if (auto client = common::http_client())
            account = accounts::refresh_before_launch(*client, std::move(*account));
        else
            std::fputs(fmt::format("Warning: failed to refresh token before launch: {}\n", client.error()).c_str(), stderr);
    }

    launch::LaunchOptions options;
    options.module_id = launch::layer_key(layers);
    // The warnings of the launch before go with its status: this one may take a while before the
    // pipeline starts (the pre-launch install).
    launch::clear_launch_warnings();
    launch::set_launch_status("launching", "Preparing launch...", 0.05f);

    const std::string loader = library::read_selected_loader();
    // The pipeline refuses an id that is not a plain name; the install is not run for one either,
    // since the id names the mod folders.
    // Its line goes into the launch's own block, which the pipeline opens: written now, it would
    // stand before the block's header as if it belonged to the launch before.
    if ((loader == "fabric" || loader == "forge") && common::is_plain_name(version_id))
        options.first_lines.push_back(pre_launch_install(version_id, loader));

    options.version_id = version_id;
    options.account = std::move(*account);
    options.enabled_mods = launch::EnabledMods{std::move(project_ids), std::move(filenames)};
    options.enabled_module_layer_ids = std::move(layers);
    options.dedup_resolution = dedup.value_or(std::map<std::string, std::string>{});
    options.companion_mod_enabled = companion.value_or(true);
    options.quick_join = std::move(quick_join);
    options.max_memory_mb = max_memory;
    options.min_memory_mb = min_memory;

    auto launched = launch::launch_minecraft(options);
    if (launched) return ok();
    launch::append_launch_log(fmt::format("Launch failed before/during Java start: {}", launched.error()));
    launch::set_launch_status("error", fmt::format("Launch failed: {}", launched.error()), 0.0f);
    return fail(launched.error());
}

} // namespace

void register_launch_commands(bridge::CommandTable& table) {
    table.add<std::string, Strings, Strings, Layers, QuickJoin, Dedup, OptU32, OptU32, std::optional<bool>>(
        "cmd_launch", Kind::Async,
        {"versionId", "enabledProjectIds", "enabledFilenames", "enabledModuleLayerIds", "quickJoin", "dedupResolution",
         "maxMemoryMb", "minMemoryMb", "companionModEnabled"},
        run_launch);
}

} // namespace tolvex::commands
