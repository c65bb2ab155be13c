// Links under wine: a folder link made on the Linux side shows in wine as a reparse point that
// MinGW's symlink_status reports as a plain folder, like a junction on Windows. Each place that
// judges an item by the link itself must pass over it. scripts/test-windows.sh stages the link
// (wine cannot make one) and names its folder in TOLVEX_WINDOWS_LINK_FIXTURE: saves/Linked leads to
// outside/.
#include "core/common/files.hpp"
#include "core/import/plans.hpp"
#include "core/servers/nbt.hpp"
#include "core/servers/worlds.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "servers/kit.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <utility>

namespace tolvex {
namespace {

namespace fs = std::filesystem;

// A world folder with a gzip level.dat naming the world.
void write_world(const fs::path& folder, const std::string& name) {
    servers::test::NbtBuilder b;
    b.root().compound("Data").raw(servers::test::NbtBuilder().str("LevelName", name).bytes()).end().end();
    test::write_file(folder / "level.dat", servers::gzip(b.bytes()));
}

class LinksUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        auto set = platform::environment_variable("TOLVEX_WINDOWS_LINK_FIXTURE");
        if (!set || set->empty()) GTEST_SKIP() << "TOLVEX_WINDOWS_LINK_FIXTURE is not set";
        root = platform::path_from_utf8(*set);
        saves = root / "saves";
        ASSERT_TRUE(fs::is_directory(saves / "Linked")) << "the staged link is missing";
        // Fresh content on both sides of the link for each case.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root / "outside", ec)) fs::remove_all(e.path(), ec);
        fs::remove_all(saves / "Real", ec);
        write_world(root / "outside", "Elsewhere");
        write_world(saves / "Real", "Welt \xC3\xBC");
    }

    fs::path root, saves;
};

TEST_F(LinksUnderWine, TheLinkIsAReparsePointAndItsTargetIsNot) {
    EXPECT_TRUE(platform::is_link_or_reparse_point(saves / "Linked"));
    EXPECT_FALSE(platform::is_link_or_reparse_point(root / "outside"));
    EXPECT_FALSE(platform::is_link_or_reparse_point(saves / "Real"));
    EXPECT_FALSE(platform::is_link_or_reparse_point(saves / "Real" / "level.dat"));
}

TEST_F(LinksUnderWine, WorldListSizeWalkAndSweepPassOverTheLink) {
    auto rows = servers::read_world_items(saves);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].ip_or_folder, "Real");
    EXPECT_EQ((*rows)[0].name, "Welt \xC3\xBC");

    EXPECT_EQ(import::dir_size_bytes(saves), import::dir_size_bytes(saves / "Real"));

    // A temporary file of a process that is gone is swept on this side and left beyond the link.
    { std::ofstream(saves / "Real" / ".tolvex-4000001-1.tmp") << "x"; }
    { std::ofstream(root / "outside" / ".tolvex-4000001-2.tmp") << "x"; }
    EXPECT_EQ(common::sweep_stale_temps(saves, {}, root / "game"), 1u);
    EXPECT_FALSE(fs::exists(saves / "Real" / ".tolvex-4000001-1.tmp"));
    EXPECT_TRUE(fs::exists(root / "outside" / ".tolvex-4000001-2.tmp"));
}

// MinGW's remove_all takes a folder link for the folder it leads to and empties that (and so went
// round a loop until the path grew too long). remove_tree removes the tree's own entries and never
// enters the link. Wine itself cannot remove a link (it refuses, the folder the link leads to not
// being empty), so under wine the link stays behind and the tree's removal reports that; on
// Windows the link goes as an entry.
TEST(TreeRemovalUnderWine, NeverEntersAFolderLink) {
    test::Sandbox sandbox;
    const fs::path outside = sandbox.home() / "outside";
    test::write_file(outside / "kept.txt", "kept");
    test::write_file(outside / "deeper" / "kept.txt", "kept too");
    const fs::path tree = sandbox.home() / "tree";
    test::write_file(tree / "own.txt", "own");
    test::write_file(tree / "sub" / "own.txt", "own");
    for (const auto& [target, link] : {std::pair{outside, tree / "sub" / "link"}, std::pair{tree, tree / "loop"}}) {
        auto made = test::run_linux_command(fmt::format("ln -s {} {}", test::shell_quote(test::command_path(target)),
                                                        test::shell_quote(test::command_path(link))));
        ASSERT_EQ(made.status, 0);
        ASSERT_TRUE(platform::is_link_or_reparse_point(link));
    }
    (void)common::remove_tree(tree);
    EXPECT_FALSE(fs::exists(tree / "own.txt"));
    EXPECT_FALSE(fs::exists(tree / "sub" / "own.txt"));
    EXPECT_EQ(test::read_file(outside / "kept.txt"), "kept");
    EXPECT_EQ(test::read_file(outside / "deeper" / "kept.txt"), "kept too");
}

} // namespace
} // namespace tolvex
