/*
 * Pins down three small helpers by feeding them fixed inputs and comparing exact results: SHA-1
 * digests, the portable file name rules, and JSON records. The record tests read JSON into a
 * sample struct through its field description and write it back, so both directions depend on that
 * one description. Error texts are compared whole, so rewording a message breaks a test.
 */
#include "core/common/data_dir.hpp"
#include "core/common/json.hpp"
#include "core/common/names.hpp"
#include "core/common/sha1.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

TEST(Sha1, LowerCaseHexOfKnownInputs) {
    EXPECT_EQ(common::sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(common::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The rules every system shares (name_rules_test.cpp holds Windows' own on top).
TEST(PlainName, Table) {
    // A colon fails after a leading letter, as in "C:" and "c:x", yet "1:2" passes. Exactly one or
    // two dots fail, while "..." and "..a" pass.
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {{"1.20.1", true},  {"", false},     {".", false},       {"..", false},  {"a/b", false},
                 {"a\\b", false},   {"C:", false},   {"c:x", false},     {"...", true},  {"fabric-loader-0.15", true},
                 {"/", false},      {"../x", false}, {"x/..", false},    {"..\\", false}, {"C:\\x", false},
                 {"..a", true},     {"a..", true},   {"1.8.9-OptiFine", true}, {"java-runtime-gamma", true},
                 {"1:2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::is_plain_name(c.name, common::NameRules::Portable), c.plain);
    }
    // The explicit length keeps the NUL inside the view; built from the bare literal, the view
    // would end after "a".
    EXPECT_FALSE(common::is_plain_name(std::string_view("a\0b", 3), common::NameRules::Portable));
}

struct Point {
    std::uint32_t x = 0;
    std::optional<std::string> label;
};
// Field order matters: the array form is matched by position, so [3,"p"] fills x and then label,
// and writing emits x first.
constexpr auto describe(std::type_identity<Point>) {
    return json::record<Point>("Point", json::field("x", &Point::x), json::field("label", &Point::label));
}

TEST(JsonRecord, ObjectAndArrayForms) {
    // 4294967295 is the largest 32-bit unsigned value and must survive unchanged. The unknown key
    // "extra" is ignored, and the absent label stays empty.
    auto a = json::from_value<Point>(json::Value::parse(R"({"x":4294967295,"extra":[1]})"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->x, 4294967295u);
    EXPECT_FALSE(a->label);
    auto b = json::from_value<Point>(json::Value::parse(R"([3,"p"])"));
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*b->label, "p");
    // The member default of 0 doesn't make x optional; only the std::optional field may be absent.
    EXPECT_EQ(json::from_value<Point>(json::Value::parse(R"({})")).error(), "missing field `x`");
    EXPECT_EQ(json::from_value<Point>(json::Value::parse(R"({"x":-1})")).error(),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(json::from_value<Point>(json::Value::parse(R"({"x":"17"})")).error(),
              "invalid type: string \"17\", expected u32");
    EXPECT_EQ(json::write_compact(json::to_json(Point{.x = 1, .label = "a"})), R"({"x":1,"label":"a"})");
}


} // namespace
} // namespace tolvex
