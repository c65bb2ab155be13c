#include "core/versions/rules.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tolvex::versions {
namespace {

Rule allow(std::optional<std::string> os = std::nullopt) {
    return Rule{"allow", os ? std::optional<OsRule>(OsRule{os}) : std::nullopt};
}
Rule disallow(std::optional<std::string> os = std::nullopt) {
    return Rule{"disallow", os ? std::optional<OsRule>(OsRule{os}) : std::nullopt};
}

// The table is written for the system the launcher runs on ("this") and one it does not ("other"),
// and run once with this = "windows" and once with this = "linux".
class LibrarySelectionTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(LibrarySelectionTest, LastRuleConcerningThisSystemDecides) {
    const auto& [self, other] = GetParam();
    struct Case {
        const char* label;
        std::optional<std::vector<Rule>> rules;
        bool applies;
    };
    const Case cases[] = {
        {.label = "no rules", .rules = std::nullopt, .applies = true},
        {.label = "empty rules", .rules = std::vector<Rule>{}, .applies = false},
        {.label = "allow", .rules = std::vector<Rule>{allow()}, .applies = true},
        {.label = "allow, disallow other", .rules = std::vector<Rule>{allow(), disallow(other)}, .applies = true},
        {.label = "allow, disallow this", .rules = std::vector<Rule>{allow(), disallow(self)}, .applies = false},
        {.label = "allow other alone", .rules = std::vector<Rule>{allow(other)}, .applies = false},
        {.label = "allow this alone", .rules = std::vector<Rule>{allow(self)}, .applies = true},
        {.label = "disallow, then allow", .rules = std::vector<Rule>{disallow(), allow()}, .applies = true},
        {.label = "allow, then disallow", .rules = std::vector<Rule>{allow(), disallow()}, .applies = false},
        // An `os` without a name concerns every system.
        {.label = "os without name", .rules = std::vector<Rule>{Rule{"allow", OsRule{std::nullopt}}}, .applies = true},
        {.label = "upper-case this", .rules = std::vector<Rule>{allow(), disallow("Windows"), disallow("LINUX")}, .applies = true},
        {.label = "action is exact", .rules = std::vector<Rule>{Rule{"Allow", std::nullopt}}, .applies = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(library_applies(c.rules, self), c.applies);
    }
}

TEST_P(LibrarySelectionTest, NativesClassifierGetsTheWidthOfThisBuild) {
    const auto& [self, other] = GetParam();
    Library lib;
    EXPECT_FALSE(natives_classifier(lib, self));
    lib.natives = NativesMap{{other, "natives-" + other}};
    EXPECT_FALSE(natives_classifier(lib, self));
    lib.natives = NativesMap{{self, "natives-" + self + "-${arch}"}, {other, "natives-" + other}};
    const std::string bits = sizeof(void*) == 8 ? "64" : "32";
    EXPECT_EQ(natives_classifier(lib, self), "natives-" + self + "-" + bits);
    lib.natives = NativesMap{{self, "${arch}-${arch}"}};
    EXPECT_EQ(natives_classifier(lib, self), bits + "-" + bits);
}

// An os condition holds when each thing it names holds: the name, the architecture ("x86" is a
// 32-bit system, never this one) and the version, a pattern looked for in the system's version.
TEST(OsConditions, ArchitectureAndVersionNarrowARule) {
    const RuleSystem system{.name = "linux", .arch = "x86_64", .version = "6.1.0-28-amd64"};
    struct Case {
        const char* label;
        OsRule os;
        bool holds;
    };
    const Case cases[] = {
        {"name", {.name = "linux"}, true},
        {"other name", {.name = "osx"}, false},
        {"32-bit", {.arch = "x86"}, false},
        {"this architecture", {.arch = "x86_64"}, true},
        {"name and 32-bit", {.name = "linux", .arch = "x86"}, false},
        {"version found", {.name = "linux", .version = "^6\\.1\\."}, true},
        {"version found anywhere", {.version = "amd64"}, true},
        {"other version", {.version = "^10\\.5\\.\\d$"}, false},
        {"version of another system", {.name = "osx", .version = "^6\\."}, false},
        {"pattern that does not compile", {.version = "(["}, false},
        // Served text that holds a backtracking matcher for ever (4 ways for each of the version's
        // bytes, at each start) is judged at once.
        {"pattern that backtracks without end", {.version = "(.|.|.|.)*$x"}, false},
        {"pattern longer than any real one", {.version = std::string(201, '.')}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(os_rule_matches(c.os, system), c.holds);
    }
    // In a rule list the conditions decide whether a rule concerns the system at all.
    EXPECT_TRUE(library_applies(std::vector<Rule>{allow(), Rule{"disallow", OsRule{.arch = "x86"}}}, system));
    EXPECT_FALSE(library_applies(std::vector<Rule>{Rule{"allow", OsRule{.arch = "x86"}}}, system));
    EXPECT_FALSE(library_applies(std::vector<Rule>{allow(), Rule{"disallow", OsRule{.version = "^6\\."}}}, system));

    // This machine: a 64-bit Intel build, and the kernel's release as its version.
    const RuleSystem here = rule_system("linux");
    EXPECT_EQ(here.name, "linux");
#if defined(__x86_64__)
    EXPECT_EQ(here.arch, "x86_64");
#endif
    EXPECT_FALSE(here.version.empty());
}

// The patterns of rules are matched by the launcher's own engine: as ECMAScript finds them (the
// library's regex is the reference for every pattern it can answer quickly), in time bounded by
// the lengths whatever the pattern, and a pattern it cannot judge is told apart from one that is
// not found.
TEST(VersionPatterns, FoundAsECMAScriptFindsThemInBoundedTime) {
    const std::vector<std::string> versions = {"10.0", "10.5.8", "10.5", "10.15.7", "6.1.0-28-amd64", "", "a\nb",
                                               "x_y z", "110.5.1", "10.5.10"};
    const std::vector<std::string> patterns = {
        "^10\\.", "^10\\.5\\.\\d$", "10", "^$", "", "5\\.\\d+", "^(10|6)\\.", "amd64$", "^6\\.[0-9]+\\.",
        "[^0-9.]", "[a-z_]+", "\\w \\w", "\\s", "\\S+$", "\\D", "\\W", "^1?0\\.", "(?:\\.\\d){2}", "\\d{2,}",
        "^\\d{1,2}\\.\\d{1,}$", "a.b", "[.]", "[\\]]", "]", "}", "[-a]", "[a-]", "^(.*)*$", "(a|)+b", "1*?0",
        "[]", "[^]", "^[\\d.]+$", "x|^$", "(((10)))", "^10\\.(5|15)\\.[7-8]$", "\\.\\-"};
    for (const auto& p : patterns) {
        const std::regex reference(p, std::regex::ECMAScript);
        for (const auto& v : versions) {
            SCOPED_TRACE("pattern " + p + " in " + v);
            EXPECT_EQ(find_version_pattern(p, v), std::regex_search(v, reference));
        }
    }
    // Patterns a backtracking matcher takes exponential time over (or runs out of stack on), with
    // versions long enough for that to last for ever.
    const std::string long_version(5000, 'a');
    struct Case {
        std::string pattern;
        std::string version;
        bool found;
    };
    const Case slow[] = {
        {"(.|.|.|.)*$x", "6.18.44-fc-v2836-generic-x", false},
        {"(a*)*b", long_version, false},
        {"(a|aa)+$", long_version, true},
        {"^(\\w+\\s?)*$", std::string(60, 'a') + "!", false},
        {"(x+x+)+y", std::string(100, 'x'), false},
        {"(a?){30}a{30}", std::string(30, 'a'), true},
    };
    for (const auto& c : slow) {
        SCOPED_TRACE(c.pattern.substr(0, 20));
        EXPECT_EQ(find_version_pattern(c.pattern, c.version), c.found);
    }

    // What cannot be judged: malformed, outside the engine's part of the syntax, or too large.
    for (const std::string& p : std::vector<std::string>{"([", "(", ")", "a)", "[a", "[z-a]", "[\\d-z]", "*a", "+", "a**", "a{2}{3}", "a*??", "{2}", "a{2",
                                "a{3,2}", "a{,2}", "^*", "$+", "\\", "\\b10", "\\1", "\\x41", "\\u0041", "(?=a)",
                                "(?!a)", "(?<n>a)", "\\k<n>", "a{101}", std::string(201, 'a'),
                                "(((((((((((((((((((((((((((((((((((((((((((((((((((((a)))))))))))))))))))))))))))))))))))))))))))))))))))))",
                                "(a{100}){100}"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(find_version_pattern(p, "10.5.8"), std::nullopt);
    }
    EXPECT_EQ(find_version_pattern(std::string(200, '.'), std::string(200, 'v')), true);
}

INSTANTIATE_TEST_SUITE_P(Systems, LibrarySelectionTest,
                         ::testing::Values(std::pair<std::string, std::string>{"windows", "osx"},
                                           std::pair<std::string, std::string>{"linux", "windows"}),
                         [](const auto& info) { return info.param.first; });

} // namespace
} // namespace tolvex::versions
