// The library's commands as the front end calls them: names, kinds, argument keys and the answers
// (compact JSON, keys in record order).
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/library/library.hpp"

#include "kit.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::library {
namespace {
namespace fs = std::filesystem;

// Sends commands through the real command table inside a sandbox, so a test sees argument
// decoding, the command itself and its answer together.
class LibraryCommandsTest : public test::SandboxTest {
protected:
    bridge::Reply call(std::string_view name, const char* payload) {
        return bridge::invoke(commands::command_table(), name, json::Value::parse(payload));
    }
    // Turns a success and a failure into one string, so a single expected column in a case table
    // covers both. The prefix tells an error message from an answer.
    static std::string text(const bridge::Reply& r) { return r ? json::write_compact(*r) : "error: " + r.error(); }
};

TEST_F(LibraryCommandsTest, KindsFollowTheCommandTable) {
    const auto& table = commands::command_table();
    // Listing the names here pins them as well: a renamed command makes find return null, and the
    // ASSERT stops before the pointer is used.
    for (auto name : {"cmd_toggle_mod", "cmd_delete_mod", "cmd_add_local_mod", "cmd_copy_mod_to_module",
                      "cmd_clone_module_mods", "cmd_sync_inherited_layer", "cmd_set_active_loader",
                      "cmd_get_active_loader", "cmd_check_delete_deps", "cmd_check_disable_deps"}) {
        SCOPED_TRACE(name);
        const auto* c = table.find(name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, bridge::Kind::Sync);
    }
    // Listing the mods is the one command in this test that must be Async; changing its kind
    // changes how the dispatcher treats it.
    ASSERT_NE(table.find("cmd_get_mods"), nullptr);
    EXPECT_EQ(table.find("cmd_get_mods")->kind, bridge::Kind::Async);
}

TEST_F(LibraryCommandsTest, AnswersAndMessages) {
    test::write_mod_jar(mods_dir("1.20.1") / "fabric-api-0.92.jar", "fabric-api");
    // A known starting selection. The first case still expects the Fabric jar, so a vanilla
    // selection does not hide it from the list.
    ASSERT_TRUE(write_selected_loader("vanilla"));
    // The path is dumped as a JSON string with its quotes, because backslashes in a Windows path
    // appear escaped in the answer. The {} in the expected text therefore has no quotes around it.
    const std::string path = json::Ordered((mods_dir("1.20.1") / "fabric-api-0.92.jar").string()).dump();
    struct Case {
        const char* name;
        const char* payload;
        std::string expected;
    };
    // The cases run in order against the same sandbox and depend on it: the jar is listed before
    // it is disabled, it is deleted after that under the same filename, and the loader is set
    // before it is read. Setting " forge " and reading "forge" shows that the name is trimmed. A
    // bad version id gives an empty list when listing but an error when toggling. Copying a jar
    // that does not exist answers null, not an error, and -1 is refused while the arguments are
    // decoded.
    const Case cases[] = {
        {"cmd_get_mods", R"({"versionId":"1.20.1","moduleId":null})",
         fmt::format(R"([{{"filename":"fabric-api-0.92.jar","enabled":true,"path":{},"project_id":"P7dR8mSH",)"
                     R"("title":"Fabric API","author":"FabricMC","icon_url":null,"loader":"fabric",)"
                     R"("loaders":["fabric"],"required_deps":[],"version_id":null,"version_number":null,)"
                     R"("date_published":null}}])",
                     path)},
        {"cmd_get_mods", R"({"versionId":"../x"})", "[]"},
        {"cmd_get_mods", R"({"versionId":"1.20.1","layerIndex":-1})",
         "error: invalid args `layerIndex` for command `cmd_get_mods`: invalid value: integer `-1`, expected u32"},
        {"cmd_toggle_mod", R"({"versionId":"1.20.1","filename":"fabric-api-0.92.jar","enabled":false})", "null"},
        {"cmd_toggle_mod", R"({"versionId":"1.20.1","filename":"nope.jar","enabled":true,"moduleId":"m"})",
         "error: Mod nope.jar not found for toggle"},
        {"cmd_toggle_mod", R"({"versionId":"..","filename":"a.jar","enabled":true})", "error: Invalid version id: .."},
        {"cmd_delete_mod", R"({"versionId":"1.20.1","filename":"fabric-api-0.92.jar"})", "null"},
        {"cmd_add_local_mod", R"({"versionId":"1.20.1","srcPath":"/nonexistent/a.jar"})", "error: File not found"},
        {"cmd_copy_mod_to_module",
         R"({"versionId":"1.20.1","filename":"a.jar","sourceModuleId":"s","targetModuleId":"t"})", "null"},
        {"cmd_clone_module_mods", R"({"versionId":"1.20.1","sourceModuleId":"s","targetModuleId":"t"})", "[]"},
        {"cmd_sync_inherited_layer",
         R"({"versionId":"1.20.1","moduleId":"m","sourceLayerId":"a","targetLayerId":"b"})", "null"},
        {"cmd_check_delete_deps", R"({"versionId":"1.20.1","filenames":["x.jar"]})", "[]"},
        {"cmd_check_disable_deps", R"({"versionId":"1.20.1","filenames":["x.jar"],"extraLayerIds":null})", "[]"},
        {"cmd_set_active_loader", R"({"loader":" forge "})", "null"},
        {"cmd_get_active_loader", "{}", R"("forge")"},
        {"cmd_set_active_loader", "{}",
         "error: invalid args `loader` for command `cmd_set_active_loader`: command cmd_set_active_loader missing "
         "required key loader"},
    };
    for (const auto& c : cases) {
        // Several cases share a command name, so the payload is needed to tell which one failed.
        SCOPED_TRACE(fmt::format("{} {}", c.name, c.payload));
        EXPECT_EQ(text(call(c.name, c.payload)), c.expected);
    }
}

TEST_F(LibraryCommandsTest, DependencyWarningRowsKeepTheirKeyOrder) {
    // This test writes metadata and no jar, so the warning is worked out from the stored records.
    // The expected row names the file about to go first and then the mod that needs it.
    ASSERT_TRUE(write_modrinth_metadata(mods_dir("1.20.1"), {test::record("api.jar", "P7dR8mSH", "Fabric API"),
                                                             test::record("a.jar", "pa", "A")}));
    EXPECT_EQ(text(call("cmd_check_delete_deps", R"({"versionId":"1.20.1","filenames":["api.jar"]})")),
              R"([{"needed_filename":"api.jar","needed_title":"Fabric API","required_by_filename":"a.jar",)"
              R"("required_by_title":"A"}])");
}

} // namespace
} // namespace tolvex::library
