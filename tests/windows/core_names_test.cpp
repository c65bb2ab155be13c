// The core through its commands with the names a Windows user has: a pretend vanilla launcher in
// the roaming folder, a world, a resource pack and a mod whose names are not ASCII. Every name
// travels as UTF-8 text in the commands and reaches the disk whole, as UTF-16 names.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/json.hpp"
#include "core/library/mod_folders.hpp"
#include "library/kit.hpp"
#include "platform/path_text.hpp"
#include "support/sandbox.hpp"

#include "kit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tolvex {
namespace {
namespace fs = std::filesystem;
using platform::path_from_utf8;

const std::string World = "Welt J\xC3\xB6rg \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC";  // Welt Jörg – 日本
const std::string Pack = "Pack \xC3\xB1" "and\xC3\xBA.zip";                             // Pack ñandú.zip
const std::string Mod = "m\xC3\xB6" "d-\xCE\xB1\xCE\xB2.jar";                            // möd-αβ.jar

class CoreNamesWindows : public test::SandboxTest {
protected:
    void SetUp() override {
        // The pretend launcher lives in the roaming folder, as the vanilla launcher does.
        roaming = sandbox.root() / path_from_utf8("Roaming \xC3\x9C");
        sandbox.set_env("TOLVEX_IMPORT_ROAMING_DIR", platform::path_to_utf8(roaming));
        game = roaming / ".minecraft";
        test::write_file(game / "options.txt", "lang:de_de\n");
        test::write_file(game / "saves" / path_from_utf8(World) / "level.dat",
                         test::read_file(test::sample_data_dir() / "nbt" / "level-1.20.1-server.dat"));
        test::write_file(game / "resourcepacks" / path_from_utf8(Pack), "PK pack");
    }
    json::Value call(std::string_view name, const json::Value& args) {
        auto reply = bridge::invoke(commands::command_table(), name, args);
        EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
        return reply ? json::Value::parse(json::write_compact(*reply)) : json::Value();
    }
    fs::path roaming, game;
};

TEST_F(CoreNamesWindows, ImportFromTheRoamingFolderKeepsEveryName) {
    const json::Value sources = call("cmd_detect_import_sources", json::Value::object());
    ASSERT_EQ(sources.size(), 1u) << sources.dump();
    EXPECT_EQ(sources[0]["id"], "vanilla");
    EXPECT_EQ(sources[0]["root"], platform::path_to_utf8(game));
    const std::string saves = sources[0]["savesDir"].get<std::string>();
    EXPECT_EQ(saves, platform::path_to_utf8(game / "saves"));

    const json::Value plan = call("cmd_plan_import_worlds", {{"savesDir", saves}});
    ASSERT_EQ(plan.size(), 1u) << plan.dump();
    EXPECT_EQ(plan[0]["key"], World);
    EXPECT_EQ(call("cmd_apply_import_worlds",
                   {{"savesDir", saves}, {"decisions", {{{"key", World}, {"resolution", "copy"}}}}}),
              1);
    EXPECT_EQ(test::read_file(common::minecraft_dir() / "saves" / path_from_utf8(World) / "level.dat"),
              test::read_file(test::sample_data_dir() / "nbt" / "level-1.20.1-server.dat"));

    const std::string packs = platform::path_to_utf8(game / "resourcepacks");
    const json::Value pack_plan = call("cmd_plan_import_files", {{"sourceDir", packs}, {"category", "resourcepacks"}});
    ASSERT_EQ(pack_plan.size(), 1u) << pack_plan.dump();
    EXPECT_EQ(pack_plan[0]["key"], Pack);
    EXPECT_EQ(call("cmd_apply_import_files", {{"sourceDir", packs},
                                              {"category", "resourcepacks"},
                                              {"decisions", {{{"key", Pack}, {"resolution", "copy"}}}}}),
              1);
    EXPECT_EQ(test::read_file(common::minecraft_dir() / "resourcepacks" / path_from_utf8(Pack)), "PK pack");

    // The quick-join list shows the copied world under its own name.
    const json::Value items = call("cmd_get_quickjoin_items", json::Value::object());
    ASSERT_GE(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["ipOrFolder"], World);
}

TEST_F(CoreNamesWindows, ALocalModKeepsItsNameFromTheDialogToTheListing) {
    const fs::path downloads = sandbox.root() / path_from_utf8("Downloads J\xC3\xB6rg");
    test::write_mod_jar(downloads / path_from_utf8(Mod), "moeed");
    EXPECT_EQ(call("cmd_add_local_mod", {{"versionId", "1.20.1"}, {"srcPath", platform::path_to_utf8(downloads / path_from_utf8(Mod))}}),
              Mod);
    const json::Value mods = call("cmd_get_mods", {{"versionId", "1.20.1"}});
    ASSERT_EQ(mods.size(), 1u) << mods.dump();
    EXPECT_EQ(mods[0]["filename"], Mod);
    EXPECT_EQ(mods[0]["path"], platform::path_to_utf8(library::mods_dir("1.20.1") / path_from_utf8(Mod)));
}

} // namespace
} // namespace tolvex
