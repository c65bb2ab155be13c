// The launch command: the active account (refreshed when it is a Microsoft one), the layer key,
// the pre-launch catalogue install for a mod loader, then the launch pipeline.
#include "commands/registry.hpp"

#include "core/accounts/accounts.hpp"
#include "core/catalogue/install.hpp"
#include "core/common/http.hpp"
#include "core/common/names.hpp"
#include "core/launch/cancel.hpp"
#include "core/launch/launch_log.hpp"
#include "core/launch/pipeline.hpp"
#include "core/launch/status.hpp"
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// What the user calls a project: its recorded title, "Fabric API" for the Fabric API, else its id.
std::string project_name(const std::string& id, const std::vector<library::DownloadedMod>& records) {
    for (const auto& r : records)
        if (r.project_id == id && !r.title.empty()) return r.title;
    if (id == catalogue::FabricApiProjectId) return "Fabric API";
    return id;
}

// The launch's own catalogue step: every catalogue mod of the base folders re-resolved for the
// loader (with the Fabric API for Fabric), each file tried at most LaunchFileAttempts times, the
// whole step called off by the page's Cancel. Its outcome goes into `lines` for the launch log.
// Fails with CancelledText when cancelled, and when a project whose install failed has no jar in
// the enabled base folder under the loader: the game never starts without what the launch meant to
// give it (the Fabric API, and the companion that needs it), so the user learns what is missing
// and why. A project that keeps an older jar, or has no version for this game at all, does not
// stop the launch.
Status pre_launch_install(const std::string& version_id, const std::string& loader, std::vector<std::string>& lines) {
    auto client = common::http_client();
    if (!client) {
        lines.push_back(fmt::format("Pre-launch {} mod install failed: {}", loader, client.error()));
        return ok();
    }
    const launch::CancellableStep step;
    std::vector<std::pair<std::string, std::string>> failures;
    catalogue::InstallOptions options{.cancel = &step.token(),
                                      .on_failed = [&](const std::string& id, const std::string& message) {
                                          failures.emplace_back(id, message);
                                      }};
    const auto enabled = library::mods_dir(version_id);
    const auto disabled = library::mods_disabled_dir(version_id);
    auto report = catalogue::install_modrinth_projects(version_id, loader, *client, enabled, disabled,
                                                       catalogue::DisabledOnly::LeaveAlone, options);
    if (step.token().cancelled()) {
        lines.push_back(fmt::format("Pre-launch {} mod install cancelled", loader));
        return fail(std::string(catalogue::CancelledText));
    }
    if (!report) {
        lines.push_back(fmt::format("Pre-launch {} mod install failed: {}", loader, report.error()));
        return ok();
    }
    lines.push_back(catalogue::pre_launch_summary(loader, *report));

    const auto records = library::read_modrinth_metadata(enabled);
    std::vector<std::string> missing;
    const std::string* why = nullptr;
    for (const auto& [id, message] : failures) {
        const bool has_jar = std::any_of(records.begin(), records.end(), [&](const library::DownloadedMod& r) {
            return r.project_id == id && r.loader == loader && library::record_file_in(enabled, r);
        });
        if (has_jar) continue;
        lines.push_back(fmt::format("Pre-launch install of {} failed: {}", id, message));
        missing.push_back(project_name(id, records));
        if (!why) why = &message;
    }
    if (missing.empty()) return ok();
    return fail(fmt::format("{} could not be installed for this launch: {}", fmt::join(missing, ", "), *why));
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
    if ((loader == "fabric" || loader == "forge") && common::is_plain_name(version_id)) {
        if (auto prepared = pre_launch_install(version_id, loader, options.first_lines); !prepared) {
            // The launch ends before its pipeline opens the block, so the block is opened here.
            launch::begin_launch_log(fmt::format("Starting launch for Minecraft {}\n", version_id));
            for (const auto& line : options.first_lines) launch::append_launch_log(line);
            launch::append_launch_log(fmt::format("Launch failed before/during Java start: {}", prepared.error()));
            if (prepared.error() == catalogue::CancelledText)
                launch::set_launch_status("error", std::string(catalogue::CancelledText), 0.0f);
            else
                launch::set_launch_status("error", fmt::format("Launch failed: {}", prepared.error()), 0.0f);
            return prepared;
        }
    }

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
    // The strip's Cancel while a launch fetches its own files: that launch ends with "Launch
    // cancelled". True when a launch was told; nothing happens when none is in that part.
    table.add0("cmd_cancel_launch", Kind::Sync, [] { return launch::cancel_launches(); });
    table.add<std::string, Strings, Strings, Layers, QuickJoin, Dedup, OptU32, OptU32, std::optional<bool>>(
        "cmd_launch", Kind::Async,
        {"versionId", "enabledProjectIds", "enabledFilenames", "enabledModuleLayerIds", "quickJoin", "dedupResolution",
         "maxMemoryMb", "minMemoryMb", "companionModEnabled"},
        run_launch);
}

} // namespace tolvex::commands
