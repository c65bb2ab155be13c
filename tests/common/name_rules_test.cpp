// The plain-name check under both rule sets, so the Windows rules are checked on every build.
#include "core/common/names.hpp"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

using common::NameRules;

TEST(PlainNameRules, PortableAndWindows) {
    struct Case {
        std::string_view name;
        bool portable;
        bool windows;
    };
    const Case cases[] = {
        {"1.20.1", true, true},
        {"fabric-loader-0.15.7-1.20.1", true, true},
        {"", false, false},
        {"..", false, false},
        {"a/b", false, false},
        {"C:x", false, false},
        // Reserved device names, in any letter case and with or without an extension.
        {"CON", true, false},
        {"con", true, false},
        {"Prn", true, false},
        {"aux", true, false},
        {"NUL", true, false},
        {"nul.txt", true, false},
        {"NUL.tar.gz", true, false},
        {"CON .log", true, false},
        {"COM1", true, false},
        {"com9.jar", true, false},
        {"LPT1", true, false},
        {"lpt5.dat", true, false},
        {"COM\xC2\xB9", true, false},
        {"LPT\xC2\xB3.x", true, false},
        // Near misses are ordinary names.
        {"COM0", true, true},
        {"COM10", true, true},
        {"LPT", true, true},
        {"CONSOLE", true, true},
        {"nully", true, true},
        {"xnul", true, true},
        {"my.nul", true, true},
        {"auxiliary.json", true, true},
        // Trailing dots and spaces are dropped by Windows.
        {"a.", true, false},
        {"...", true, false},
        {"name ", true, false},
        {" lead", true, true},
        {"a .b", true, true},
        // Characters Windows refuses in names.
        {"a<b", true, false},
        {"a>b", true, false},
        {"1:2", true, false},
        {"say\"hi\"", true, false},
        {"a|b", true, false},
        {"why?", true, false},
        {"*.jar", true, false},
        {"tab\there", true, false},
        {"Ünïcödé ✓", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(common::is_plain_name(c.name, NameRules::Portable), c.portable);
        EXPECT_EQ(common::is_plain_name(c.name, NameRules::Windows), c.windows);
    }
}

TEST(PlainNameRules, TheBuildUsesItsOwnSystemsRules) {
#ifdef _WIN32
    EXPECT_EQ(common::HostNameRules, NameRules::Windows);
    EXPECT_FALSE(common::is_plain_name("nul"));
#else
    EXPECT_EQ(common::HostNameRules, NameRules::Portable);
    EXPECT_TRUE(common::is_plain_name("nul"));
#endif
}

} // namespace
} // namespace tolvex
