// Record descriptions read from parsed values (command arguments: no position) and straight from
// a document's text (with position), and written back in declaration order.
#include "core/common/json.hpp"
#include "core/common/json_text.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvex {
namespace {

// A nested record with one optional field, so Sample can show an error or a duplicate inside a
// record, and the array form within the array form.
struct Inner {
    std::optional<std::string> name;
};
// The empty type_identity argument carries just the type, so overload resolution finds the
// description without an Inner object. The string given here is the name that messages print, as
// in "expected struct Inner".
constexpr auto describe(std::type_identity<Inner>) {
    return json::record<Inner>("Inner", json::field("name", &Inner::name));
}

// The four plain members must be present in the object form, while the optional ones may be left
// out or null.
struct Sample {
    std::string text;
    std::uint32_t count = 0;
    bool flag = false;
    float ratio = 0;
    std::optional<std::int32_t> delta;
    std::optional<Inner> inner;
    std::optional<std::map<std::string, std::string>> tags;
    std::optional<std::vector<std::uint8_t>> bytes;
};
// The order of this list is behaviour: it decides which missing field is named first, which array
// element fills which member, and the order of the written keys. Adding a field also changes the
// "8 elements" message, the array tests and the written text expected below.
constexpr auto describe(std::type_identity<Sample>) {
    return json::record<Sample>("Sample", json::field("text", &Sample::text), json::field("count", &Sample::count),
                                json::field("flag", &Sample::flag), json::field("ratio", &Sample::ratio),
                                json::field("delta", &Sample::delta), json::field("inner", &Sample::inner),
                                json::field("tags", &Sample::tags), json::field("bytes", &Sample::bytes));
}

// The required fields without braces, so a case can add one more key and fail on that alone. It is
// 45 characters long, so after "{" an added comma sits at column 47; any edit here shifts the
// columns expected below.
const std::string kBase = R"("text":"t","count":1,"flag":true,"ratio":0.05)";

struct Case {
    const char* name;
    std::string text;
    std::string message;  // the message from the parsed value; the text adds its position
    // The column is that of the last character the reader had consumed: for `{"count":-1}` the
    // digit at 11, for a missing field the closing brace. A list given for `tags` is refused
    // before its bracket is consumed, hence 54, the colon, and not 55.
    std::string position;
};

TEST(JsonRecord, SameMessagesFromValuesAndFromText) {
    // A bad value is reported as soon as it is met, ahead of missing fields: `{"count":-1}` also
    // lacks `text`, yet the message is about the integer. Strings are quoted with their escapes,
    // so a line break shows as \n.
    const Case cases[] = {
        {.name = "missing first", .text = "{}", .message = "missing field `text`", .position = "line 1 column 2"},
        {.name = "missing in order", .text = R"({"flag":true,"text":"t"})", .message = "missing field `count`",
         .position = "line 1 column 24"},
        {.name = "count string", .text = R"({"text":"t","count":"17"})",
         .message = "invalid type: string \"17\", expected u32", .position = "line 1 column 24"},
        {.name = "count -1", .text = R"({"count":-1})", .message = "invalid value: integer `-1`, expected u32",
         .position = "line 1 column 11"},
        {.name = "count 4294967296", .text = R"({"count":4294967296})",
         .message = "invalid value: integer `4294967296`, expected u32", .position = "line 1 column 19"},
        {.name = "count 17.5", .text = R"({"count":17.5})",
         .message = "invalid type: floating point `17.5`, expected u32", .position = "line 1 column 13"},
        {.name = "flag number", .text = R"({"flag":1})", .message = "invalid type: integer `1`, expected a boolean",
         .position = "line 1 column 9"},
        {.name = "ratio string", .text = R"({"ratio":"x"})", .message = "invalid type: string \"x\", expected f32",
         .position = "line 1 column 12"},
        {.name = "delta too small", .text = "{" + kBase + R"(,"delta":-2147483649})",
         .message = "invalid value: integer `-2147483649`, expected i32", .position = "line 1 column 66"},
        {.name = "byte too large", .text = "{" + kBase + R"(,"bytes":[1,256]})",
         .message = "invalid value: integer `256`, expected u8", .position = "line 1 column 61"},
        {.name = "inner a string", .text = "{" + kBase + R"(,"inner":"a\nb"})",
         .message = "invalid type: string \"a\\nb\", expected struct Inner", .position = "line 1 column 61"},
        {.name = "inner array too short", .text = "{" + kBase + R"(,"inner":[]})",
         .message = "invalid length 0, expected struct Inner with 1 element", .position = "line 1 column 57"},
        {.name = "tags a list", .text = "{" + kBase + R"(,"tags":[]})",
         .message = "invalid type: sequence, expected a map", .position = "line 1 column 54"},
        {.name = "not a record", .text = "true", .message = "invalid type: boolean `true`, expected struct Sample",
         .position = "line 1 column 4"},
        {.name = "record array too short", .text = R"(["t",1])",
         .message = "invalid length 2, expected struct Sample with 8 elements", .position = "line 1 column 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text is well-formed JSON, so parsing must succeed and the failure can come only
        // from matching the record.
        auto value = json::parse(c.text);
        ASSERT_TRUE(value) << value.error();
        auto from_value = json::from_value<Sample>(*value);
        ASSERT_FALSE(from_value);
        EXPECT_EQ(from_value.error(), c.message);
        auto from_text = json::read_document<Sample>(c.text);
        ASSERT_FALSE(from_text);
        EXPECT_EQ(from_text.error(), c.message + " at " + c.position);
    }
}

TEST(JsonRecord, DuplicatesOfListedKeysFailOthersRepeat) {
    // A null still counts as the key's first appearance. The error falls at the end of the second
    // key, before its value: 46 characters, 9 for `,"delta":`, 4 for null, a comma and the 7 of
    // `"delta"` make 67.
    auto dup = json::read_document<Sample>("{" + kBase + R"(,"delta":null,"delta":1})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "duplicate field `delta` at line 1 column 67");
    auto nested = json::read_document<Sample>("{" + kBase + R"(,"inner":{"name":"a","name":"b"}})");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error(), "duplicate field `name` at line 1 column 73");
    // Unknown keys may repeat, and a map keeps the later value of a repeated key.
    auto ok = json::read_document<Sample>("{" + kBase + R"(,"x":1,"x":[2],"tags":{"k":"a","k":"b"}})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->tags->at("k"), "b");
}

TEST(JsonRecord, ArrayFormAndTooManyValues) {
    // Elements are matched by place, and `[null]` is an Inner in array form whose name is null.
    // 4294967295 and 255 are the largest values their members hold.
    auto r = json::read_document<Sample>(R"(["t",4294967295,false,1.5,-7,[null],{"a":"b"},[0,255]])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->count, 4294967295u);
    EXPECT_EQ(*r->delta, -7);
    EXPECT_FALSE(r->inner->name);
    EXPECT_EQ(r->tags->at("a"), "b");
    EXPECT_EQ(r->bytes->at(1), 255);
    // One value too many gives two different messages. The text reader stops at the ninth value,
    // column 36, without knowing how many follow; the parsed array already knows its length is 9.
    const std::string longer = R"(["t",0,false,1,null,null,null,null,1])";
    EXPECT_EQ(json::read_document<Sample>(longer).error(), "trailing characters at line 1 column 36");
    EXPECT_EQ(json::from_value<Sample>(*json::parse(longer)).error(),
              "invalid length 9, expected fewer elements in array");
}

// The writer that copies strings in runs gives the library writer's text byte for byte: escapes,
// control characters, text beyond ASCII, bad bytes (replaced), numbers and nesting.
TEST(JsonText, AppendCompactWritesWhatWriteCompactWrites) {
    // The string with a nul needs its length of 13 spelled out, as construction from a plain
    // literal would stop at the nul.
    const std::string strings[] = {"",
                                   "plain",
                                   "quote \" and backslash \\",
                                   std::string("nul \0 and \x01\x1f\x7f", 13),
                                   "\b\f\n\r\t",
                                   "\xC3\xA4rger \xF0\x9F\x98\x80",
                                   "bad \xFF byte",
                                   "data:image/png;base64,AAAA"};
    for (const auto& text : strings) {
        SCOPED_TRACE(text);
        const json::Ordered value = text;
        // Starting from "x" shows that the text is appended and what was there is kept.
        std::string out = "x";
        json::append_string(out, text);
        EXPECT_EQ(out, "x" + json::write_compact(value));
        // The size counts the surrounding quotes and the escapes, not just the characters of the
        // text.
        EXPECT_EQ(json::string_size(text), json::write_compact(value).size());
    }
    // Plain text is looked at eight bytes at a time: each byte that needs a look is found at every
    // place in and around a word, beside the nearest plain bytes (0x1f/0x20, 0x7f/0x80).
    for (const char odd : {'"', '\\', '\0', '\x1f', '\x7f', '\x80', '\xFF', '\n'}) {
        // Nineteen bytes are two whole words and a tail of three, so the odd byte visits both
        // words and the tail.
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, ' ');
            // The offsets 1 and 5 wrap round modulo 19, so neither neighbour lands on `at`: for 18
            // they go to 0 and 4.
            text[(at + 1) % 19] = '!'; // 0x21, beside the quote
            text[(at + 5) % 19] = ']'; // 0x5D, beside the backslash
            text[at] = odd;
            SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(odd)) << " at " << at);
            std::string out;
            json::append_string(out, text);
            EXPECT_EQ(out, json::write_compact(json::Ordered(text)));
            EXPECT_EQ(json::string_size(text), out.size());
        }
    }
    // The keys are not in alphabetical order, one needs an escape itself, and the number is the
    // largest 64-bit unsigned value, which a signed path would spoil.
    json::Ordered nested = json::Ordered::object();
    nested["b"] = json::Ordered::array({1, -2, 2.5, true, nullptr, "s\n"});
    nested["a\t"] = json::Ordered::object();
    nested["n"] = 18446744073709551615ull;
    std::string out;
    json::append_compact(out, nested);
    EXPECT_EQ(out, json::write_compact(nested));
}

TEST(JsonRecord, WrittenInDeclarationOrderWithShortestFloats) {
    // `tags` and `bytes` stay unset and are written as null, not left out. Widened to double,
    // 0.05f is about 0.0500000007, so the expected 0.05 needs the shortest digits that identify
    // the float.
    Sample s{.text = "t", .count = 3, .flag = true, .ratio = 0.05f, .delta = std::nullopt, .inner = Inner{"n"}};
    EXPECT_EQ(json::write_compact(json::to_json(s)),
              R"({"text":"t","count":3,"flag":true,"ratio":0.05,"delta":null,"inner":{"name":"n"},"tags":null,"bytes":null})");
    s.ratio = 2.0f;
    // The comma in the search text ends the number, so 2.0 must be written with exactly one
    // decimal.
    EXPECT_NE(json::write_compact(json::to_json(s)).find(R"("ratio":2.0,)"), std::string::npos);
    // What is written reads back the same.
    auto back = json::read_document<Sample>(json::write_pretty(json::to_json(s)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->ratio, 2.0f);
    EXPECT_EQ(back->inner->name, "n");
}

} // namespace
} // namespace tolvex
