// The strict reader on untyped documents: every syntax message with its position, the nesting
// limit, the byte-order mark, duplicates, numbers and strings.
#include "core/common/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvex {
namespace {

// Feeds literal texts to json::parse and compares the whole error string, or the kind and value of
// what was read, with the expectation beside it. Some results are checked through
// json::write_compact, so a change in that writer can fail reader tests too; the last test checks
// the writers on values built in code. The tests share no state. An ErrorCase pairs a text with
// its full message, and its name only labels a failure.
struct ErrorCase {
    const char* name;
    std::string text;
    std::string message;
};

TEST(JsonParse, SyntaxErrorsCarryTheirPosition) {
    // Columns count bytes from 1, so the stray x in "{} x" is at column 4. When the text ends
    // early, the column is the number of bytes on the last line, which is 0 for empty text. A
    // duplicate is reported after the white space behind the key, at the byte before the colon: in
    // {"a":null, "a" :1} the colon is byte 16 and the column 15. A newline starts the count again.
    const ErrorCase cases[] = {
        {.name = "empty", .text = "", .message = "EOF while parsing a value at line 1 column 0"},
        {.name = "blank", .text = "  \n ", .message = "EOF while parsing a value at line 2 column 1"},
        {.name = "bom", .text = "\xEF\xBB\xBF{}", .message = "expected value at line 1 column 1"},
        {.name = "trailing", .text = "{} x", .message = "trailing characters at line 1 column 4"},
        {.name = "second value", .text = "1 2", .message = "trailing characters at line 1 column 3"},
        {.name = "duplicate", .text = R"({"a":1,"a":2})", .message = "duplicate field `a` at line 1 column 10"},
        {.name = "duplicate after null", .text = R"({"a":null, "a" :1})",
         .message = "duplicate field `a` at line 1 column 15"},
        {.name = "nested duplicate", .text = R"({"x":[{"k":1,"k":1}]})",
         .message = "duplicate field `k` at line 1 column 16"},
        {.name = "array trailing comma", .text = "[1,]", .message = "trailing comma at line 1 column 4"},
        {.name = "object trailing comma", .text = R"({"a":1,})", .message = "trailing comma at line 1 column 8"},
        {.name = "no colon", .text = R"({"a" 1})", .message = "expected `:` at line 1 column 6"},
        {.name = "key not string", .text = "{1:2}", .message = "key must be a string at line 1 column 2"},
        {.name = "open object", .text = R"({"a":1)", .message = "EOF while parsing an object at line 1 column 6"},
        {.name = "open list", .text = "[1", .message = "EOF while parsing a list at line 1 column 2"},
        {.name = "list separator", .text = "[1 2]", .message = "expected `,` or `]` at line 1 column 4"},
        {.name = "object separator", .text = R"({"a":1 "b":2})",
         .message = "expected `,` or `}` at line 1 column 8"},
        {.name = "open string", .text = "\"abc", .message = "EOF while parsing a string at line 1 column 4"},
        {.name = "bad escape", .text = R"("\x")", .message = "invalid escape at line 1 column 3"},
        {.name = "bad hex", .text = R"("\u12g4")", .message = "invalid escape at line 1 column 6"},
        {.name = "control char", .text = "\"a\x01\"",
         .message = "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {.name = "lone surrogate", .text = R"("\ud83d")",
         .message = "unexpected end of hex escape at line 1 column 8"},
        {.name = "lone trailing surrogate", .text = R"("\ude00")",
         .message = "lone leading surrogate in hex escape at line 1 column 7"},
        {.name = "invalid utf-8", .text = "\"\xff\"", .message = "invalid unicode code point at line 1 column 2"},
        {.name = "leading zero", .text = "01", .message = "invalid number at line 1 column 2"},
        {.name = "bare minus", .text = "-", .message = "EOF while parsing a value at line 1 column 1"},
        {.name = "minus letter", .text = "-a", .message = "invalid number at line 1 column 2"},
        {.name = "dot end", .text = "1.", .message = "EOF while parsing a value at line 1 column 2"},
        {.name = "dot letter", .text = "1.e5", .message = "invalid number at line 1 column 3"},
        {.name = "exponent", .text = "1e+", .message = "EOF while parsing a value at line 1 column 3"},
        {.name = "huge", .text = "1e400", .message = "number out of range at line 1 column 5"},
        {.name = "short ident", .text = "nul", .message = "EOF while parsing a value at line 1 column 3"},
        {.name = "wrong ident", .text = "trux", .message = "expected ident at line 1 column 4"},
        {.name = "word", .text = "hello", .message = "expected value at line 1 column 1"},
        {.name = "later line", .text = "{\n  \"a\": 1,\n  \"b\": ]\n}", .message = "expected value at line 3 column 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = json::parse(c.text);
        ASSERT_FALSE(r) << json::write_compact(*r);
        EXPECT_EQ(r.error(), c.message);
    }
}

// The error comes at the opening bracket that passes the limit, before any closing one is read.
// For lists that is byte 128; each {"a": takes 5 bytes, so the 128th brace of the objects is byte
// 127 * 5 + 1 = 636.
TEST(JsonParse, NestingLimitIs127Levels) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto ok = json::parse(nested(127));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(json::parse(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += R"({"a":)";
    objects += "1" + std::string(128, '}');
    EXPECT_EQ(json::parse(objects).error(), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonParse, WhiteSpaceAroundTheValueIsAccepted) {
    auto r = json::parse(" \t\r\n{\"a\" : [ 1 , 2 ] }\r\n\t ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::write_compact(*r), R"({"a":[1,2]})");
}

TEST(JsonParse, NumbersKeepTheirKinds) {
    // A whole number is unsigned, or signed when negative, and becomes a double once it leaves 64
    // bits: "over" is one above "max", "under" one below "min". A fraction or an exponent makes a
    // double even of a whole value, so 1E2 is 100.0. 1e-400 is too small for a double and becomes
    // 0, whereas 1e400 is refused.
    auto r = json::parse(
        R"({"u":4294967295,"n":-1,"f":1.5,"e":1E2,"z":-0,"min":-9223372036854775808,"max":18446744073709551615,)"
        R"("over":18446744073709551616,"under":-9223372036854775809,"tiny":1e-400})");
    ASSERT_TRUE(r) << r.error();
    const auto& v = *r;
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_EQ(v["u"].get<std::uint64_t>(), 4294967295u);
    // is_number_integer is also true for unsigned values, so the second check is needed to show a
    // signed one.
    EXPECT_TRUE(v["n"].is_number_integer() && !v["n"].is_number_unsigned());
    EXPECT_EQ(v["n"].get<std::int64_t>(), -1);
    EXPECT_TRUE(v["f"].is_number_float());
    EXPECT_TRUE(v["e"].is_number_float());
    EXPECT_EQ(v["e"].get<double>(), 100.0);
    EXPECT_TRUE(v["z"].is_number_float());
    // -0 is read as a double because an integer has no negative zero. The sign needs signbit,
    // since -0.0 == 0.0 holds.
    EXPECT_TRUE(std::signbit(v["z"].get<double>()));
    EXPECT_EQ(v["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(v["max"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(v["over"].is_number_float());
    EXPECT_TRUE(v["under"].is_number_float());
    EXPECT_EQ(v["tiny"].get<double>(), 0.0);
    // Same kinds as nlohmann's own reader, which the rest of the code was written against.
    auto theirs = json::Value::parse(R"({"u":4294967295,"n":-1,"f":1.5,"e":1E2})");
    for (const char* key : {"u", "n", "f", "e"}) {
        SCOPED_TRACE(key);
        // The library's == finds an integer and a double of the same value equal, so the type is
        // compared on its own.
        EXPECT_EQ(v[key].type(), theirs[key].type());
        EXPECT_EQ(v[key], theirs[key]);
    }
}

TEST(JsonParse, StringsAreDecoded) {
    auto r = json::parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "é中😀", "\u0000"])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0], "a\"b\\c/d\b\f\n\r\t");
    EXPECT_EQ((*r)[1], "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ((*r)[2], (*r)[1]);
    EXPECT_EQ((*r)[3].get<std::string>(), std::string(1, '\0'));
    // Overlong and surrogate encodings are not UTF-8.
    for (const char* bad : {"\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE4\xB8\""}) {
        SCOPED_TRACE(bad);
        // The last two texts are F4 90 80 80, which would be U+110000, one past the highest code
        // point, and E4 B8, a three-byte character cut short by the closing quote.
        EXPECT_FALSE(json::parse(bad));
    }
}

TEST(JsonParse, UntypedObjectsKeepKeysInByteOrder) {
    auto r = json::parse(R"({"b":1,"a":2,"B":3,"1.10":4,"1.2":5})");
    ASSERT_TRUE(r) << r.error();
    // Bytes are compared from the left, so "1.10" comes before "1.2" and capitals before small
    // letters; this is not version order.
    EXPECT_EQ(json::write_compact(*r), R"({"1.10":4,"1.2":5,"B":3,"a":2,"b":1})");
}

TEST(JsonWrite, PrettyAndCompact) {
    // Ordered keeps keys as they were inserted, so z stays before a. The empty object and list are
    // made explicitly, as a value built without arguments would be null; the pretty form keeps
    // both on one line.
    json::Ordered v = json::Ordered::object();
    v["z"] = 1;
    v["a"] = json::Ordered::array({true, nullptr, "x"});
    v["e"] = json::Ordered::object();
    v["l"] = json::Ordered::array();
    EXPECT_EQ(json::write_compact(v), R"({"z":1,"a":[true,null,"x"],"e":{},"l":[]})");
    EXPECT_EQ(json::write_pretty(v), "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"e\": {},\n"
                                     "  \"l\": []\n}");
    // Text that is not UTF-8 (a file name, process output) is written with U+FFFD, not thrown on.
    json::Value bad = std::string("a\xff");
    EXPECT_EQ(json::write_compact(bad), "\"a\xEF\xBF\xBD\"");
}

} // namespace
} // namespace tolvex
