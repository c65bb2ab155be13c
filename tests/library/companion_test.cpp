// The companion mod: the version gate, the build choice, the embedded jars, and placing a build.
#include "core/library/companion.hpp"

#include "core/common/zip.hpp"
#include "kit.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::library {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Checks two separate answers for each id: whether the companion is supported, and which build
// would be chosen. The choice gives a result even when the gate says no.
TEST(CompanionGate, PassesOnlyForOneTwentyOneOne) {
    struct Case {
        const char* id;
        bool supported;
        CompanionBuild build;
    };
    // An id is cut at its hyphens, and the first part made only of numbers decides, so
    // snapshot-1.21.1 passes while the loader's 0.15.11 is taken ahead of the game version.
    // Numbers are compared by value: 1.21.10 is not 1.21.1, but 01 equals 1, and a fourth number
    // is ignored. 4294967296 is one more than 32 bits can hold, so its part is skipped and the
    // next one counts. Ids under 1.20 get the 1.20.1 build; the others here, even an empty one,
    // fall to 1.21.1.
    const Case cases[] = {
        {"1.21.1", true, CompanionBuild::Mc1_21_1},
        {"1.21.1.5", true, CompanionBuild::Mc1_21_1},
        {"1.21.1-pre1", true, CompanionBuild::Mc1_21_1},
        {"+1.+21.01", true, CompanionBuild::Mc1_21_1},
        {"snapshot-1.21.1", true, CompanionBuild::Mc1_21_1},
        {"1.21", false, CompanionBuild::Mc1_21_1},
        {"1.21.10", false, CompanionBuild::Mc1_21_1},
        {"1.20.1", false, CompanionBuild::Mc1_20_1},
        {"1.20", false, CompanionBuild::Mc1_20_1},
        {"1.20.6", false, CompanionBuild::Mc1_20_1},
        {"1.19.4", false, CompanionBuild::Mc1_21_1},
        {"", false, CompanionBuild::Mc1_21_1},
        {"24w34a", false, CompanionBuild::Mc1_21_1},
        {"fabric-loader-0.15.11-1.21.1", false, CompanionBuild::Mc1_21_1}, // the loader version decides
        {"1.21.x-1.21.1", true, CompanionBuild::Mc1_21_1},  // first part has a non-number: skipped
        {"4294967296.21.1-1.21.1", true, CompanionBuild::Mc1_21_1},
        {"++1.21.1", false, CompanionBuild::Mc1_21_1},
        {"1.21.-1", false, CompanionBuild::Mc1_21_1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(companion_supported_for_version(c.id), c.supported);
        EXPECT_EQ(companion_build_for_version(c.id), c.build);
    }
}

TEST(CompanionBuilds, AreValidJarsCarryingTheCompanionId) {
    test::Sandbox sandbox;
    for (auto [build, mc] : {std::pair{CompanionBuild::Mc1_20_1, "1.20.1"}, std::pair{CompanionBuild::Mc1_21_1, "1.21.1"}}) {
        SCOPED_TRACE(mc);
        const fs::path jar = sandbox.root() / fmt::format("{}.jar", mc);
        write_file(jar, companion_jar_bytes(build));
        auto manifest = common::read_zip_entry(jar, "fabric.mod.json");
        ASSERT_TRUE(manifest) << manifest.error();
        // A separate check from the one before it: the archive could be read, and now the entry
        // must also be present in it.
        ASSERT_TRUE(*manifest);
        auto doc = json::parse(**manifest);
        ASSERT_TRUE(doc);
        EXPECT_EQ((*doc)["id"], "tolvex-companion");
        EXPECT_EQ((*doc)["depends"]["minecraft"], ">=1.20"); // one rule for both builds; the launcher picks the build
    }
    // Both builds carry the same id and the same game rule, so the loop above would also pass if
    // one jar had been embedded twice.
    EXPECT_NE(companion_jar_bytes(CompanionBuild::Mc1_20_1), companion_jar_bytes(CompanionBuild::Mc1_21_1));
}

// Names an enabled and a disabled mods folder without creating either, so a test decides which of
// them exists beforehand.
class InstallCompanionTest : public test::SandboxTest {
protected:
    fs::path on = sandbox.root() / "on";
    fs::path off = sandbox.root() / "off";
    std::string_view build = companion_jar_bytes(CompanionBuild::Mc1_21_1);
};

TEST_F(InstallCompanionTest, WritesANewJarIntoTheEnabledFolder) {
    // The nested folder does not exist yet, so the install has to create it.
    install_companion_mod("1.21.1", on / "deep", off);
    EXPECT_EQ(read_file(on / "deep" / "tolvex-companion-0.1.0.jar"), build);
    // The gate refuses 1.20.1, yet a jar is written for it here. Installing does not consult the
    // gate, so a caller that wants the check has to ask companion_supported_for_version itself.
    install_companion_mod("1.20.1", on / "old", off);
    EXPECT_EQ(read_file(on / "old" / "tolvex-companion-0.1.0.jar"), companion_jar_bytes(CompanionBuild::Mc1_20_1));
}

TEST_F(InstallCompanionTest, RefreshesTheJarFoundUnderItsOwnNameDisabledFirst) {
    // The file differs from the current name in letter case and version and is still recognised.
    // Its contents are replaced under the name it already has, so no second companion jar appears
    // beside it.
    write_file(on / "TOLVEX-Companion-0.0.9.jar", "old");
    install_companion_mod("1.21.1", on, off);
    EXPECT_EQ(test::folder_names(on), std::vector<std::string>{"TOLVEX-Companion-0.0.9.jar"});
    EXPECT_EQ(read_file(on / "TOLVEX-Companion-0.0.9.jar"), build);

    // With a copy in each folder, the disabled one is refreshed and the enabled one is left alone.
    // The mod therefore stays disabled where it was, and no third file is added.
    write_file(on / "TOLVEX-Companion-0.0.9.jar", "stale enabled");
    write_file(off / "tolvex-companion-0.1.0.jar", "stale disabled");
    install_companion_mod("1.21.1", on, off);
    EXPECT_EQ(read_file(off / "tolvex-companion-0.1.0.jar"), build);
    EXPECT_EQ(read_file(on / "TOLVEX-Companion-0.0.9.jar"), "stale enabled");
    EXPECT_EQ(test::folder_names(on).size(), 1u);
}

TEST_F(InstallCompanionTest, LeavesAnEqualJarUntouched) {
    write_file(on / "tolvex-companion-0.1.0.jar", build);
    // An hour in the past is far enough from now that a rewrite would change the time even on a
    // file system with coarse time steps.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(on / "tolvex-companion-0.1.0.jar", old_time);
    // Read back, as the file system keeps the time in its own steps (100 ns on Windows).
    const auto stored_time = fs::last_write_time(on / "tolvex-companion-0.1.0.jar");
    install_companion_mod("1.21.1", on, off);
    EXPECT_EQ(fs::last_write_time(on / "tolvex-companion-0.1.0.jar"), stored_time);
}

TEST_F(InstallCompanionTest, IgnoresFailures) {
    // A plain file standing where a parent folder is needed makes creating the folder fail. The
    // function returns nothing, so the test passes by getting past the call without an exception
    // and by finding that the other folder was not created.
    write_file(sandbox.root() / "file", "x");
    install_companion_mod("1.21.1", sandbox.root() / "file" / "mods", off); // cannot create the folder
    EXPECT_FALSE(fs::exists(off));
}

} // namespace
} // namespace tolvex::library
