// The import's twelve commands in the command table, and the real tolvex-invoke.
#include "commands/registry.hpp"
#include "import/kit.hpp"

#include <gtest/gtest.h>

namespace tolvex::import {
namespace {

// Looks each import command up by name and compares its kind and argument keys with a hand-written
// row, so renaming a command or a key here means changing its row too.
TEST(ImportCommands, AllTwelveAreSpawnedTasks) {
    const auto& table = commands::command_table();
    struct Row {
        std::string name;
        std::vector<std::string> keys;
    };
    // Keys are compared as whole lists, so their order counts as well as their spelling; an empty
    // list means the command declares no keys.
    const std::vector<Row> rows = {
        {"cmd_detect_import_sources", {}},
        {"cmd_validate_import_source", {"launcher", "root"}},
        {"cmd_get_import_status", {}},
        {"cmd_plan_import_worlds", {"savesDir"}},
        {"cmd_plan_import_files", {"sourceDir", "category"}},
        {"cmd_apply_import_worlds", {"savesDir", "decisions"}},
        {"cmd_apply_import_files", {"sourceDir", "category", "decisions"}},
        {"cmd_apply_import_options", {"optionsPath"}},
        {"cmd_plan_import_servers", {"serversPath"}},
        {"cmd_apply_import_servers", {"serversPath", "decisions"}},
        {"cmd_identify_import_mods", {"sourceModsDir", "knownLoader", "knownVersion"}},
        {"cmd_copy_import_mods", {"sourceModsDir", "versionId", "moduleId", "layerId", "candidates", "filenames"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* command = table.find(row.name);
        // Stops the whole test on a missing name, since the checks below dereference the pointer;
        // later rows then go unchecked.
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->kind, bridge::Kind::Async);
        EXPECT_EQ(command->keys, row.keys);
    }
}

// Pins the size of the whole table, not just the import's part, so adding or removing any command
// changes the number expected here.
TEST(ImportCommands, TheTableHoldsAllFiftyEightCommands) {
    const auto names = commands::command_table().names();
    EXPECT_EQ(names.size(), 58u);
    std::size_t quick = 0;
    // The comparison binds tighter than +=, so each Sync command adds 1 and any other adds 0: 15
    // of 58 leaves 43 that are not Sync. The lookup needs no null check because the names come
    // from the same table.
    for (const auto& n : names) quick += commands::command_table().find(n)->kind == bridge::Kind::Sync;
    // cmd_read_text_file runs on the runtime: the file the user picks may be slow to read;
    // cmd_cancel_launch only tells a launch to stop, and is quick.
    EXPECT_EQ(quick, 15u);
}

using ImportInvoke = test::SandboxTest;

TEST_F(ImportInvoke, RunsImportCommandsAndRefusesUnknownNames) {
    auto missing = test::run_invoke("cmd_apply_import_options", "{}");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "invalid args `optionsPath` for command `cmd_apply_import_options`: command "
                           "cmd_apply_import_options missing required key optionsPath\n");
    // Finding no sources is a success: status 0 and an empty array.
    auto detect = test::run_invoke("cmd_detect_import_sources", "{}");
    EXPECT_EQ(detect.status, 0);
    EXPECT_EQ(detect.out, "[]\n");
    auto unknown = test::run_invoke("cmd_import_everything", "{}");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "Command cmd_import_everything not found\n");
}

} // namespace
} // namespace tolvex::import
