#include "core/versions/rules.hpp"

#include <gtest/gtest.h>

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

TEST_P(LibrarySelectionTest, NativesClassifierIsLookedUpAsWritten) {
    const auto& [self, other] = GetParam();
    Library lib;
    EXPECT_FALSE(natives_classifier(lib, self));
    lib.natives = NativesMap{{other, "natives-" + other}};
    EXPECT_FALSE(natives_classifier(lib, self));
    lib.natives = NativesMap{{self, "natives-" + self + "-${arch}"}, {other, "natives-" + other}};
    EXPECT_EQ(natives_classifier(lib, self), "natives-" + self + "-${arch}");
}

INSTANTIATE_TEST_SUITE_P(Systems, LibrarySelectionTest,
                         ::testing::Values(std::pair<std::string, std::string>{"windows", "osx"},
                                           std::pair<std::string, std::string>{"linux", "windows"}),
                         [](const auto& info) { return info.param.first; });

} // namespace
} // namespace tolvex::versions
