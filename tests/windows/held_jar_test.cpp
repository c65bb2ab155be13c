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

TEST(HeldJar, TheLaunchStopsBeforeRemovingAnythingAndNamesTheFile) {
    test::Sandbox sandbox;
    const std::string version = "1.20.1";
    const fs::path base = library::mods_dir(version);
    const fs::path game = common::minecraft_dir() / "mods";
    test::write_file(base / "a.jar", "new a");
    test::write_file(base / "b.jar", "new b");
    test::write_file(game / "a.jar", "old a");
    test::write_file(game / "b.jar", "old b");
    test::write_file(game / "stale.jar", "stale");
    const ModSyncRequest request{.version_id = version, .loader = "fabric", .companion_mod_enabled = false};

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

} // namespace
} // namespace tolvex::launch
