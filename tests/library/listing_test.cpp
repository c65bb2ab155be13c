// The mod listing: records, the known-mods table, the fallback to the parent scope, the companion
// step, de-duplication and the order by Unicode lower case.
#include "core/library/listing.hpp"

#include "core/library/companion.hpp"
#include "core/library/mod_folders.hpp"
#include "kit.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::library {
namespace {
namespace fs = std::filesystem;
using test::write_file;

// Each test puts real jars and metadata records into the version's folders under the sandbox, asks
// list_mods for one scope and compares the entries that come back. SetUp selects a loader that
// gets no companion jar, and the companion test replaces that choice for each of its cases. The
// `list` helper fixes the version to V, and `names` reduces a result to its file names so that
// content and order are checked together. Records must go into the same folder as their jars,
// since the listing pairs the two per folder.
class ListingTest : public test::SandboxTest {
protected:
    // The loader file has to exist, because a missing one reads as "fabric". The fatal assertion
    // matters too: when it fails in SetUp, gtest does not run the test body.
    void SetUp() override { ASSERT_TRUE(write_selected_loader("vanilla")); } // no companion unless asked

    fs::path base() const { return mods_dir(V); }
    fs::path base_off() const { return mods_disabled_dir(V); }
    // Order and repeated names are kept, so comparing with a literal vector also checks the
    // sorting and the de-duplication.
    static std::vector<std::string> names(const std::vector<InstalledMod>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.filename);
        return out;
    }
    std::vector<InstalledMod> list(std::optional<std::string_view> module = std::nullopt,
                                   std::optional<std::string_view> layer = std::nullopt,
                                   std::optional<std::uint32_t> index = std::nullopt) {
        return list_mods(V, module, layer, index);
    }
    // A version that gets no companion jar even under fabric, as the last case of the companion
    // test shows.
    static constexpr std::string_view V = "1.20.1";
};

// The entry's loaders are the union of `loader` and `loaders`, sorted and without repeats:
// "neoforge" plus {quilt, fabric, fabric} gives {fabric, neoforge, quilt}. The single `loader`
// field is passed on unchanged.
TEST_F(ListingTest, RecordEntriesCopyTheRecordWithSortedLoaders) {
    test::write_mod_jar(base() / "a.jar", "a");
    DownloadedMod r = test::record("a.jar", "pa", "Alpha", {"dep"});
    r.loader = "neoforge";
    r.loaders = {"quilt", "fabric", "fabric"};
    r.author = "Me";
    r.icon_url = "https://icon";
    r.version_id = "v1";
    r.version_number = "1.0";
    r.date_published = "2024";
    // The second record has no file in the folder, so it must yield no entry. The size check below
    // fails if records alone were listed.
    ASSERT_TRUE(write_modrinth_metadata(base(), {r, test::record("missing.jar", "pm", "Missing")}));
    auto mods = list();
    ASSERT_EQ(mods.size(), 1u);
    const InstalledMod expected{.filename = "a.jar",
                                .enabled = true,
                                .path = (base() / "a.jar").string(),
                                .project_id = "pa",
                                .title = "Alpha",
                                .author = "Me",
                                .icon_url = "https://icon",
                                .loader = "neoforge",
                                .loaders = {"fabric", "neoforge", "quilt"},
                                .required_deps = {"dep"},
                                .version_id = "v1",
                                .version_number = "1.0",
                                .date_published = "2024"};
    EXPECT_EQ(mods[0], expected);
    // Compares the text, not the parsed value, so key order and compact spacing are fixed as well.
    // The path goes through the JSON writer because it depends on the sandbox and may need
    // escaping.
    EXPECT_EQ(json::write_compact(serialize_installed_mod(mods[0])),
              fmt::format(R"({{"filename":"a.jar","enabled":true,"path":{},"project_id":"pa","title":"Alpha",)"
                          R"("author":"Me","icon_url":"https://icon","loader":"neoforge",)"
                          R"("loaders":["fabric","neoforge","quilt"],"required_deps":["dep"],"version_id":"v1",)"
                          R"("version_number":"1.0","date_published":"2024"}})",
                          json::Ordered((base() / "a.jar").string()).dump()));
}

// Jars without a record are identified by file name alone, since every real jar here has the same
// mod id "x". The match ignores case and may sit inside the name: "my-sodium-fabric-addon.jar"
// still counts as Sodium. The separator does matter, so "fabric_api.jar" stays unknown while
// "fabric-api-0.92.jar" is found.
TEST_F(ListingTest, UnrecordedJarsGoThroughTheKnownModsTable) {
    struct Case {
        const char* file;
        std::optional<std::string> project;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"Sodium-Fabric-0.5.8.jar", "AANobbMI", "Sodium"},
        {"my-sodium-fabric-addon.jar", "AANobbMI", "Sodium"},
        {"fabric-api-0.92.jar", "P7dR8mSH", "Fabric API"},
        {"fabric_api.jar", std::nullopt, std::nullopt},
        {"Tolvex-Companion-9.jar", "tolvex-companion", "Tolvex Companion"},
        {"pack.jar", std::nullopt, std::nullopt}, // a sub-folder named like a jar
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Clears the jar of the previous case, as the check below expects exactly one entry.
        fs::remove_all(base());
        // The folder is listed like a jar because the name decides, not the kind of entry. It
        // matches nothing in the table, so it has no project or title.
        if (std::string_view(c.file) == "pack.jar") fs::create_directories(base() / c.file);
        else test::write_mod_jar(base() / c.file, "x");
        auto mods = list();
        ASSERT_EQ(mods.size(), 1u);
        EXPECT_EQ(mods[0].project_id, c.project);
        EXPECT_EQ(mods[0].title, c.title);
        if (c.project) {
            EXPECT_EQ(mods[0].loader, "fabric");
            EXPECT_EQ(mods[0].loaders, std::vector<std::string>{"fabric"});
            // A table match supplies an author but no icon, while a jar that matches nothing also
            // has no loader at all.
            EXPECT_TRUE(mods[0].author);
            EXPECT_FALSE(mods[0].icon_url);
        } else {
            EXPECT_FALSE(mods[0].loader);
            EXPECT_TRUE(mods[0].loaders.empty());
        }
        // Comparing an empty optional with a string gives false, so unknown jars take the nullopt
        // branch below. The companion's version does not come from its name:
        // "Tolvex-Companion-9.jar" still reports 0.1.0.
        bool companion = c.project == "tolvex-companion";
        EXPECT_EQ(mods[0].version_id, companion ? std::optional<std::string>("0.1.0") : std::nullopt);
        EXPECT_EQ(mods[0].version_number, mods[0].version_id);
    }
}

// Two names are left out: "MOD.JAR" because the extension is compared with case, and ".jar"
// because a name that is only a leading dot and text has no extension.
TEST_F(ListingTest, OnlyLowerCaseJarExtensionsAndOwnFolderRecordsCount) {
    write_file(base() / "MOD.JAR", "x");
    write_file(base() / ".jar", "x");
    test::write_mod_jar(base() / "Case.jar", "c");
    test::write_mod_jar(base() / "cross.jar", "c");
    // Differs from "Case.jar" on disk only in the first letter. Records are matched to files with
    // case, so the jar stays without a project.
    ASSERT_TRUE(write_modrinth_metadata(base(), {test::record("case.jar", "pc", "Case record")}));
    // The record lies in the disabled folder while the jar is in the enabled one. It must neither
    // describe that jar nor add a disabled entry of its own.
    ASSERT_TRUE(write_modrinth_metadata(base_off(), {test::record("cross.jar", "px", "Cross record")}));
    auto mods = list();
    ASSERT_EQ(names(mods), (std::vector<std::string>{"Case.jar", "cross.jar"}));
    EXPECT_FALSE(mods[0].project_id);
    EXPECT_FALSE(mods[1].project_id);
}

// The byte 0xFF can't occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD, in both the name
// and the path. The entry's text therefore no longer equals the name on disk, but it can be
// written as JSON.
TEST_F(ListingTest, FileNamesWithoutATextFormAreListedWithReplacementCharacters) {
    write_file(base() / "bad\xff.jar", "x");
    auto mods = list();
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].filename, "bad\xEF\xBF\xBD.jar");
    EXPECT_TRUE(mods[0].path.ends_with("/bad\xEF\xBF\xBD.jar"));
    EXPECT_NO_THROW((void)json::write_compact(serialize_installed_mod(mods[0])));
}

// Six jars shrink to three entries. The three Sodium jars in the enabled folder share the project
// AANobbMI and the loader fabric, and the recorded sodium-a.jar is the one that stays. one.jar and
// two.jar share "dup", and the first record wins. The disabled sodium-a.jar survives because the
// state is part of what is compared.
TEST_F(ListingTest, DeduplicatesByProjectAndLoadersPerState) {
    test::write_mod_jar(base() / "sodium-a.jar", "s");
    test::write_mod_jar(base() / "sodium-b.jar", "s");     // same known key as sodium-a
    test::write_mod_jar(base() / "sodium-extra-0.5.jar", "e"); // known as Sodium too: same key as the record
    test::write_mod_jar(base() / "one.jar", "o");
    test::write_mod_jar(base() / "two.jar", "t");
    DownloadedMod sodium = test::record("sodium-a.jar", "AANobbMI", "Sodium");
    ASSERT_TRUE(write_modrinth_metadata(base(), {sodium, test::record("one.jar", "dup", "Dup"),
                                                 test::record("two.jar", "dup", "Dup")}));
    test::write_mod_jar(base_off() / "sodium-a.jar", "s");
    ASSERT_TRUE(write_modrinth_metadata(base_off(), {sodium}));
    auto mods = list();
    ASSERT_EQ(names(mods), (std::vector<std::string>{"one.jar", "sodium-a.jar", "sodium-a.jar"}));
    EXPECT_TRUE(mods[1].enabled); // enabled copy first
    EXPECT_FALSE(mods[2].enabled);
}

TEST_F(ListingTest, SortsByFullUnicodeLowerCaseThenLoaderStably) {
    // Listing order before sorting: enabled records, then disabled records. "οδοσ" (medial sigma)
    // comes first but "ΟΔΟΣ" lower-cases to the final sigma, which sorts before it.
    auto r = [](std::string file, std::string title, std::string loader = "fabric") {
        DownloadedMod m = test::record(std::move(file), file, std::move(title));
        m.loader = loader;
        m.loaders = {loader};
        return m;
    };
    const std::vector<DownloadedMod> on = {r("medial.jar", "οδοσ"), r("ez.jar", "Éz"), r("beta.jar", "beta"),
                                           r("zeta.jar", "zeta"), r("f2.jar", "Same", "quilt")};
    const std::vector<DownloadedMod> off = {r("final.jar", "ΟΔΟΣ"), r("ea.jar", "éa"), r("alpha.jar", "Alpha"),
                                            r("f1.jar", "same", "fabric")};
    for (const auto& m : on) test::write_mod_jar(base() / m.filename, m.filename);
    for (const auto& m : off) test::write_mod_jar(base_off() / m.filename, m.filename);
    test::write_mod_jar(base() / "charlie.jar", "c");
    ASSERT_TRUE(write_modrinth_metadata(base(), on));
    ASSERT_TRUE(write_modrinth_metadata(base_off(), off));
    // Enabled and disabled entries are mixed by title. charlie.jar has no title and is placed by
    // its file name. "Same" and "same" are equal in lower case, so the loader decides and fabric
    // (f1) precedes quilt (f2), although f2 is the enabled one. "é" is U+00E9, so both such titles
    // follow "zeta" and precede the Greek ones.
    EXPECT_EQ(names(list()), (std::vector<std::string>{"alpha.jar", "beta.jar", "charlie.jar", "f1.jar", "f2.jar",
                                                       "zeta.jar", "ea.jar", "ez.jar", "final.jar", "medial.jar"}));
    // Checks the comparison directly in both directions, since a sort needs a strict order. The
    // final sigma U+03C2 is less than the medial U+03C3, and that is the only difference between
    // the two lower-case titles.
    InstalledMod a{.filename = "x", .title = "ΟΔΟΣ"}, b{.filename = "y", .title = "οδοσ"};
    EXPECT_TRUE(compare_mod_entries(a, b));
    EXPECT_FALSE(compare_mod_entries(b, a));
}

TEST_F(ListingTest, EmptyModuleListsBaseAndEmptyLayerListsPreLayerWithoutSecondFallback) {
    test::write_mod_jar(base() / "base.jar", "b");
    // The module holds no jar, so the base scope is listed instead. The path checked below shows
    // that the entry points at the base file and that nothing was copied into the module.
    auto module_list = list("pack");
    ASSERT_EQ(names(module_list), std::vector<std::string>{"base.jar"});
    EXPECT_EQ(module_list[0].path, (base() / "base.jar").string());

    EXPECT_TRUE(list("pack", "layer").empty()); // pre-layer folders empty too: no second fallback
    test::write_mod_jar(module_disabled_dir(V, "pack") / "pre.jar", "p");
    // Resolving the layer migrated the pre-layer jar, so the layer now lists its own copy.
    auto layer_list = list("pack", "layer2");
    ASSERT_EQ(names(layer_list), std::vector<std::string>{"pre.jar"});
    // The migration keeps the side a jar came from, so a jar from the disabled folder is still
    // disabled in the layer.
    EXPECT_FALSE(layer_list[0].enabled);

    // A layer id without a module has no effect and gives the base scope.
    EXPECT_EQ(names(list(std::nullopt, "layer")), std::vector<std::string>{"base.jar"});
    EXPECT_TRUE(list_mods("1.21.1", "pack", std::nullopt, std::nullopt).empty()); // other version, no base
    // Ids that are refused give an empty list, not an error. An empty module id, in the next
    // check, is refused as well and does not fall back to base.jar.
    EXPECT_TRUE(list_mods("..", std::nullopt, std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(list_mods("1.20.1", "", std::nullopt, std::nullopt).empty());
}

TEST_F(ListingTest, LayerFallbackUsesPreLayerFoldersWhenLayerStaysEmpty) {
    // A pre-layer folder whose only jar the migration cannot see (another layer holds a jar).
    test::write_mod_jar(module_enabled_dir(V, "pack") / "pre.jar", "p");
    // Any jar in any layer stops the migration, so the layer "empty" receives no copy and the
    // listing itself has to fall back.
    test::write_mod_jar(layer_enabled_dir(V, "pack", "other") / "o.jar", "o");
    auto mods = list("pack", "empty");
    ASSERT_EQ(names(mods), std::vector<std::string>{"pre.jar"});
    EXPECT_EQ(mods[0].path, (module_enabled_dir(V, "pack") / "pre.jar").string());
}

// Listing is what writes the companion jar, and the same call already returns it. The loader is
// compared after trimming and without case, so " Fabric\n" counts. A missing index acts like 0,
// while index 1, another loader or version 1.20.1 writes nothing.
TEST_F(ListingTest, CompanionIsWrittenForFabricOnSupportedVersionsAtLayerZero) {
    struct Case {
        const char* loader;
        const char* version;
        std::optional<std::uint32_t> index;
        bool written;
    };
    const Case cases[] = {
        {"fabric", "1.21.1", std::nullopt, true}, {"FABRIC", "1.21.1", 0, true}, {" Fabric\n", "1.21.1", 0, true},
        {"fabric", "1.21.1", 1, false},          {"forge", "1.21.1", 0, false}, {"fabric", "1.20.1", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.loader, c.version, c.index ? int(*c.index) : -1));
        // This also deletes the loader file from SetUp or the previous case, so the loader has to
        // be written after it.
        fs::remove_all(sandbox.app_dir());
        ASSERT_TRUE(write_selected_loader(c.loader));
        auto mods = list_mods(c.version, "pack", "layer", c.index);
        const fs::path jar = layer_enabled_dir(c.version, "pack", "layer") / CompanionFileName;
        EXPECT_EQ(fs::exists(jar), c.written);
        if (c.written) {
            ASSERT_EQ(mods.size(), 1u);
            EXPECT_EQ(mods[0].title, "Tolvex Companion");
            EXPECT_EQ(test::read_file(jar), companion_jar_bytes(CompanionBuild::Mc1_21_1));
        } else {
            EXPECT_TRUE(mods.empty());
        }
    }
}

TEST_F(ListingTest, DebugListModsPrintsPrettyJson) {
    // An empty listing is printed as just two brackets, with no line break between or after them.
    EXPECT_EQ(*debug_list_mods(V), "[]");
    test::write_mod_jar(base() / "fabric-api-1.jar", "f");
    const std::string text = *debug_list_mods(V);
    // Only the start and the end are compared, because the path between them changes with the
    // sandbox. Together they fix the two-space indent and the absence of a final newline.
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"filename\": \"fabric-api-1.jar\",\n    \"enabled\": true,\n")) << text;
    EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
}

} // namespace
} // namespace tolvex::library
