// Files marked read-only, as other launchers' worlds, packs and mods and a game's own files can be:
// Windows refuses to remove them. What the launcher copies into its own folders is its own and
// carries no mark; what it removes goes whole all the same (the old world an "overwrite" import
// replaces with its temporary folders, an uninstalled version with its natives, the whole data
// folder on a reset, a mod deleted on the Mods screen, the game folder's jars at a launch), with no
// error; an old world that cannot go fails its overwrite rather than stay behind under a hidden name.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/json.hpp"
#include "core/launch/mod_sync.hpp"
#include "core/library/mod_folders.hpp"
#include "library/kit.hpp"
#include "platform/path_text.hpp"
#include "support/sandbox.hpp"

#include "kit.hpp"

#include <gtest/gtest.h>

namespace tolvex {
namespace {
namespace fs = std::filesystem;

void mark_read_only(const fs::path& p) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << p.string();
    ASSERT_TRUE(::SetFileAttributesW(p.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) << p.string();
}

bool is_read_only(const fs::path& p) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Writes the files (paths relative to `root`) and marks each read-only, and the folder of the first.
void write_read_only(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, content] : files) {
        test::write_file(root / platform::path_from_utf8(name), content);
        mark_read_only(root / platform::path_from_utf8(name));
    }
    if (!files.empty()) mark_read_only((root / platform::path_from_utf8(files[0].first)).parent_path());
}

class ReadOnlyWindows : public test::SandboxTest {
protected:
    // The command's answer, or its error text as a failure of the test.
    json::Value call(std::string_view name, const json::Value& args) {
        auto reply = bridge::invoke(commands::command_table(), name, args);
        EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
        return reply ? json::Value::parse(json::write_compact(*reply)) : json::Value();
    }
};

TEST_F(ReadOnlyWindows, OverwriteImportReplacesAReadOnlyWorldWithNothingLeftBehind) {
    const fs::path source = sandbox.root() / "other launcher" / "saves";
    const fs::path saves = common::minecraft_dir() / "saves";
    write_read_only(source / "World", {{"region/r.0.0.mca", "old region"}, {"level.dat", "old level"}});
    const json::Value copy = {{"savesDir", platform::path_to_utf8(source)},
                              {"decisions", {{{"key", "World"}, {"resolution", "copy"}}}}};
    ASSERT_EQ(call("cmd_apply_import_worlds", copy), 1);
    // The copy is the launcher's: the game writes into its world, and the launcher removes it.
    EXPECT_FALSE(is_read_only(saves / "World" / "level.dat"));
    EXPECT_FALSE(is_read_only(saves / "World" / "region" / "r.0.0.mca"));

    // The other launcher's world as it is now; the overwrite replaces the read-only copy whole.
    const fs::path later = sandbox.root() / "other launcher later" / "saves";
    write_read_only(later / "World", {{"level.dat", "new level"}});
    const json::Value overwrite = {{"savesDir", platform::path_to_utf8(later)},
                                   {"decisions", {{{"key", "World"}, {"resolution", "overwrite"}}}}};
    EXPECT_EQ(call("cmd_apply_import_worlds", overwrite), 1);
    EXPECT_EQ(test::folder_names(saves), std::vector<std::string>{"World"});
    EXPECT_EQ(test::folder_names(saves / "World"), std::vector<std::string>{"level.dat"});
    EXPECT_EQ(test::read_file(saves / "World" / "level.dat"), "new level");
    EXPECT_FALSE(is_read_only(saves / "World" / "level.dat"));
}

TEST_F(ReadOnlyWindows, AnOldWorldThatCannotGoFailsTheOverwriteAndGoesWithTheNextOne) {
    const fs::path source = sandbox.root() / "other launcher" / "saves";
    const fs::path saves = common::minecraft_dir() / "saves";
    test::write_file(source / "World" / "level.dat", "new level");
    test::write_file(saves / "World" / "level.dat", "old level");
    const json::Value overwrite = {{"savesDir", platform::path_to_utf8(source)},
                                   {"decisions", {{{"key", "World"}, {"resolution", "overwrite"}}}}};
    {
        // A file of the old world held open without delete sharing, as a running program holds it.
        platform::win::Handle held(::CreateFileW((saves / "World" / "level.dat").c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held) << platform::win::last_error_text();
        auto reply = bridge::invoke(commands::command_table(), "cmd_apply_import_worlds", overwrite);
        ASSERT_FALSE(reply) << "an old world left behind was answered as success";
        EXPECT_NE(reply.error().find("(os error "), std::string::npos) << reply.error();
    }
    // Once it can go, the next overwrite removes what the failed one left.
    EXPECT_EQ(call("cmd_apply_import_worlds", overwrite), 1);
    EXPECT_EQ(test::folder_names(saves), std::vector<std::string>{"World"});
    EXPECT_EQ(test::read_file(saves / "World" / "level.dat"), "new level");
}

// A mod of another launcher whose jar is read-only: imported, launched, launched again and deleted
// on the Mods screen like any other, and a game folder that earlier builds filled with read-only
// copies is rebuilt whole.
TEST_F(ReadOnlyWindows, AReadOnlyImportedModLaunchesAgainAndAgainAndCanBeDeleted) {
    const std::string version = "1.20.1";
    const fs::path other = sandbox.root() / "other launcher" / "mods";
    test::write_mod_jar(other / "sodium.jar", "sodium");
    mark_read_only(other / "sodium.jar");
    const json::Value import = {{"sourceModsDir", platform::path_to_utf8(other)},
                                {"versionId", version},
                                {"moduleId", "imported"},
                                {"layerId", "main"},
                                {"filenames", {"sodium.jar"}},
                                {"candidates",
                                 {{{"filename", "sodium.jar"},
                                   {"matched", true},
                                   {"projectId", "AANobbMI"},
                                   {"title", "Sodium"},
                                   {"loader", "fabric"},
                                   {"loaders", {"fabric"}},
                                   {"loaderMismatch", false}}}}};
    ASSERT_EQ(call("cmd_copy_import_mods", import), 1);
    const fs::path layer = library::layer_enabled_dir(version, "imported", "main");
    EXPECT_FALSE(is_read_only(layer / "sodium.jar"));

    // The game folder as an earlier build left it: the copies it made of read-only jars keep the
    // mark, and one of them is listed after jars that the old sync removed before it failed.
    const fs::path game = common::minecraft_dir() / "mods";
    test::write_mod_jar(layer / "lithium.jar", "lithium");
    test::write_file(layer / "old-copy.jar", "an earlier build's read-only copy in the layer");
    mark_read_only(layer / "old-copy.jar");
    test::write_file(game / "a-first.jar", "removed before the failure");
    for (const char* name : {"sodium.jar", "z-stale.jar"}) {
        test::write_file(game / name, "an earlier build's read-only copy");
        mark_read_only(game / name);
    }
    const launch::ModSyncRequest request{.version_id = version,
                                         .loader = "fabric",
                                         .enabled_module_layer_ids =
                                             std::vector<launch::ModuleLayerRef>{{"imported", "main"}},
                                         .companion_mod_enabled = false};
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        auto synced = launch::sync_enabled_mods(request);
        ASSERT_TRUE(synced) << synced.error();
        EXPECT_EQ(test::folder_names(game),
                  (std::vector<std::string>{"lithium.jar", "old-copy.jar", "sodium.jar"}));
        for (const auto& name : test::folder_names(game))
            EXPECT_FALSE(is_read_only(game / name)) << name;
    }

    // Deleted on the Mods screen: the imported jar and the read-only one an earlier build copied in.
    for (const char* name : {"sodium.jar", "old-copy.jar"}) {
        EXPECT_TRUE(
            call("cmd_delete_mod",
                 {{"versionId", version}, {"filename", name}, {"moduleId", "imported"}, {"layerId", "main"}})
                .is_null());
        EXPECT_FALSE(fs::exists(layer / name)) << name;
    }
    EXPECT_EQ(test::folder_names(layer), (std::vector<std::string>{"lithium.jar", "modrinth_metadata.json"}));
}

TEST_F(ReadOnlyWindows, UninstallRemovesAReadOnlyVersionAndItsNatives) {
    const fs::path version = common::versions_dir() / "1.20.1";
    const fs::path natives = common::natives_dir("1.20.1");
    write_read_only(version, {{"1.20.1.json", "{}"}, {"1.20.1.jar", "PK"}});
    write_read_only(natives, {{"lwjgl.dll", "MZ"}, {"sub/glfw.dll", "MZ"}});
    EXPECT_TRUE(call("cmd_uninstall_version", {{"versionId", "1.20.1"}}).is_null());
    EXPECT_FALSE(fs::exists(version));
    EXPECT_FALSE(fs::exists(natives));
}

TEST_F(ReadOnlyWindows, ResetRemovesADataFolderWithReadOnlyFiles) {
    const fs::path data = common::app_data_dir();
    write_read_only(data, {{"accounts.json", "[]"}, {"minecraft/saves/World/level.dat", "level"}});
    write_read_only(common::versions_dir(), {{"1.20.1/1.20.1.jar", "PK"}});
    EXPECT_TRUE(call("cmd_reset_launcher", json::Value::object()).is_null());
    EXPECT_FALSE(fs::exists(data));
}

} // namespace
} // namespace tolvex
