// The metadata file: all-or-nothing reading, the exact pretty layout (checked against python3's
// writer), atomic writes that keep an unreadable file, and the selected loader.
#include "core/library/metadata.hpp"

#include "kit.hpp"
#include "support/limits.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::library {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Exercises the metadata file from both sides: raw bytes are put on disk to see what the reader
// accepts, and records are written to see the exact bytes produced. Reading reports no error, so a
// damaged file and a missing one both show up as zero records, and the tests tell them apart by
// what a later write keeps. Writing returns a status whose text comes from the operating system.
// The last test covers the selected loader, a separate text file in the app folder.
class MetadataTest : public test::SandboxTest {
protected:
    // Only the path is set here and the folder is not created, so tests can start without one. The
    // initialiser may use `sandbox` because base class members are constructed before those of the
    // derived class.
    fs::path folder = sandbox.root() / "mods";
};

// Holds just the four keys a record can't do without. It is passed to fmt::format as an argument,
// never as the format string, so its braces need no doubling.
const char* const Good = R"({"filename":"a.jar","project_id":"p1","title":"A","loader":"fabric"})";

// One bad record empties the whole result: two good records followed by one without a title give
// 0, not 2. An explicit null for `loaders` is an error although leaving the key out is fine. A
// repeated key is refused only when it is a known one, so "filename" twice gives 0 while "sha1"
// twice still gives 1.
TEST_F(MetadataTest, ReadsAllOrNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // nullopt: no file
        std::size_t count;
    };
    const Case cases[] = {
        {.name = "no file", .content = std::nullopt, .count = 0},
        {.name = "empty file", .content = "", .count = 0},
        {.name = "empty object", .content = "{}", .count = 0},
        {.name = "null literal", .content = "null", .count = 0},
        {.name = "empty array", .content = " \r\n\t[] \n", .count = 0},
        {.name = "two good records", .content = fmt::format("[{},{}]", Good, Good), .count = 2},
        {.name = "one record without title",
         .content = fmt::format(R"([{},{},{{"filename":"b.jar","project_id":"p","loader":"fabric"}}])", Good, Good),
         .count = 0},
        {.name = "loaders null",
         .content = R"([{"filename":"a","project_id":"p","title":"t","loader":"f","loaders":null}])", .count = 0},
        {.name = "required_deps holds a number",
         .content = R"([{"filename":"a","project_id":"p","title":"t","loader":"f","required_deps":[1]}])", .count = 0},
        {.name = "title not a string", .content = R"([{"filename":"a","project_id":"p","title":5,"loader":"f"}])",
         .count = 0},
        {.name = "byte-order mark", .content = fmt::format("\xEF\xBB\xBF[{}]", Good), .count = 0},
        {.name = "trailing content", .content = fmt::format("[{}] x", Good), .count = 0},
        {.name = "torn write", .content = fmt::format("[{}", Good), .count = 0},
        {.name = "ill-formed UTF-8",
         .content = "[{\"filename\":\"a\xff.jar\",\"project_id\":\"p\",\"title\":\"t\",\"loader\":\"f\"}]", .count = 0},
        {.name = "duplicate key",
         .content = R"([{"filename":"a","filename":"b","project_id":"p","title":"t","loader":"f"}])", .count = 0},
        {.name = "unknown key repeated",
         .content = R"([{"filename":"a","sha1":"x","sha1":"y","project_id":"p","title":"t","loader":"f"}])", .count = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous case, and makes "no file" run without a folder as well.
        fs::remove_all(folder);
        if (c.content) write_file(folder / "modrinth_metadata.json", *c.content);
        EXPECT_EQ(read_modrinth_metadata(folder).size(), c.count);
    }
}

// A null author and a left-out icon_url both read as absent, and both are written as null. The
// unknown key "sha1" is read without complaint but is not kept, so rewriting a file drops it. The
// expected text also fixes the key order and the missing newline at the end.
TEST_F(MetadataTest, OptionalFieldsReadAsAbsentAndWriteAsNullAndEmptyArrays) {
    write_file(folder / "modrinth_metadata.json",
               R"([{"filename":"a.jar","project_id":"p","title":"T","author":null,"loader":"forge","sha1":"ff"}])");
    auto records = read_modrinth_metadata(folder);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].author);
    EXPECT_TRUE(records[0].loaders.empty());
    EXPECT_TRUE(records[0].required_deps.empty());
    ASSERT_TRUE(write_modrinth_metadata(folder, records));
    EXPECT_EQ(read_file(folder / "modrinth_metadata.json"), "[\n"
                                                            "  {\n"
                                                            "    \"filename\": \"a.jar\",\n"
                                                            "    \"project_id\": \"p\",\n"
                                                            "    \"title\": \"T\",\n"
                                                            "    \"author\": null,\n"
                                                            "    \"icon_url\": null,\n"
                                                            "    \"loader\": \"forge\",\n"
                                                            "    \"loaders\": [],\n"
                                                            "    \"required_deps\": [],\n"
                                                            "    \"version_id\": null,\n"
                                                            "    \"version_number\": null,\n"
                                                            "    \"date_published\": null\n"
                                                            "  }\n"
                                                            "]");
}

TEST_F(MetadataTest, LayoutMatchesPythonByteForByte) {
    DownloadedMod full = test::record("sodium-fabric-0.5.8.jar", "AANobbMI", "Sodium \"Extra\" — Ünïcödé ΟΔΟΣ 日本",
                                      {"P7dR8mSH", "abc"});
    full.author = "Jelly\\Squid\n\t\r\b\f\x01\x1f\x7f";
    full.icon_url = "https://cdn.example/icon.png?a=1&b=<2>";
    full.loaders = {"fabric", "quilt"};
    full.version_id = "vID";
    full.version_number = "0.5.8+mc1.20.1";
    full.date_published = "2024-01-01T00:00:00.000000Z";
    DownloadedMod bare = test::record("x.jar", "", "");
    bare.loaders.clear();
    // With ensure_ascii=False python leaves the separators U+2028 and U+2029 and the emoji as
    // plain UTF-8, so the writer must not escape them or split the emoji into surrogates.
    bare.title = "\u2028\u2029 emoji 🎮";
    // The sets cover no record, one record with empty lists, one with filled lists, and three
    // records to check the commas between them. `full` appears twice in the last set, so the
    // writer must not merge equal records.
    const std::vector<std::vector<DownloadedMod>> sets = {{}, {bare}, {full}, {full, bare, full}};
    const auto expected = test::python_pretty(sets);
    // Has to be fatal, because the loop below indexes `expected` by the positions in `sets`.
    ASSERT_EQ(expected.size(), sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(write_modrinth_metadata(folder, sets[i]));
        EXPECT_EQ(read_file(folder / "modrinth_metadata.json"), expected[i]);
        EXPECT_EQ(read_modrinth_metadata(folder), sets[i]);
    }
    // Goes from three records down to none, which would show leftover bytes if the old file were
    // overwritten in place without being shortened.
    ASSERT_TRUE(write_modrinth_metadata(folder, {}));
    EXPECT_EQ(read_file(folder / "modrinth_metadata.json"), "[]");
}

// Two missing folder levels are created on the way. The full list of names then proves that the
// write's temporary file is gone after success.
TEST_F(MetadataTest, WriteCreatesFoldersAndLeavesNoTemporaryFiles) {
    fs::path deep = folder / "a" / "b";
    ASSERT_TRUE(write_modrinth_metadata(deep, {test::record("a.jar", "p", "A")}));
    EXPECT_EQ(test::folder_names(deep), std::vector<std::string>{"modrinth_metadata.json"});
}

// The text is an array cut off after its first comma, so it reads as zero records although it
// holds data. The write still succeeds, and the old bytes move on unchanged to the ".bad" file.
TEST_F(MetadataTest, UnreadableFileIsKeptBesideBeforeItIsReplaced) {
    const std::string damaged = fmt::format("[{},", Good);
    write_file(folder / "modrinth_metadata.json", damaged);
    ASSERT_TRUE(write_modrinth_metadata(folder, {test::record("b.jar", "p2", "B")}));
    EXPECT_EQ(read_file(folder / "modrinth_metadata.json.bad"), damaged);
    EXPECT_EQ(read_modrinth_metadata(folder).size(), 1u);

    // A readable file and a blank one are replaced without a copy.
    fs::remove(folder / "modrinth_metadata.json.bad");
    // The file replaced here is the readable one from the write above. Next comes a file of white
    // space only, which doesn't parse either but holds nothing worth keeping.
    ASSERT_TRUE(write_modrinth_metadata(folder, {}));
    write_file(folder / "modrinth_metadata.json", " \n");
    ASSERT_TRUE(write_modrinth_metadata(folder, {}));
    EXPECT_FALSE(fs::exists(folder / "modrinth_metadata.json.bad"));
}

// A write that fails half-way (here: the file-size limit stops the temporary file) must leave
// the file that was there whole, and no temporary file beside it. The limit fails for root too.
TEST_F(MetadataTest, AFailedWriteKeepsTheOldFileWhole) {
    ASSERT_TRUE(write_modrinth_metadata(folder, {test::record("a.jar", "p1", "A")}));
    const std::string before = read_file(folder / "modrinth_metadata.json");
    std::vector<DownloadedMod> many;
    for (int i = 0; i < 50; ++i) many.push_back(test::record(fmt::format("m{}.jar", i), fmt::format("p{}", i), "M"));
    // Declared outside the block so that the checks run after the limit is lifted, since the limit
    // could also stop other file output.
    Status written = ok();
    {
        // The old text would fit within this size with 16 bytes to spare, but fifty records do
        // not, so the write starts and then fails partway.
        test::FileSizeLimit limit(before.size() + 16);
        written = write_modrinth_metadata(folder, many);
    }
    ASSERT_FALSE(written);
    // 27 is the Linux number of EFBIG, the error for a file that grows past the limit.
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(read_file(folder / "modrinth_metadata.json"), before);
    EXPECT_EQ(test::folder_names(folder), std::vector<std::string>{"modrinth_metadata.json"});
}

TEST_F(MetadataTest, WriteFailsWithTheOsTextWhenTheFolderCannotBeMade) {
    write_file(sandbox.root() / "blocker", "file");
    // A regular file stands where a parent folder is needed, so creating the folder fails. Only
    // the "(os error" part is compared, which leaves the exact reason open.
    auto s = write_modrinth_metadata(sandbox.root() / "blocker" / "mods", {});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("(os error"), std::string::npos) << s.error();
}

TEST_F(MetadataTest, SelectedLoader) {
    const fs::path file = sandbox.app_dir() / "selected_loader.txt";
    EXPECT_EQ(read_selected_loader(), "fabric"); // no file
    struct Case {
        const char* content;
        const char* expected;
    };
    // Trimming follows Unicode white space, so the ideographic space, the no-break space and
    // U+2029 around "quilt" all go. Inner spaces and letter case stay as they are. Blank text and
    // text that isn't valid UTF-8 both give "fabric".
    const Case cases[] = {
        {" forge\r\n", "forge"},  {"Forge", "Forge"},          {"   ", "fabric"},
        {"", "fabric"},           {"\u3000quilt\u00a0\u2029", "quilt"}, {"fab\xff", "fabric"},
        {"neo forge", "neo forge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(file, c.content);
        EXPECT_EQ(read_selected_loader(), c.expected);
    }
    // The write has to create the app folder again. It stores the text untouched, spaces included,
    // because trimming happens only when the loader is read.
    fs::remove_all(sandbox.app_dir());
    ASSERT_TRUE(write_selected_loader(" forge "));
    EXPECT_EQ(read_file(file), " forge ");
    EXPECT_EQ(read_selected_loader(), "forge");
    // An empty choice is stored as an empty file, not by deleting it, and reads back as the
    // default.
    ASSERT_TRUE(write_selected_loader(""));
    EXPECT_EQ(read_file(file), "");
    EXPECT_EQ(read_selected_loader(), "fabric");
}

} // namespace
} // namespace tolvex::library
