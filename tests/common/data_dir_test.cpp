/*
 * Checks where the launcher's data folder is resolved and when an older folder is moved to the
 * current name. Each test arranges folders or environment variables in a sandbox, asks for paths,
 * then inspects the disk. Resolving a path can itself move a folder, so the order of calls and
 * checks within a test matters.
 */
#include "core/common/data_dir.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvex {
namespace {
namespace fs = std::filesystem;

using DataDirTest = test::SandboxTest;

TEST_F(DataDirTest, LegacyFolderIsMovedOnFirstUse) {
    test::write_file(sandbox.data_home() / "Vornacle" / "accounts.json", "{}");
    // This call performs the move, so it has to run before the disk checks below it.
    EXPECT_EQ(common::app_data_dir(), sandbox.app_dir());
    EXPECT_TRUE(fs::exists(sandbox.app_dir() / "accounts.json"));
    EXPECT_FALSE(fs::exists(sandbox.data_home() / "Vornacle"));
    // Once the current folder exists, a new legacy folder is left alone.
    fs::create_directories(sandbox.data_home() / "Vornacle");
    // Asking for a subfolder also resolves the data folder. The current folder now exists, so the
    // recreated legacy one must survive.
    EXPECT_EQ(common::versions_dir(), sandbox.app_dir() / "minecraft" / "versions");
    EXPECT_TRUE(fs::exists(sandbox.data_home() / "Vornacle"));
}

TEST_F(DataDirTest, FixedPathsCreateNothing) {
    EXPECT_EQ(common::natives_dir("1.20.1"), sandbox.app_dir() / "minecraft" / "natives" / "1.20.1");
    EXPECT_EQ(common::runtime_dir("java-runtime-gamma"), sandbox.app_dir() / "runtime" / "java-runtime-gamma");
    EXPECT_EQ(common::launch_debug_log_path(), sandbox.app_dir() / "launch_debug.log");
    // Checked after all three calls, since it shows that none of them created the folder.
    EXPECT_FALSE(fs::exists(sandbox.app_dir()));
}

TEST_F(DataDirTest, BothFoldersPresentLeavesTheLegacyOneAlone) {
    test::write_file(sandbox.app_dir() / "current.txt", "c");
    test::write_file(sandbox.data_home() / "Vornacle" / "legacy.txt", "l");
    EXPECT_EQ(common::app_data_dir(), sandbox.app_dir());
    // Neither moved nor merged: each folder keeps just its own file.
    EXPECT_TRUE(fs::exists(sandbox.data_home() / "Vornacle" / "legacy.txt"));
    EXPECT_FALSE(fs::exists(sandbox.app_dir() / "legacy.txt"));
}

TEST_F(DataDirTest, NeitherFolderCreatesNothingAndAPlainFileCountsAsPresent) {
    EXPECT_EQ(common::app_data_dir(), sandbox.app_dir());
    // Has to come before the write below, which puts a plain file at this very path.
    EXPECT_FALSE(fs::exists(sandbox.app_dir()));
    // A file under the current name stops the move; callers then fail with their own errors.
    test::write_file(sandbox.app_dir(), "not a folder");
    fs::create_directories(sandbox.data_home() / "Vornacle");
    EXPECT_EQ(common::minecraft_dir(), sandbox.app_dir() / "minecraft");
    // A path beneath the file is still returned, and the file is neither replaced nor removed.
    EXPECT_TRUE(fs::is_regular_file(sandbox.app_dir()));
    EXPECT_TRUE(fs::is_directory(sandbox.data_home() / "Vornacle"));
}

TEST_F(DataDirTest, FallsBackToHomeThenToTheWorkingFolder) {
    // The variables are removed one at a time: HOME still decides the first result, and with both
    // gone the path becomes relative to the working folder.
    sandbox.unset_env("XDG_DATA_HOME");
    EXPECT_EQ(common::app_data_dir(), sandbox.home() / ".local" / "share" / "TolvexLauncher");
    sandbox.unset_env("HOME");
    EXPECT_EQ(common::app_data_dir(), fs::path(".") / "TolvexLauncher");
    EXPECT_EQ(common::natives_dir("1.20.1"), fs::path(".") / "TolvexLauncher" / "minecraft" / "natives" / "1.20.1");
}

// The base-directory rules hold a relative XDG_DATA_HOME invalid: the data folder is then the
// default one, never one that moves with the working folder.
TEST_F(DataDirTest, ARelativeOrEmptyDataHomeIsPassedOver) {
#ifdef _WIN32
    // The skip returns from the test body, so none of the cases below run on Windows.
    GTEST_SKIP() << "the data folder comes from the roaming application data folder here";
#endif
    const fs::path fallback = sandbox.home() / ".local" / "share" / "TolvexLauncher";
    // An empty value counts as unset. The last case is absolute and must be honoured, which shows
    // that the fallback in the others comes from their values and not from the variable being
    // ignored.
    const struct {
        std::string value;
        fs::path expected;
    } cases[] = {
        {.value = "relative-data", .expected = fallback},
        {.value = "./data", .expected = fallback},
        {.value = "data/../data", .expected = fallback},
        {.value = "", .expected = fallback},
        {.value = sandbox.data_home().string(), .expected = sandbox.app_dir()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        sandbox.set_env("XDG_DATA_HOME", c.value);
        // The variable has to be read on each call: a result remembered from the first case would
        // fail the last one, which expects a different folder.
        EXPECT_EQ(common::app_data_dir(), c.expected);
        EXPECT_EQ(common::launch_debug_log_path(), c.expected / "launch_debug.log");
    }
}

} // namespace
} // namespace tolvex
