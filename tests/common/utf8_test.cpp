// The UTF-8 reader's boundaries as a whole-text check and as single characters (where a decoder
// goes wrong: overlong forms, surrogates, values past U+10FFFF, cut sequences), the writer against
// the reader, and the shared lower-casing.
#include "core/common/text_case.hpp"
#include "core/common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvex {
namespace {

TEST(Utf8, ReadsOneCharacterOrNothing) {
    struct Case {
        std::string bytes;
        char32_t code_point;
        std::size_t length; // 0: not a well-formed sequence (the reader answers -1)
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {std::string("\x00", 1), 0, 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},
        {"\xEE\x80\x80", 0xE000, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\x80", 0, 0},             // overlong NUL (modified UTF-8 is not UTF-8)
        {"\xC1\xBF", 0, 0},             // overlong
        {"\xE0\x9F\xBF", 0, 0},         // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 0, 0},     // overlong four-byte form
        {"\xED\xA0\x80", 0, 0},         // a high surrogate
        {"\xED\xBF\xBF", 0, 0},         // a low surrogate
        {"\xF4\x90\x80\x80", 0, 0},     // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\x80", 0, 0},                 // a lone continuation byte
        {"\xFF", 0, 0},
        {"\xE2\x82", 0, 0},             // cut short by the end
        {"\xE2\x28\xA1", 0, 0},         // a continuation byte missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::size_t next = 0;
        const std::int32_t got = common::next_code_point(c.bytes, next);
        if (c.length > 0) {
            EXPECT_EQ(got, static_cast<std::int32_t>(c.code_point));
            EXPECT_EQ(next, c.length);
        } else {
            EXPECT_EQ(got, -1);
        }
        EXPECT_EQ(common::is_valid_utf8(c.bytes), c.length == c.bytes.size());
    }
}

TEST(Utf8, EncodesWhatItDecodes) {
    for (char32_t cp : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xD7FF},
                        char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string out;
        common::append_utf8(out, cp);
        std::size_t next = 0;
        EXPECT_EQ(common::next_code_point(out, next), static_cast<std::int32_t>(cp));
        EXPECT_EQ(next, out.size()) << static_cast<std::uint32_t>(cp);
    }
    EXPECT_TRUE(common::is_valid_utf8(""));
    EXPECT_TRUE(common::is_valid_utf8("plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(common::is_valid_utf8("ok then \xC3"));
}

TEST(UnicodeLower, FullMappingAndBadBytes) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"Play.Example.COM", "play.example.com"},
        {"", ""},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                    // Été
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},      // ΣΑΣ: the last sigma is final
        {"\xC3\x84" "BC", "\xC3\xA4" "bc"},                             // non-ASCII first, then ASCII
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},                             // a bad byte becomes U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(common::unicode_lower(c.text), c.lower) << c.text;
}

} // namespace
} // namespace tolvex
