// The command table the dispatcher uses, against one table of every command: its name, its kind
// (Sync runs on the main thread, Async is spawned) and its argument keys in reading order. A new
// command adds one row here.
#include "bridge/command_table.hpp"
#include "commands/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvex::bridge {
namespace {

// One expected registration, compared field by field with the command that the table returns for
// the same name.
struct Row {
    const char* name;
    Kind kind;
    // Order matters, because the keys are compared as whole vectors. For cmd_stop_instance that is
    // the single key pid, and an empty list means that the command takes no arguments.
    std::vector<std::string> keys;
};

// Builds the rows on the first call and hands out the same vector afterwards, so the test can loop
// over it and later ask for its size without a second copy. The reference stays valid until static
// objects are destroyed.
const std::vector<Row>& expected_commands() {
    static const std::vector<Row> rows = {
        // Accounts.
        {"cmd_get_account", Kind::Async, {}},
        {"cmd_get_accounts", Kind::Async, {}},
        {"cmd_login_offline", Kind::Async, {"username"}},
        {"cmd_login_microsoft", Kind::Async, {}},
        {"cmd_poll_microsoft_auth", Kind::Async, {}},
        {"cmd_switch_account", Kind::Async, {"uuid"}},
        {"cmd_remove_account", Kind::Async, {"uuid"}},
        {"cmd_refresh_account", Kind::Async, {}},
        {"cmd_logout", Kind::Async, {}},
        // Game versions and loaders.
        {"cmd_get_versions", Kind::Async, {}},
        {"cmd_get_installed_versions", Kind::Async, {}},
        {"cmd_install_version", Kind::Async, {"versionId"}},
        {"cmd_uninstall_version", Kind::Async, {"versionId"}},
        {"cmd_get_loader_versions", Kind::Async, {"loader"}},
        // Launch and running games.
        {"cmd_launch", Kind::Async, {"versionId", "enabledProjectIds", "enabledFilenames", "enabledModuleLayerIds",
                                     "quickJoin", "dedupResolution", "maxMemoryMb", "minMemoryMb", "companionModEnabled"}},
        {"cmd_get_launch_status", Kind::Async, {}},
        {"cmd_stop_minecraft", Kind::Async, {}},
        {"cmd_stop_instance", Kind::Async, {"pid"}},
        {"cmd_get_system_ram_mb", Kind::Async, {}},
        {"cmd_take_crash_events", Kind::Sync, {}},
        {"cmd_cancel_launch", Kind::Sync, {}},
        // Mod catalogue.
        {"cmd_search_modrinth", Kind::Async, {"query", "gameVersion", "loader", "offset", "limit"}},
        {"cmd_get_mod_versions", Kind::Async, {"projectId", "gameVersion", "loader"}},
        {"cmd_plan_mod_install", Kind::Async, {"projectId", "gameVersion", "loader"}},
        {"cmd_download_mod", Kind::Async, {"projectId", "gameVersion", "loader", "mcVersionId", "moduleId", "layerId"}},
        {"cmd_download_mod_exact", Kind::Async, {"versionId", "mcVersionId", "moduleId", "layerId", "projectId", "loader"}},
        {"cmd_convert_mods_loader", Kind::Async, {"gameVersion", "loader", "mcVersionId"}},
        // Mod library.
        {"cmd_get_mods", Kind::Async, {"versionId", "moduleId", "layerId", "layerIndex"}},
        {"cmd_toggle_mod", Kind::Sync, {"versionId", "filename", "enabled", "moduleId", "layerId"}},
        {"cmd_delete_mod", Kind::Sync, {"versionId", "filename", "moduleId", "layerId"}},
        {"cmd_add_local_mod", Kind::Sync, {"versionId", "srcPath", "moduleId", "layerId"}},
        {"cmd_copy_mod_to_module", Kind::Sync,
         {"versionId", "filename", "sourceModuleId", "sourceLayerId", "targetModuleId", "targetLayerId"}},
        {"cmd_clone_module_mods", Kind::Sync,
         {"versionId", "sourceModuleId", "sourceLayerId", "targetModuleId", "targetLayerId", "fallbackFilenames",
          "onlyFilenames"}},
        {"cmd_sync_inherited_layer", Kind::Sync, {"versionId", "moduleId", "sourceLayerId", "targetLayerId"}},
        {"cmd_set_active_loader", Kind::Sync, {"loader"}},
        {"cmd_get_active_loader", Kind::Sync, {}},
        {"cmd_check_delete_deps", Kind::Sync, {"versionId", "filenames", "moduleId", "layerId", "extraLayerIds"}},
        {"cmd_check_disable_deps", Kind::Sync, {"versionId", "filenames", "moduleId", "layerId", "extraLayerIds"}},
        // Shell and utilities.
        {"cmd_set_discord_rpc_enabled", Kind::Sync, {"enabled"}},
        {"cmd_log_diagnostic", Kind::Sync, {"entry"}},
        {"cmd_read_text_file", Kind::Async, {"path"}},
        {"cmd_write_text_file", Kind::Sync, {"path", "content"}},
        {"cmd_reset_launcher", Kind::Async, {}},
        // Quick join and servers.
        {"cmd_ping_server_status", Kind::Async, {"ip"}},
        {"cmd_ping_server_icon", Kind::Async, {"ip"}},
        {"cmd_get_quickjoin_items", Kind::Async, {"since"}},
        // Import from other launchers.
        {"cmd_detect_import_sources", Kind::Async, {}},
        {"cmd_validate_import_source", Kind::Async, {"launcher", "root"}},
        {"cmd_get_import_status", Kind::Async, {}},
        {"cmd_plan_import_worlds", Kind::Async, {"savesDir"}},
        {"cmd_plan_import_files", Kind::Async, {"sourceDir", "category"}},
        {"cmd_apply_import_worlds", Kind::Async, {"savesDir", "decisions"}},
        {"cmd_apply_import_files", Kind::Async, {"sourceDir", "category", "decisions"}},
        {"cmd_apply_import_options", Kind::Async, {"optionsPath"}},
        {"cmd_plan_import_servers", Kind::Async, {"serversPath"}},
        {"cmd_apply_import_servers", Kind::Async, {"serversPath", "decisions"}},
        {"cmd_identify_import_mods", Kind::Async, {"sourceModsDir", "knownLoader", "knownVersion"}},
        {"cmd_copy_import_mods", Kind::Async, {"sourceModsDir", "versionId", "moduleId", "layerId", "candidates", "filenames"}},
    };
    return rows;
}

// Compares both ways: each row must be found in the table with equal fields, and each registered
// name must have a row. Together the two passes make the sets of names equal, so a command that is
// added, removed or renamed on one side only fails here.
TEST(RealCommandTable, EveryCommandWithItsKindAndArgumentKeysInOrder) {
    const CommandTable& table = commands::command_table();
    // Collects the row names during the first pass. It serves to detect repeated rows and, after
    // the loop, to look up the registered names.
    std::set<std::string> listed;
    for (const auto& row : expected_commands()) {
        SCOPED_TRACE(row.name);
        // insert reports false in second when the name is already in the set. Without this check a
        // row pasted twice would pass every comparison below, since both copies match the same
        // command.
        EXPECT_TRUE(listed.insert(row.name).second) << "listed twice";
        const Command* c = table.find(row.name);
        // A missing command ends the whole test here, because the lines below dereference the
        // pointer. Later rows and the check for unlisted names are then not reached, so one
        // missing command can hide other differences.
        ASSERT_NE(c, nullptr) << "not registered";
        EXPECT_EQ(c->name, row.name);
        // A command moved between the main thread and a spawned task changes its order relative to
        // other calls, so a change of kind has to be made here too.
        EXPECT_EQ(c->kind, row.kind);
        // Fails on a missing, extra, renamed or reordered key. Swapping gameVersion and loader in
        // cmd_search_modrinth would fail, although the set of keys stays the same.
        EXPECT_EQ(c->keys, row.keys);
    }
    // The count is written out separately from the rows, so adding or removing a command means
    // changing this number as well as its row. It also catches a command that was dropped from
    // both the table and the rows, which the two passes would accept.
    EXPECT_EQ(expected_commands().size(), 58u) << "the interface's whole command set";
    // Nothing is registered that the list above does not name.
    for (const auto& name : table.names()) EXPECT_TRUE(listed.contains(name)) << name << " has no row";
}

} // namespace
} // namespace tolvex::bridge
