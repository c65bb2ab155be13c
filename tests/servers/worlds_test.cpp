// The world list: one row per world folder of a saves folder, in JSON exactly as the front end
// reads it, and the worlds that are skipped (with or without a message).
#include "core/servers/worlds.hpp"

#include "core/servers/nbt.hpp"
#include "kit.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvex::servers {
namespace {
namespace fs = std::filesystem;
using test::NbtBuilder;

// Each test builds its own saves folder below the sandbox root. The fixture does not create that
// folder, so a test that writes nothing finds it missing.
class WorldsTest : public tolvex::test::SandboxTest {
protected:
    fs::path saves() const { return sandbox.root() / "saves"; }
    static std::string json_of(const QuickJoinItem& item) { return json::write_compact(json::to_json(item)); }
    // Directory listing order is unspecified, so the rows are sorted by id before a test indexes
    // them. The comparison is by byte, which puts capitals first: world:Alpha, world:Empty Name,
    // world:blank. A failed read is reported here and gives an empty list, so the caller's size
    // assertion then ends the test.
    std::vector<QuickJoinItem> sorted_rows() {
        auto rows = read_world_items(saves());
        EXPECT_TRUE(rows) << rows.error();
        if (!rows) return {};
        std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        return *rows;
    }
};

TEST_F(WorldsTest, RowsInTheirJsonForm) {
    // Tags 4, 3 and 1 are NBT's long, int and byte. The negative time must come through as -5
    // rather than clamped to 0, and the hardcore byte 1 becomes true.
    test::write_world(saves(), "Alpha", NbtBuilder()
                                            .str("LevelName", "My World")
                                            .tag(4, "LastPlayed").i64(-5)
                                            .tag(3, "GameType").i32(1)
                                            .tag(1, "hardcore").byte(1)
                                            .compound("Version").str("Name", "1.20.1").end()
                                            .bytes());
    // The icon is encoded byte for byte, with no demand that it be a real picture: the four bytes
    // PNG! become UE5HIQ==.
    tolvex::test::write_file(saves() / "Alpha" / "icon.png", "PNG!");
    test::write_world(saves(), "blank", NbtBuilder().str("LevelName", "   ").bytes());
    // An empty LevelName falls back to the folder name, and a Version compound without a Name
    // gives a null mcVersion.
    test::write_world(saves(), "Empty Name", NbtBuilder().str("LevelName", "").compound("Version").end().bytes());
    // A zero-byte icon still counts as an icon: the row carries the data prefix with nothing after
    // it, whereas a world without the file has no icon value.
    tolvex::test::write_file(saves() / "Empty Name" / "icon.png", "");
    auto rows = sorted_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(json_of(rows[0]), R"({"id":"world:Alpha","kind":"world","name":"My World","ipOrFolder":"Alpha",)"
                                R"("iconBase64":"data:image/png;base64,UE5HIQ==","lastPlayedMs":-5,"gameType":1,)"
                                R"("isHardcore":true,"mcVersion":"1.20.1"})");
    EXPECT_EQ(json_of(rows[1]), R"({"id":"world:Empty Name","kind":"world","name":"Empty Name",)"
                                R"("ipOrFolder":"Empty Name","iconBase64":"data:image/png;base64,",)"
                                R"("lastPlayedMs":0,"gameType":0,"isHardcore":false,"mcVersion":null})");
    // Three spaces are not an empty name, so they are kept and the folder name is not used.
    EXPECT_EQ(rows[2].name, "   ");
    EXPECT_EQ(rows[2].icon_base64, std::nullopt);
    // Read twice, the rows are the same.
    auto again = sorted_rows();
    ASSERT_EQ(again.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(json_of(again[i]), json_of(rows[i]));
}

TEST_F(WorldsTest, RealLevelDatFiles) {
    for (const char* name : {"level-1.20.1-server.dat", "level-1.8-server.dat"}) {
        fs::create_directories(saves() / name);
        fs::copy_file(tolvex::test::sample_data_dir() / "nbt" / name, saves() / name / "level.dat");
    }
    // The folders carry the sample files' names, and 2 sorts before 8, so the 1.20.1 world is row
    // 0 and the 1.8 world is row 1.
    auto rows = sorted_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].mc_version, std::optional<std::string>("1.20.1"));
    EXPECT_EQ(rows[0].last_played_ms, 1701335950473);
    EXPECT_EQ(rows[1].mc_version, std::nullopt);
    EXPECT_EQ(rows[1].name, "world");
}

TEST_F(WorldsTest, SkippedEntries) {
    test::write_world(saves(), "good", NbtBuilder().str("LevelName", "G").bytes());
    fs::create_directories(saves() / "backup");                       // no level.dat: silent
    tolvex::test::write_file(saves() / "notes.txt", "x");             // a file: silent
    // The NBT tree here has its Data compound; the lack of a gzip layer alone makes this world
    // fail.
    tolvex::test::write_file(saves() / "plain" / "level.dat",         // uncompressed: reported
                             NbtBuilder().root().compound("Data").end().end().bytes());
    // Here the gzip layer is right and the root compound is empty, so reading gets one step
    // further and stops at the absent Data.
    tolvex::test::write_file(saves() / "nodata" / "level.dat", gzip(NbtBuilder().root().end().bytes()));
    // A link to a world elsewhere is not followed.
    test::write_world(sandbox.root() / "elsewhere", "linked", NbtBuilder().str("LevelName", "L").bytes());
    tolvex::test::make_link(sandbox.root() / "elsewhere" / "linked", saves() / "link");
    // An icon over the cap counts as none.
    tolvex::test::write_file(saves() / "good" / "icon.png", std::string(WorldIconMaxBytes + 1, 'x'));

    testing::internal::CaptureStderr();
    auto rows = read_world_items(saves());
    // The capture ends before the first assertion, because an ASSERT that returned early would
    // leave stderr captured.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id, "world:good");
    EXPECT_EQ((*rows)[0].icon_base64, std::nullopt);
    EXPECT_NE(err.find("[QuickJoin] Skipping world 'plain': gzip error: "), std::string::npos) << err;
    EXPECT_NE(err.find("[QuickJoin] Skipping world 'nodata': level.dat NBT error at " +
                       (saves() / "nodata" / "level.dat").string() + ": missing field `Data`\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("backup"), std::string::npos);
    EXPECT_EQ(err.find("link"), std::string::npos);
}

TEST_F(WorldsTest, MissingAndUnlistableFolders) {
    // A missing saves folder is a success with no rows, while a plain file at the same path is an
    // error.
    auto none = read_world_items(saves());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    tolvex::test::write_file(saves(), "a file");
    EXPECT_FALSE(read_world_items(saves()));
}

} // namespace
} // namespace tolvex::servers
