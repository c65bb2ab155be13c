// Version JSON and library records: the reading rules with their messages and positions, the
// array form, and every real version document of the sample data.
#include "core/versions/version_json.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tolvex::versions {
namespace {

// A minimal valid document; `extra` is inserted before the closing brace.
std::string doc(const std::string& extra = "") {
    // Without `extra` this text is one line of 132 characters, and `extra` begins at column 132,
    // where the closing brace stood. It must bring its own leading comma. The columns expected by
    // the cases built on this helper count from there, so adding or dropping a single character
    // here shifts them: `doc() + " x"` fails at column 134 because the `x` is the 134th character.
    return R"({"id":"x","mainClass":"M","downloads":{"client":{"url":"u","sha1":"s"}},"libraries":[],)"
           R"("assetIndex":{"id":"a","url":"u","sha1":"s"})" +
           extra + "}";
}
// The text goes between the brackets of `libraries` as it is, so it may hold one record or several
// separated by commas. Its first character is at column 86. `{"url":"u"}` is 11 characters long,
// so its closing brace is at column 96, the place expected for the missing `name`.
std::string with_library(const std::string& library) {
    return R"({"id":"x","mainClass":"M","downloads":{"client":{"url":"u","sha1":"s"}},"libraries":[)" + library +
           R"(],"assetIndex":{"id":"a","url":"u","sha1":"s"}})";
}

// `text` and `message` are compared byte for byte with what the reader takes and returns. `text`
// owns its string because many cases put it together at run time from the helpers above; `name` is
// a literal and serves as the trace label.
struct FailCase {
    const char* name;
    std::string text;
    std::string message;
};

// The message is compared whole, so both its wording and its position are fixed. A missing field
// is reported at the closing brace of the record that lacks it. A scalar of the wrong kind is
// reported at its last character, as with `"17"` in columns 163 to 166. A list or object of the
// wrong kind is reported one column before its opening bracket: `natives` as `[]` opens at column
// 108 and the message says 107.
TEST(VersionJson, FailuresNameTheProblemAndThePlace) {
    // Some inputs have several faults and so also fix which one is named. `{}` lacks all the
    // required fields and the message names `id`; `{"id":"x"}` goes on to `mainClass`. In the
    // array forms a record must have a value at each position, with null for an optional one, so
    // seven values are too short for the eight of the document and a ninth counts as trailing
    // characters.
    const FailCase cases[] = {
        {.name = "empty", .text = "", .message = "EOF while parsing a value at line 1 column 0"},
        {.name = "bom", .text = "\xEF\xBB\xBF" + doc(), .message = "expected value at line 1 column 1"},
        {.name = "trailing", .text = doc() + " x", .message = "trailing characters at line 1 column 134"},
        {.name = "no id and no mainClass", .text = "{}", .message = "missing field `id` at line 1 column 2"},
        {.name = "no mainClass", .text = R"({"id":"x"})", .message = "missing field `mainClass` at line 1 column 10"},
        {.name = "MainClass in another case", .text = R"({"id":"x","MainClass":"M"})",
         .message = "missing field `mainClass` at line 1 column 26"},
        {.name = "downloads without client",
         .text = R"({"id":"x","mainClass":"M","downloads":{"server":{"url":"u","sha1":"s"}}})",
         .message = "missing field `client` at line 1 column 71"},
        {.name = "client without sha1", .text = R"({"id":"x","mainClass":"M","downloads":{"client":{"url":"u"}}})",
         .message = "missing field `sha1` at line 1 column 59"},
        {.name = "downloads is a string", .text = R"({"id":"x","mainClass":"M","downloads":"d"})",
         .message = "invalid type: string \"d\", expected struct VersionDownloads at line 1 column 41"},
        {.name = "id is a number", .text = R"({"id":17})",
         .message = "invalid type: integer `17`, expected a string at line 1 column 8"},
        {.name = "libraries null",
         .text = R"({"id":"x","mainClass":"M","downloads":{"client":{"url":"u","sha1":"s"}},"libraries":null})",
         .message = "invalid type: null, expected a sequence at line 1 column 88"},
        {.name = "arguments twice after null", .text = doc(R"(,"arguments":null,"arguments":{})"),
         .message = "duplicate field `arguments` at line 1 column 160"},
        {.name = "arguments is a list", .text = doc(R"(,"arguments":[1])"),
         .message = "invalid type: integer `1`, expected a sequence at line 1 column 146"},
        {.name = "game is an object", .text = doc(R"(,"arguments":{"game":{}})"),
         .message = "invalid type: map, expected a sequence at line 1 column 152"},
        {.name = "javaVersion without majorVersion", .text = doc(R"(,"javaVersion":{"component":"c"})"),
         .message = "missing field `majorVersion` at line 1 column 163"},
        {.name = "majorVersion string", .text = doc(R"(,"javaVersion":{"majorVersion":"17"})"),
         .message = "invalid type: string \"17\", expected u32 at line 1 column 166"},
        {.name = "majorVersion fraction", .text = doc(R"(,"javaVersion":{"majorVersion":17.5})"),
         .message = "invalid type: floating point `17.5`, expected u32 at line 1 column 166"},
        {.name = "majorVersion exponent", .text = doc(R"(,"javaVersion":{"majorVersion":1e1})"),
         .message = "invalid type: floating point `10.0`, expected u32 at line 1 column 165"},
        {.name = "majorVersion negative", .text = doc(R"(,"javaVersion":{"majorVersion":-1})"),
         .message = "invalid value: integer `-1`, expected u32 at line 1 column 164"},
        {.name = "majorVersion too large", .text = doc(R"(,"javaVersion":{"majorVersion":4294967296})"),
         .message = "invalid value: integer `4294967296`, expected u32 at line 1 column 172"},
        {.name = "library without name", .text = with_library(R"({"url":"u"})"),
         .message = "missing field `name` at line 1 column 96"},
        {.name = "Name in another case", .text = with_library(R"({"Name":"a:b:c"})"),
         .message = "missing field `name` at line 1 column 101"},
        {.name = "artifact without url",
         .text = with_library(R"({"name":"a:b:c","downloads":{"artifact":{"path":"p","sha1":"s","size":1}}})"),
         .message = "missing field `url` at line 1 column 157"},
        {.name = "downloads of a library is a string", .text = with_library(R"({"name":"n","downloads":"x"})"),
         .message = "invalid type: string \"x\", expected struct LibraryDownloads at line 1 column 112"},
        {.name = "rule array too short", .text = with_library(R"({"name":"n","rules":[["allow"]]})"),
         .message = "invalid length 1, expected struct Rule with 2 elements at line 1 column 115"},
        {.name = "rule without action", .text = with_library(R"({"name":"n","rules":[{"os":{"name":"osx"}}]})"),
         .message = "missing field `action` at line 1 column 127"},
        {.name = "os name a number", .text = with_library(R"({"name":"n","rules":[{"action":"allow","os":{"name":1}}]})"),
         .message = "invalid type: integer `1`, expected a string at line 1 column 138"},
        {.name = "natives value a number", .text = with_library(R"({"name":"n","natives":{"windows":1}})"),
         .message = "invalid type: integer `1`, expected a string at line 1 column 119"},
        {.name = "natives a list", .text = with_library(R"({"name":"n","natives":[]})"),
         .message = "invalid type: sequence, expected a map at line 1 column 107"},
        {.name = "exclude element null", .text = with_library(R"({"name":"n","extract":{"exclude":[null]}})"),
         .message = "invalid type: null, expected a string at line 1 column 123"},
        {.name = "name twice", .text = with_library(R"({"name":"n","name":"m"})"),
         .message = "duplicate field `name` at line 1 column 103"},
        {.name = "array form too short", .text = R"(["x","M",{"client":["u","s"]},[],["a","u","s"],null,null])",
         .message = "invalid length 7, expected struct VersionJson with 8 elements at line 1 column 57"},
        {.name = "array form too long", .text = R"(["x","M",{"client":["u","s"]},[],["a","u","s"],null,null,null,1])",
         .message = "trailing characters at line 1 column 63"},
        // The array forms hold a record's own fields only: a size has no place in them.
        {.name = "client array with a size", .text = R"(["x","M",{"client":["u","s",1]},[],["a","u","s"],null,null,null])",
         .message = "trailing characters at line 1 column 29"},
        {.name = "client array too short", .text = R"(["x","M",{"client":["u"]},[],["a","u","s"],null,null,null])",
         .message = "invalid length 1, expected struct FileDownload with 2 elements at line 1 column 24"},
        {.name = "asset index array too short", .text = R"(["x","M",{"client":["u","s"]},[],["a","u"],null,null,null])",
         .message = "invalid length 2, expected struct AssetIndexInfo with 3 elements at line 1 column 42"},
        {.name = "artifact array too short",
         .text = with_library(R"({"name":"n","downloads":{"artifact":["p","u"]}})"),
         .message = "invalid length 2, expected struct LibraryArtifact with 3 elements at line 1 column 130"},
        {.name = "syntax inside a size", .text = with_library(R"({"name":"n","downloads":{"artifact":{"path":"p","url":"u","sha1":"s","size":[1,}}}})"),
         .message = "expected value at line 1 column 165"},
        {.name = "os array form too short", .text = with_library(R"({"name":"n","rules":[["allow",[]]]})"),
         .message = "invalid length 0, expected struct OsRule with 1 element at line 1 column 117"},
        {.name = "syntax inside a skipped key", .text = doc(R"(,"logging":{"client":[1,}})"),
         .message = "expected value at line 1 column 156"},
        {.name = "open document", .text = R"({"id":"x",)", .message = "EOF while parsing a value at line 1 column 10"},
    };
    // The cases share no state, so one can be added or moved freely. A failing ASSERT leaves the
    // whole test, though, and the cases after it are then not run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = deserialize_version_json(c.text);
        // This has to be an ASSERT: the next line reads the error, which a result that succeeded
        // does not have.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
}

// Three states have to stay apart: a key that is absent, a key whose value is empty, and a key
// with content. Null falls together with absent. Code that reads the record relies on the optional
// being empty or set, not on a default value.
TEST(VersionJson, OptionalFieldsKeepAbsentApartFromEmpty) {
    auto none = deserialize_version_json(doc());
    // The streamed `error()` is evaluated just when the assertion fails, so it is not called on a
    // result that holds a value. The ASSERT also guards the member accesses that follow.
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->arguments);
    EXPECT_FALSE(none->minecraftArguments);
    EXPECT_FALSE(none->javaVersion);
    EXPECT_EQ(none->downloads.client.url, "u");
    EXPECT_EQ(none->assetIndex.id, "a");

    // `arguments` and `minecraftArguments` stand side by side here: the reader accepts both in one
    // document and fills both, without preferring one.
    auto both = deserialize_version_json(doc(R"(,"arguments":{},"minecraftArguments":"--a b","javaVersion":{"majorVersion":21})"));
    ASSERT_TRUE(both) << both.error();
    ASSERT_TRUE(both->arguments);
    // `{}` gives a set `arguments` whose lists are unset. An empty list is different again:
    // `"game":[]` further down gives a set list of size 0.
    EXPECT_FALSE(both->arguments->game);
    EXPECT_FALSE(both->arguments->jvm);
    EXPECT_EQ(*both->minecraftArguments, "--a b");
    EXPECT_EQ(both->javaVersion->majorVersion, 21u);
    EXPECT_FALSE(both->javaVersion->component);

    // Null reads like an absent key, but the key still counts as seen. That is why the failure
    // table expects `"arguments":null,"arguments":{}` to be refused as a duplicate.
    auto null_arguments = deserialize_version_json(doc(R"(,"arguments":null)"));
    ASSERT_TRUE(null_arguments) << null_arguments.error();
    EXPECT_FALSE(null_arguments->arguments);

    // Elements of game and jvm are kept whatever their kind; a repeated key inside one is not a
    // listed key of any record, and the later value stands.
    auto kept = deserialize_version_json(
        doc(R"(,"arguments":{"game":[],"jvm":[1,null,{"value":"v"},{"rules":[],"value":["a"],"value":"b"},"-X"]})"));
    ASSERT_TRUE(kept) << kept.error();
    // The first operand keeps the dereference from running on an unset list, since an EXPECT does
    // not stop the test.
    EXPECT_TRUE(kept->arguments->game && kept->arguments->game->empty());
    // This is a reference into `kept`, so it is valid as long as that result lives, which is to
    // the end of the test.
    const auto& jvm = *kept->arguments->jvm;
    // The count includes the null element, which is kept as a value. Null inside these lists
    // therefore does not mean absent, as it does for a field. The ASSERT also keeps the indexing
    // below within bounds.
    ASSERT_EQ(jvm.size(), 5u);
    EXPECT_EQ(jvm[0], 1);
    EXPECT_TRUE(jvm[1].is_null());
    EXPECT_EQ(jvm[2]["value"], "v");
    // The element gave `value` twice, first as `["a"]` and then as `"b"`. A repeated key of a
    // record, such as `name` in a library, is an error instead.
    EXPECT_EQ(jvm[3]["value"], "b");
    EXPECT_EQ(jvm[4], "-X");
}

// These are the two ends of the 32-bit unsigned range. The failure table holds the nearest
// integers outside it, -1 and 4294967296, so together they fix the limits on both sides.
TEST(VersionJson, MajorVersionRange) {
    // `std::pair` deduces `const char*` from either literal although their lengths differ, so both
    // elements have one type, as the braced list needs. The `u` suffixes do the same for the
    // second member.
    for (auto [text, value] : {std::pair{"0", 0u}, std::pair{"4294967295", 4294967295u}}) {
        SCOPED_TRACE(text);
        // In a format string `{{` and `}}` stand for single braces; the lone `{}` takes the
        // number. It is put in without quotes, since a quoted number is refused.
        auto r = deserialize_version_json(doc(fmt::format(R"(,"javaVersion":{{"majorVersion":{},"component":"c"}})", text)));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->javaVersion->majorVersion, value);
        EXPECT_EQ(*r->javaVersion->component, "c");
    }
}

// The four libraries go from bare to full: a name alone, fields that are null or repeated, fields
// that are empty, and one with rules, exclusions and downloads. The asserts follow that order by
// index, so a library inserted in the middle moves the ones after it.
TEST(VersionJson, LibraryFieldsAsTheDocumentGivesThem) {
    auto r = deserialize_version_json(with_library(
        R"({"name":"only"},)"
        R"({"name":"n","rules":null,"natives":{"windows":"a","windows":"b"},"extract":{"exclude":null}},)"
        R"({"name":"n","rules":[],"extract":{}},)"
        R"({"name":"n","rules":[{"action":"allow","features":{"x":true}},{"action":"disallow","os":null},)"
        R"(   {"action":"allow","os":{}},["allow",null],{"action":"Allow","os":{"name":"windows","arch":"x86"}}],)"
        R"( "extract":{"exclude":[]},)"
        R"( "downloads":{"artifact":{"path":"p","sha1":"s","size":5,"url":"u"},)"
        R"(   "classifiers":{"natives-windows":{"path":"p1","url":"u1","sha1":"s1"},"natives-windows":{"path":"p2","url":"u2","sha1":"s2"}}}})"));
    ASSERT_TRUE(r) << r.error();
    const auto& libs = r->libraries;
    ASSERT_EQ(libs.size(), 4u);
    EXPECT_EQ(libs[0].name, "only");
    EXPECT_FALSE(libs[0].url || libs[0].downloads || libs[0].rules || libs[0].natives || libs[0].extract);
    EXPECT_FALSE(libs[1].rules);
    // `natives` is a map with free keys, so a repeated key is no error and the later value
    // replaces the earlier one: `a`, then `b`, leaves `b`. The same holds for `classifiers`, where
    // `p2` wins over `p1`.
    EXPECT_EQ(libs[1].natives->at("windows"), "b");
    EXPECT_FALSE(libs[1].extract->exclude);
    // An empty list must not be read as an absent one. In rule selection a library without rules
    // applies, while a library with an empty list of rules does not, so merging the two would
    // change which libraries are chosen.
    ASSERT_TRUE(libs[2].rules);
    EXPECT_TRUE(libs[2].rules->empty());
    EXPECT_FALSE(libs[2].extract->exclude);
    const auto& rules = *libs[3].rules;
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].action, "allow");
    // The first rule has a `features` object, which `Rule` has no field for. It is skipped and the
    // rule reads like a plain allow.
    EXPECT_FALSE(rules[0].os);
    EXPECT_FALSE(rules[1].os);
    // `"os":{}` gives a set condition that names nothing, while `"os":null` in the rule before
    // gives no condition at all.
    ASSERT_TRUE(rules[2].os);
    EXPECT_FALSE(rules[2].os->name);
    // This rule was written as the array `["allow",null]` among rules written as objects. The form
    // is settled record by record, so one list can mix them.
    EXPECT_EQ(rules[3].action, "allow");
    EXPECT_FALSE(rules[3].os);
    // The reader keeps the action as written and does not check it against known words. What an
    // unknown action means is left to rule selection, which compares it exactly.
    EXPECT_EQ(rules[4].action, "Allow");
    EXPECT_EQ(*rules[4].os->name, "windows");
    EXPECT_TRUE(libs[3].extract->exclude->empty());
    EXPECT_EQ(libs[3].downloads->artifact->path, "p");
    EXPECT_EQ(libs[3].downloads->artifact->url, "u");
    EXPECT_EQ(libs[3].downloads->artifact->sha1, "s");
    EXPECT_EQ(libs[3].downloads->classifiers->at("natives-windows").path, "p2");
}

// The order of the values is the order of the fields: id, mainClass, downloads, libraries,
// assetIndex, arguments, minecraftArguments, javaVersion. A field moved in a record would
// therefore change what its array form means. The nested records use the same scheme: `[8,null]`
// is majorVersion, then component, and `["p","u","s"]` is path, url, sha1.
TEST(VersionJson, ArrayFormReadsByPosition) {
    auto r = deserialize_version_json(
        R"(["x","M",{"client":["u","s"]},[["a:b:c",null,[null,{"k":["p","u","s"]}],[["allow",null]],null,null]],["a","u","s"],null,"--x",[8,null]])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, "x");
    EXPECT_EQ(r->downloads.client.sha1, "s");
    ASSERT_EQ(r->libraries.size(), 1u);
    EXPECT_EQ(r->libraries[0].rules->at(0).action, "allow");
    EXPECT_EQ(r->libraries[0].downloads->classifiers->at("k").sha1, "s");
    // An artifact array has three values and none of them is a size, so a file read this way has
    // no known size.
    EXPECT_FALSE(r->libraries[0].downloads->classifiers->at("k").size);
    EXPECT_EQ(r->assetIndex.sha1, "s");
    EXPECT_FALSE(r->arguments);
    EXPECT_EQ(*r->minecraftArguments, "--x");
    EXPECT_EQ(r->javaVersion->majorVersion, 8u);
}

// A file's size is read beyond the document's own fields, to bound its download: whatever it
// holds, it never fails the document, and only a whole number bounds anything.
TEST(VersionJson, SizesAreReadLeniently) {
    // `size` is raw JSON text pasted into the document, so the string case carries its own quotes.
    // `want` is unset where the value cannot serve as a size.
    struct Case {
        const char* name;
        const char* size;
        std::optional<std::uint64_t> want;
    };
    // What counts is the value, not how it is written: `453.0` and `4.53e2` both give 453, whereas
    // `majorVersion` refuses `1e1`. The largest case has to be read as an integer, because a
    // double cannot hold 18446744073709551615 and would round it up to 2^64, just out of range.
    // Zero is a size of its own, not an absent one.
    const Case cases[] = {
        {.name = "integer", .size = "453", .want = 453},
        {.name = "whole number with a fraction", .size = "453.0", .want = 453},
        {.name = "exponent", .size = "4.53e2", .want = 453},
        {.name = "largest", .size = "18446744073709551615", .want = 18446744073709551615ull},
        {.name = "zero", .size = "0", .want = 0},
        {.name = "fraction", .size = "453.5", .want = std::nullopt},
        {.name = "negative", .size = "-1", .want = std::nullopt},
        {.name = "too large", .size = "1e20", .want = std::nullopt},
        {.name = "string", .size = R"("453")", .want = std::nullopt},
        {.name = "null", .size = "null", .want = std::nullopt},
        {.name = "object", .size = R"({"a":[1]})", .want = std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fmt::format(R"({{"url":"u","sha1":"s","size":{}}})", c.size);
        // This text serves for the artifact and for the classifier, since both are the same record
        // and need a `path`. The client file has none.
        const std::string artifact = fmt::format(R"({{"path":"p","url":"u","sha1":"s","size":{}}})", c.size);
        // The same size text goes to four places: the client file, a library's artifact, a
        // classifier and the asset index. The arguments must keep the order of the placeholders,
        // with `artifact` passed twice.
        auto r = deserialize_version_json(
            fmt::format(R"({{"id":"x","mainClass":"M","downloads":{{"client":{}}},"libraries":[)"
                        R"({{"name":"n","downloads":{{"artifact":{},"classifiers":{{"k":{}}}}}}}],)"
                        R"("assetIndex":{{"id":"a","url":"u","sha1":"s","size":{}}}}})",
                        file, artifact, artifact, c.size));
        // The document has to read in all cases, including those with an unusable size. That holds
        // for well-formed values; a syntax error inside a size still fails, as the failure table
        // shows with `[1,}`.
        ASSERT_TRUE(r) << r.error();
        // Comparing two optionals covers both halves: an unset `want` matches just an unset size,
        // and a size of 0 would not pass for it.
        EXPECT_EQ(r->downloads.client.size, c.want);
        EXPECT_EQ(r->assetIndex.size, c.want);
        EXPECT_EQ(r->libraries[0].downloads->artifact->size, c.want);
        EXPECT_EQ(r->libraries[0].downloads->classifiers->at("k").size, c.want);
    }
    // Skipped like a key the record does not list, a size given twice does not fail; the later
    // value stands.
    auto twice = deserialize_version_json(with_library(
        R"({"name":"n","downloads":{"artifact":{"path":"p","size":1,"url":"u","sha1":"s","size":2}}})"));
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(twice->libraries[0].downloads->artifact->size, 2u);
}

TEST(VersionJson, NestingLimitCountsTheFieldsThatAreRead) {
    // The document is level 1, `arguments` 2, `game` 3: 124 more arrays inside reach 127.
    auto game = [](int depth) {
        // `depth` counts the arrays inside `game`, not the level reached. The bracket that opens
        // `game` is at column 153, so the nth inner bracket is at column 153 + n.
        return doc(R"(,"arguments":{"game":[)" + std::string(depth, '[') + std::string(depth, ']') + "]}");
    };
    auto ok = deserialize_version_json(game(124));
    ASSERT_TRUE(ok) << ok.error();
    // One array more makes 3 + 125 = 128 levels, which is over the limit. The error is placed at
    // the bracket that goes too far: column 153 + 125 = 278.
    auto deep = deserialize_version_json(game(125));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 278");
    // A skipped key is only checked for being well-formed, at any depth. (`logging` is read now, so
    // the nesting limit holds for it as for every field read.)
    auto skipped = deserialize_version_json(doc(R"(,"assets":)" + std::string(1000, '[') + std::string(1000, ']')));
    EXPECT_TRUE(skipped) << skipped.error();
}

// The file is opened in binary mode so that the text reaches the reader byte for byte, without
// line ends being converted. A file that cannot be opened gives an empty string and no error, so
// the caller has to check for that.
std::string read_sample(const std::string& relative) {
    std::ifstream in(test::sample_data_dir() / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(VersionJson, EveryRealVersionDocumentReads) {
    // Expected values taken from the files with python3's json module.
    struct Expect {
        const char* file;
        const char* id;
        std::size_t libraries;
        std::size_t with_natives;
        // This cannot be worked out from the two counts before it. In 1.5.2 the 13 libraries split
        // into 4 with natives and 9 with an artifact, but in 1.12.2 the counts 5 and 37 add up to
        // more than its 39 libraries, so some have both.
        std::size_t with_artifact;
        std::size_t with_rules;
        int game;  // -1: no `arguments.game`
        int jvm;
        bool minecraft_arguments;
        std::uint32_t java;  // 0: no `javaVersion`
        const char* component;
        const char* asset_index;
        // Null covers two cases: no library has natives, as in 1.20.1, or the first one that has
        // them lists no `windows` key, as in 1.16.5.
        const char* first_natives_windows;  // natives["windows"] of the first library with natives
    } expected[] = {
        {"1.5.2.json", "1.5.2", 13, 4, 9, 6, -1, -1, true, 8, "jre-legacy", "pre-1.6", "natives-windows"},
        {"1.6.4.json", "1.6.4", 21, 3, 18, 6, -1, -1, true, 0, "", "legacy", "natives-windows"},
        {"1.7.10.json", "1.7.10", 33, 4, 29, 2, -1, -1, true, 8, "jre-legacy", "1.7.10", "natives-windows"},
        {"1.12.2.json", "1.12.2", 39, 5, 37, 8, -1, -1, true, 8, "jre-legacy", "1.12", "natives-windows"},
        {"1.13.json", "1.13", 45, 8, 45, 2, 20, 9, false, 8, "jre-legacy", "1.13", "natives-windows"},
        {"1.16.5.json", "1.16.5", 57, 16, 57, 30, 20, 9, false, 8, "jre-legacy", "1.16", nullptr},
        {"1.17.1.json", "1.17.1", 60, 16, 60, 30, 20, 9, false, 16, "java-runtime-alpha", "1.17", nullptr},
        {"1.20.1.json", "1.20.1", 88, 0, 88, 45, 28, 11, false, 17, "java-runtime-gamma", "5", nullptr},
        {"1.21.1.json", "1.21.1", 97, 0, 97, 51, 28, 11, false, 21, "java-runtime-delta", "17", nullptr},
        {"1.21.11.json", "1.21.11", 107, 0, 107, 57, 26, 11, false, 21, "java-runtime-delta", "29", nullptr},
        {"26.1.2.json", "26.1.2", 107, 0, 107, 57, 26, 13, false, 25, "java-runtime-epsilon", "30", nullptr},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        std::string text = read_sample(std::string("mojang/versions/") + e.file);
        // This catches a sample that could not be opened, which would otherwise show up as a
        // confusing parse error about an early end of input.
        ASSERT_FALSE(text.empty());
        auto r = deserialize_version_json(text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->id, e.id);
        EXPECT_FALSE(r->mainClass.empty());
        EXPECT_FALSE(r->downloads.client.url.empty());
        // A SHA-1 written in hexadecimal has 40 digits. The reader itself does not insist on that,
        // as the short documents above pass with `"s"`; the check shows that the right field was
        // read.
        EXPECT_EQ(r->downloads.client.sha1.size(), 40u);
        EXPECT_EQ(r->assetIndex.id, e.asset_index);
        const auto& libs = r->libraries;
        EXPECT_EQ(libs.size(), e.libraries);
        EXPECT_EQ(std::ranges::count_if(libs, [](const Library& l) { return l.natives.has_value(); }), e.with_natives);
        EXPECT_EQ(std::ranges::count_if(libs, [](const Library& l) { return l.downloads && l.downloads->artifact; }),
                  e.with_artifact);
        EXPECT_EQ(std::ranges::count_if(libs, [](const Library& l) { return l.rules.has_value(); }), e.with_rules);
        // An absent list becomes -1 so that it cannot be mistaken for an empty one, which gives 0.
        auto size_of = [](const std::optional<std::vector<json::Value>>& list) {
            return list ? static_cast<int>(list->size()) : -1;
        };
        // A document without `arguments` also gives -1, so the older versions in the table need no
        // marker of their own.
        EXPECT_EQ(r->arguments ? size_of(r->arguments->game) : -1, e.game);
        EXPECT_EQ(r->arguments ? size_of(r->arguments->jvm) : -1, e.jvm);
        EXPECT_EQ(r->minecraftArguments.has_value(), e.minecraft_arguments);
        EXPECT_EQ(r->javaVersion ? r->javaVersion->majorVersion : 0u, e.java);
        // `value_or` yields a `std::string`, which makes the whole conditional one, so the
        // comparison is by content and not by pointer. A missing `javaVersion` and a missing
        // component both come out as the empty string.
        EXPECT_EQ(r->javaVersion ? r->javaVersion->component.value_or("") : "", e.component);
        auto first = std::ranges::find_if(libs, [](const Library& l) { return l.natives.has_value(); });
        // With an expected name, a library with natives must exist, and the ASSERT guards the
        // dereference of `first`. Without one, the `windows` key is checked to be absent if such a
        // library was found, and nothing is left to check if none was.
        if (e.first_natives_windows) {
            ASSERT_NE(first, libs.end());
            EXPECT_EQ(first->natives->at("windows"), e.first_natives_windows);
        } else if (first != libs.end()) {
            EXPECT_FALSE(first->natives->contains("windows"));
        }
    }
}

} // namespace
} // namespace tolvex::versions
