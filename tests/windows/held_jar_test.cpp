// The pre-launch mod sync when a running game holds one of the game folder's jars open without
// delete sharing, as Java does on Windows: whether the jar must be replaced or only removed, the
// launch stops before anything is removed, and the message names the held file.
#include "core/common/data_dir.hpp"
#include "core/launch/mod_sync.hpp"
#include "core/library/mod_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/windows/win_util.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::launch {
namespace {

namespace fs = std::filesystem;

platform::win::Handle hold_open(const fs::path& path, DWORD sharing) {
    return platform::win::Handle(::CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A sandbox whose version 1.20.1 has the mods a.jar and b.jar ("new a", "new b") and whose game
// folder holds the last launch's a.jar ("old a") and a stale.jar; a Fabric sync without the
// companion.
struct SyncFolders {
    test::Sandbox sandbox;
    const fs::path base = library::mods_dir("1.20.1");
    const fs::path game = common::minecraft_dir() / "mods";
    const ModSyncRequest request{.version_id = "1.20.1", .loader = "fabric", .companion_mod_enabled = false};
    SyncFolders() {
        test::write_file(base / "a.jar", "new a");
        test::write_file(base / "b.jar", "new b");
        test::write_file(game / "a.jar", "old a");
        test::write_file(game / "stale.jar", "stale");
    }
};

TEST(HeldJar, TheLaunchStopsBeforeRemovingAnythingAndNamesTheFile) {
    SyncFolders folders;
    const auto& [sandbox, base, game, request] = folders;
    test::write_file(game / "b.jar", "old b");

    {
        auto held = hold_open(game / "b.jar", FILE_SHARE_READ);
        ASSERT_TRUE(held) << platform::win::last_error_text();
        EXPECT_TRUE(platform::held_open_error(game / "b.jar"));
        EXPECT_FALSE(platform::held_open_error(game / "a.jar"));
        EXPECT_FALSE(platform::held_open_error(game / "missing.jar"));

        auto synced = sync_enabled_mods(request);
        ASSERT_FALSE(synced);
        EXPECT_NE(synced.error().find(platform::path_to_utf8(game / "b.jar")), std::string::npos) << synced.error();
        EXPECT_NE(synced.error().find("The game may still be running"), std::string::npos) << synced.error();
        // Nothing was removed or replaced: the running game's folder is as it was.
        EXPECT_EQ(test::folder_names(game), (std::vector<std::string>{"a.jar", "b.jar", "stale.jar"}));
        EXPECT_EQ(test::read_file(game / "a.jar"), "old a");
    }
    // A jar only to be removed (stale.jar: no mod of this launch) stops the launch the same way:
    // left in place it would go into the game.
    {
        auto held = hold_open(game / "stale.jar", FILE_SHARE_READ);
        ASSERT_TRUE(held) << platform::win::last_error_text();
        auto synced = sync_enabled_mods(request);
        ASSERT_FALSE(synced);
        EXPECT_TRUE(synced.error().starts_with("Cannot remove " + platform::path_to_utf8(game / "stale.jar")))
            << synced.error();
        EXPECT_NE(synced.error().find("The game may still be running"), std::string::npos) << synced.error();
        EXPECT_EQ(test::folder_names(game), (std::vector<std::string>{"a.jar", "b.jar", "stale.jar"}));
        EXPECT_EQ(test::read_file(game / "a.jar"), "old a");
    }
    // A reader that shares deletion does not hold the file.
    {
        auto shared = hold_open(game / "b.jar", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_TRUE(shared);
        EXPECT_FALSE(platform::held_open_error(game / "b.jar"));
    }

    // Once the game has let go, the same launch rebuilds the folder.
    ASSERT_TRUE(sync_enabled_mods(request));
    EXPECT_EQ(test::folder_names(game), (std::vector<std::string>{"a.jar", "b.jar"}));
    EXPECT_EQ(test::read_file(game / "b.jar"), "new b");
}

// A reader that shares deletion (a virus scanner, a backup tool) passes the held-open check; its
// jar is moved off its name before it goes, so the new copy takes the name at once (deleted by name
// only, the jar kept the name until the reader let go, and the copy failed "File exists"). Both a
// jar to replace and one only to remove. A copy that fails names the jar.
TEST(HeldJar, AJarAReaderHoldsWithDeleteSharingIsReplacedAndAFailedCopyNamesItsJar) {
    SyncFolders folders;
    const auto& [sandbox, base, game, request] = folders;
    auto jars = [&] {
        std::vector<std::string> out;
        for (const auto& name : test::folder_names(game))
            if (name.ends_with(".jar")) out.push_back(name);
        return out;
    };
    {
        const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        auto scanner_a = hold_open(game / "a.jar", sharing);
        auto scanner_stale = hold_open(game / "stale.jar", sharing);
        ASSERT_TRUE(scanner_a && scanner_stale) << platform::win::last_error_text();
        auto synced = sync_enabled_mods(request);
        ASSERT_TRUE(synced) << synced.error();
        EXPECT_EQ(jars(), (std::vector<std::string>{"a.jar", "b.jar"}));
        EXPECT_EQ(test::read_file(game / "a.jar"), "new a");
    }
    // Once the readers let go, the old files are gone with them.
    EXPECT_EQ(test::folder_names(game), (std::vector<std::string>{"a.jar", "b.jar"}));

    // A mod that cannot be read: the failure names it.
    auto exclusive = hold_open(base / "b.jar", 0);
    ASSERT_TRUE(exclusive) << platform::win::last_error_text();
    auto synced = sync_enabled_mods(request);
    ASSERT_FALSE(synced);
    EXPECT_NE(synced.error().find(platform::path_to_utf8(base / "b.jar")), std::string::npos) << synced.error();
    EXPECT_EQ(jars(), std::vector<std::string>{"a.jar"});
}

} // namespace
} // namespace tolvex::launch
