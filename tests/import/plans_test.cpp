// Plans and decisions: the file plan's rows and order, the size walk, the decision reader and the
// category check.
#include "core/import/import.hpp"
#include "import/kit.hpp"
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace tolvex::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class PlansTest : public test::SandboxTest {
protected:
    fs::path game() const { return sandbox.app_dir() / "minecraft"; }
};

TEST_F(PlansTest, WorldPlan) {
    const fs::path saves = sandbox.home() / "other" / "saves";
    test::make_world(saves, "World", {{"extra.bin", std::string(100, 'x')}});
    test::make_world(saves, "Fresh");
    fs::create_directories(saves / "backups"); // no level.dat: not offered
    test::write_file(saves / "Broken" / "level.dat", "not gzip");
    // A launcher without saves: nothing conflicts.
    auto rows = plan_import_worlds(saves);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    for (const auto& r : *rows) EXPECT_FALSE(r.conflict) << r.key;

    test::make_world(game() / "saves", "world");
    auto reply = test::call("cmd_plan_import_worlds", fmt::format(R"({{"savesDir":{}}})", test::quoted(saves)));
    ASSERT_TRUE(reply) << reply.error();
    // The listing order is kept; build the expectation from it.
    std::vector<std::string> order;
    for (const auto& r : *reply) order.push_back(r["key"]);
    ASSERT_EQ(order.size(), 2u);
    for (const auto& r : *reply) {
        const std::string key = r["key"];
        SCOPED_TRACE(key);
        EXPECT_EQ(r["label"], "world"); // the LevelName of the real level.dat
        EXPECT_EQ(r["conflict"], key == "World");
        std::uint64_t size = 0;
        for (auto& e : fs::recursive_directory_iterator(saves / key))
            if (e.is_regular_file()) size += e.file_size();
        EXPECT_EQ(r["sizeBytes"], size);
    }
    EXPECT_EQ(test::text(test::call("cmd_plan_import_worlds",
                                    fmt::format(R"({{"savesDir":{}}})", test::quoted(sandbox.home() / "none")))),
              "[]");
    test::write_file(sandbox.home() / "a-file", "x");
    auto refused = test::call("cmd_plan_import_worlds",
                              fmt::format(R"({{"savesDir":{}}})", test::quoted(sandbox.home() / "a-file")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
}

TEST_F(PlansTest, FilePlanRowsAndOrder) {
    const fs::path packs = sandbox.home() / "packs";
    write_file(packs / "b.zip", std::string(5, 'b'));
    write_file(packs / "A.zip", std::string(7, 'a'));
    write_file(packs / "c" / "one", std::string(10, '1'));
    write_file(packs / "c" / "sub" / "two", std::string(20, '2'));
    fs::create_directories(packs / "c" / "empty");
    fs::create_directories(packs / ".git");
    write_file(packs / ".DS_Store", "x");
    // A name without an exact text form: bytes that are not UTF-8 on Linux, an unpaired surrogate
    // on Windows. It is not offered, since no key would name it.
#ifdef _WIN32
    write_file(packs / std::wstring(L"bad\xD800.zip"), "x");
#else
    write_file(packs / std::string("bad\xff.zip"), "x");
#endif
    write_file(game() / "resourcepacks" / "b.zip", "old");
    auto reply = test::call("cmd_plan_import_files",
                            fmt::format(R"({{"sourceDir":{},"category":"resourcepacks"}})", test::quoted(packs)));
    EXPECT_EQ(test::text(reply),
              R"([{"key":"A.zip","label":"A.zip","conflict":false,"sizeBytes":7},)"
              R"({"key":"b.zip","label":"b.zip","conflict":true,"sizeBytes":5},)"
              R"({"key":"c","label":"c","conflict":false,"sizeBytes":30}])");

    EXPECT_EQ(test::text(test::call("cmd_plan_import_files",
                                    fmt::format(R"({{"sourceDir":{},"category":"shaderpacks"}})",
                                                test::quoted(sandbox.home() / "missing")))),
              "[]");
    auto refused = test::call("cmd_plan_import_files",
                              fmt::format(R"({{"sourceDir":{},"category":"mods"}})", test::quoted(packs)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unknown import category: mods");
}

TEST_F(PlansTest, EqualLowerCaseLabelsKeepListingOrderAndUnicodeLowering) {
    const fs::path packs = sandbox.home() / "packs";
    write_file(packs / platform::path_from_utf8("Éclair.zip"), "x");
    write_file(packs / "eclair.zip", "x");
    write_file(packs / "zeta.zip", "x");
    auto rows = plan_import_files(packs, game() / "resourcepacks");
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> keys;
    for (const auto& r : *rows) keys.push_back(r.key);
    // "éclair" sorts after "zeta" by its UTF-8 bytes (0xC3 > 'z').
    EXPECT_EQ(keys, (std::vector<std::string>{"eclair.zip", "zeta.zip", "Éclair.zip"}));
}

TEST_F(PlansTest, SizeWalkIsBoundedByLinksAndDepth) {
    const fs::path root = sandbox.home() / "walk";
    write_file(root / "a", std::string(3, 'a'));
    test::make_link(root, root / "loop");
    fs::path deep = root;
    for (int i = 0; i < MaxSizeWalkDepth + 5; ++i) deep /= "d";
    write_file(deep / "far", std::string(1000, 'f'));
    fs::path reachable = root;
    for (int i = 0; i < MaxSizeWalkDepth; ++i) reachable /= "d";
    write_file(reachable / "near", std::string(50, 'n'));
    EXPECT_EQ(dir_size_bytes(root), 3u + 50u);
    EXPECT_EQ(dir_size_bytes(sandbox.home() / "missing"), 0u);
    // The folder given may itself be a link.
    test::make_link(root, sandbox.home() / "walk-link");
    EXPECT_EQ(dir_size_bytes(sandbox.home() / "walk-link"), 53u);
}

// The walks of one plan share a budget of entries: a source as large as a whole disk ends its walks
// at the cap, and a row whose walk the cap cut short has no size (unknown) instead of a part of it.
TEST_F(PlansTest, SizeWalksOfOnePlanShareAnEntryCap) {
    const fs::path packs = sandbox.home() / "packs";
    for (const char* name : {"a1", "a2", "a3"}) write_file(packs / "a" / name, "aa");
    for (const char* name : {"b1", "b2", "b3"}) write_file(packs / "b" / name, "bbb");
    fs::create_directories(packs / "empty");
    write_file(packs / "c.zip", "ccccc");
    struct Case {
        std::uint64_t cap;
        std::vector<std::optional<std::uint64_t>> sizes; // a, b, c.zip, empty
    };
    const std::vector<Case> cases = {
        {100, {6, 9, 5, 0}},
        {6, {6, 9, 5, 0}},
        // Three entries of "a", then one of "b": the cap ends the walk of "b" part-way.
        {4, {6, std::nullopt, 5, 0}},
        {3, {6, std::nullopt, 5, 0}},
        // A file row is sized from the listing, and a folder with nothing in it needs no visit.
        {0, {std::nullopt, std::nullopt, 5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        auto rows = plan_import_files(packs, game() / "resourcepacks", c.cap);
        ASSERT_TRUE(rows) << rows.error();
        std::vector<std::optional<std::uint64_t>> sizes;
        for (const auto& r : *rows) sizes.push_back(r.sizeBytes);
        EXPECT_EQ(sizes, c.sizes);
    }
    // The folder of a walk counts its entries at every depth.
    SizeWalkBudget budget{4};
    EXPECT_EQ(dir_size_bytes(packs / "a", budget), 6u);
    EXPECT_EQ(budget.entries_left, 1u);
    EXPECT_EQ(dir_size_bytes(packs / "b", budget), std::nullopt);
    EXPECT_EQ(budget.entries_left, 0u);
}

// One folder larger than the budget does not take every row after it: the small pack after a huge
// one still gets its size, in the file plan and in the world plan alike.
TEST_F(PlansTest, ASmallRowAfterOneThatExhaustsTheBudgetStillGetsItsSize) {
    const fs::path packs = sandbox.home() / "packs";
    for (int i = 0; i < 40; ++i)
        write_file(packs / "big" / fmt::format("f{}", i), "x");
    write_file(packs / "small" / "pack.mcmeta", std::string(30, 's'));
    auto rows = plan_import_files(packs, game() / "resourcepacks", 20);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].sizeBytes, std::nullopt);
    EXPECT_EQ((*rows)[1].sizeBytes, 30u);

    const fs::path saves = sandbox.home() / "other" / "saves";
    test::make_world(saves, "Big");
    for (int i = 0; i < 40; ++i)
        write_file(saves / "Big" / "region" / fmt::format("r{}.mca", i), "x");
    test::make_world(saves, "Small");
    std::uint64_t small_size = 0;
    for (auto& e : fs::recursive_directory_iterator(saves / "Small"))
        if (e.is_regular_file())
            small_size += e.file_size();
    auto worlds = plan_import_worlds(saves, 30);
    ASSERT_TRUE(worlds) << worlds.error();
    std::map<std::string, std::optional<std::uint64_t>> sizes;
    for (const auto& r : *worlds)
        sizes[r.key] = r.sizeBytes;
    EXPECT_EQ(sizes, (std::map<std::string, std::optional<std::uint64_t>>{{"Big", std::nullopt},
                                                                          {"Small", small_size}}));
}

TEST_F(PlansTest, DecisionReader) {
    struct Case {
        std::string name;
        std::string decisions;
        std::string error; // empty: accepted
    };
    const std::string prefix = "invalid args `decisions` for command `cmd_apply_import_worlds`: ";
    const std::vector<Case> cases = {
        {"object and pair forms", R"([{"key":"A","resolution":"copy","extra":1},["B","overwrite"],{"resolution":"skip","key":"C"}])", ""},
        {"missing key", R"([{"resolution":"copy"}])", "missing field `key`"},
        {"missing resolution", R"([{"key":"A"}])", "missing field `resolution`"},
        {"unknown resolution", R"([{"key":"A","resolution":"merge"}])",
         "unknown variant `merge`, expected one of `skip`, `overwrite`, `copy`"},
        {"case matters", R"([["A","Copy"]])", "unknown variant `Copy`, expected one of `skip`, `overwrite`, `copy`"},
        {"wrong type", R"(["A"])", "invalid type: string \"A\", expected struct ItemDecision"},
        {"short pair", R"([["A"]])", "invalid length 1, expected struct ItemDecision with 2 elements"},
        {"long pair", R"([["A","copy","x"]])", "invalid length 3, expected fewer elements in array"},
        {"resolution not text", R"([{"key":"A","resolution":1}])", "invalid type: integer `1`, expected enum ImportResolution"},
        {"not a list", R"({"key":"A"})", "invalid type: map, expected a sequence"},
    };
    test::make_world(sandbox.home() / "saves", "A");
    test::make_world(sandbox.home() / "saves", "B");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game());
        auto reply = test::call("cmd_apply_import_worlds",
                                fmt::format(R"({{"savesDir":{},"decisions":{}}})",
                                            test::quoted(sandbox.home() / "saves"), c.decisions));
        if (c.error.empty()) {
            EXPECT_EQ(test::text(reply), "2");
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), prefix + c.error);
        // Refused before anything ran.
        EXPECT_FALSE(fs::exists(game()));
    }
    auto parsed = read_item_decisions(*json::parse(R"([["A","copy"],{"key":"B","resolution":"skip"}])"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (std::vector<ItemDecision>{{"A", ImportResolution::Copy}, {"B", ImportResolution::Skip}}));
}

} // namespace
} // namespace tolvex::import
