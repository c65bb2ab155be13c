// UTF-8 reading, case mapping and the text <-> path pair, which have one implementation per
// platform; the same cases run against the Linux and the Windows build.
#include "core/common/sha1.hpp"
#include "core/common/utf8.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"
#include "platform/text_case.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using test::SandboxTest;

TEST(Utf8, CodePointsAndIllFormedSubparts) {
    struct Case {
        std::string bytes;
        std::vector<std::int32_t> points; // -1 for each ill-formed subpart
    };
    const Case cases[] = {
        {"a", {'a'}},
        {"\xC3\xB6", {0xF6}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        // Overlong forms, surrogates and values past U+10FFFF: one subpart per byte the lead byte
        // cannot start.
        {"\xC0\xAF", {-1, -1}},
        {"\xE0\x80\xAF", {-1, -1, -1}},
        {"\xED\xA0\x80", {-1, -1, -1}},
        {"\xF4\x90\x80\x80", {-1, -1, -1, -1}},
        // A cut sequence is one subpart, and the next character is read whole.
        {"\xF0\x9F\x98" "a", {-1, 'a'}},
        {"\xE2\x82", {-1}},
        {"\x80" "b", {-1, 'b'}},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> got;
        for (std::size_t i = 0; i < c.bytes.size();) got.push_back(common::next_code_point(c.bytes, i));
        EXPECT_EQ(got, c.points) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, LossyTextAndWhiteSpace) {
    EXPECT_EQ(common::utf8_lossy("J\xC3\xB6rg"), "J\xC3\xB6rg");
    EXPECT_EQ(common::utf8_lossy("a\xF0\x9F\x98" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(common::utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    for (std::int32_t c : {0x20, 0x09, 0x0A, 0xA0, 0x2007, 0x3000}) EXPECT_TRUE(common::is_unicode_white_space(c)) << c;
    for (std::int32_t c : {0x61, 0x200B, 0xFEFF, -1}) EXPECT_FALSE(common::is_unicode_white_space(c)) << c;
}

TEST(TextCase, LowerAndUpperOutsideAscii) {
    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
    };
    const Case cases[] = {
        {"Fabric", "fabric", "FABRIC"},
        {"J\xC3\x96RG \xC3\x89" "cole", "j\xC3\xB6rg \xC3\xA9" "cole", "J\xC3\x96RG \xC3\x89" "COLE"},
        {"\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0"},
        {"\xE4\xB8\x96\xE7\x95\x8C", "\xE4\xB8\x96\xE7\x95\x8C", "\xE4\xB8\x96\xE7\x95\x8C"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::to_lower_full(c.text), c.lower) << c.text;
        EXPECT_EQ(platform::to_upper_full(c.text), c.upper) << c.text;
    }
}

TEST(Sha1, StreamInPiecesMatchesWholeAndStartsAgain) {
    common::Sha1Stream s;
    s.update("a");
    s.update("");
    s.update("bc");
    EXPECT_EQ(s.finish(), common::sha1_hex("abc"));
    EXPECT_EQ(s.finish(), common::sha1_hex(""));
    const std::string big(200'000, 'x');
    s.update(std::string_view(big).substr(0, 70'000));
    s.update(std::string_view(big).substr(70'000));
    EXPECT_EQ(s.finish(), common::sha1_hex(big));
}

// Names a user might give: a profile, a world, a pack, a mod.
const char* const NonAsciiNames[] = {
    "J\xC3\xB6rg",                                 // Jörg
    "Welt \xC3\xBC" "ber alles",                   // Welt über alles
    "\xD0\x9C\xD0\xB8\xD1\x80",                   // Мир
    "\xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x8C\x8D",   // 世界 🌍
    "caf\xC3\xA9-pack.zip",                        // café-pack.zip
};

TEST_F(SandboxTest, TextToPathAndBackKeepsNonAsciiNames) {
    for (const char* name : NonAsciiNames) {
        const fs::path p = sandbox.root() / platform::path_from_utf8(name);
        { std::ofstream(p) << "x"; }
        EXPECT_TRUE(fs::exists(p)) << name;
        EXPECT_EQ(platform::path_to_utf8(p.filename()), name);
    }
    // The names the folder listing hands back are the same texts.
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(sandbox.root()))
        if (e.is_regular_file()) listed.push_back(platform::path_to_utf8(e.path().filename()));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected(std::begin(NonAsciiNames), std::end(NonAsciiNames));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

#ifndef _WIN32
// Wine cannot make links; the Windows tests judge links that the test script staged
// (tests/windows/links_test.cpp).
TEST_F(SandboxTest, LinksAreJudgedByTheLinkItself) {
    const fs::path folder = sandbox.root() / platform::path_from_utf8("Welt \xC3\xBC");
    const fs::path file = folder / "level.dat";
    fs::create_directories(folder);
    { std::ofstream(file) << "x"; }
    const fs::path folder_link = sandbox.root() / "folder-link";
    const fs::path file_link = sandbox.root() / "file-link";
    const fs::path dangling = sandbox.root() / "dangling";
    fs::create_directory_symlink(folder, folder_link);
    fs::create_symlink(file, file_link);
    fs::create_symlink(sandbox.root() / "missing", dangling);

    struct Case {
        fs::path path;
        bool link;
    };
    const Case cases[] = {
        {folder, false}, {file, false}, {folder_link, true}, {file_link, true}, {dangling, true},
        {sandbox.root() / "absent", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::is_link_or_reparse_point(c.path), c.link) << c.path;

    // Removing a link leaves what it points to.
    for (const auto& link : {folder_link, file_link, dangling}) {
        EXPECT_FALSE(platform::remove_link(link)) << link;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(platform::remove_link(sandbox.root() / "absent"));
}
#endif

} // namespace
} // namespace tolvex
