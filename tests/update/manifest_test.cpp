// The manifest reader, version precedence and the package choice for this build's targets.
#include "core/update/manifest.hpp"

#include <gtest/gtest.h>

using namespace tolvex;

// Checks the order of valid versions first, then that malformed ones are refused with their own
// text in the error.
TEST(SemVer, PrecedenceFollowsTheRules) {
    struct Case {
        const char* a;
        const char* b;
        int expected; // sign of a <=> b
    };
    // beta.2 against beta.11 gives -1 because 2 is below 11 as a number, though as text "11" sorts
    // first. When the shared identifiers are equal the longer list wins, so alpha is below
    // alpha.1.
    const Case cases[] = {
        {"0.0.37", "0.0.37-preview", 1}, // a release ranks above its pre-releases
        {"0.0.37-preview", "0.0.37-preview", 0},
        {"0.0.38-preview", "0.0.37", 1},
        {"0.1.0", "0.0.99", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, // numeric below alphanumeric
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},     // numerically
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0+build.5", "1.0.0", 0},             // build metadata does not count
        {"10.0.0", "9.0.0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto a = update::parse_semver(c.a), b = update::parse_semver(c.b);
        ASSERT_TRUE(a && b);
        auto order = update::compare(*a, *b);
        // Only the sign matters, so the result of compare is folded to -1, 0 or 1 before it meets
        // the expected value.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.expected);
    }
    // Refused here are an empty text, too few or too many numbers, a leading zero in a number or a
    // numeric identifier, a v in front, and an empty identifier after the dash or between dots.
    for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0-a..b"}) {
        SCOPED_TRACE(bad);
        auto r = update::parse_semver(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), fmt::format("invalid semver `{}`", bad));
    }
}

TEST(Manifest, ReadsTheFieldsWithTheirExactErrors) {
    struct Case {
        const char* name;
        const char* body;
        std::string error; // "" = reads
    };
    // A pub_date may be left out, as in the first row, but a bad one fails the whole manifest. A
    // second of 60 with a fraction and an offset of +05:30 is accepted. The missing version is
    // reported at the closing brace: that body is 27 characters long, hence column 27.
    const Case cases[] = {
        {.name = "platforms", .body = R"({"version":"0.0.38","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})", .error = ""},
        {.name = "top-level pair", .body = R"({"version":"0.0.38","url":"https://h/p","signature":"s","pub_date":"2026-12-16T02:00:00Z"})", .error = ""},
        {.name = "offset and fraction", .body = R"({"version":"0.0.38","url":"u","signature":"s","pub_date":"2026-02-28T23:59:60.25+05:30"})", .error = ""},
        {.name = "no url", .body = R"({"version":"0.0.38","signature":"s"})", .error = "the `url` field was not set on the updater response"},
        {.name = "no signature", .body = R"({"version":"0.0.38","url":"u"})", .error = "the `signature` field was not set on the updater response"},
        {.name = "bad date", .body = R"({"version":"0.0.38","url":"u","signature":"s","pub_date":"2026-13-01T00:00:00Z"})",
         .error = "invalid value for `pub_date`: input is out of range: month"},
        {.name = "date without zone", .body = R"({"version":"0.0.38","url":"u","signature":"s","pub_date":"2026-12-01T00:00:00"})",
         .error = "invalid value for `pub_date`: missing time zone offset"},
        {.name = "not a date", .body = R"({"version":"0.0.38","url":"u","signature":"s","pub_date":"yesterday"})",
         .error = "invalid value for `pub_date`: premature end of input or invalid date"},
        {.name = "no version", .body = R"({"url":"u","signature":"s"})", .error = "missing field `version` at line 1 column 27"},
        {.name = "not JSON", .body = "<html>", .error = "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = update::read_manifest(c.body);
        // The streamed m.error() is evaluated only when the check fails, so it is not called on a
        // manifest that was read.
        if (c.error.empty()) EXPECT_TRUE(m) << m.error();
        else {
            // ASSERT ends the test here, so the error is not asked of a result that has none.
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error(), c.error);
        }
    }
}

TEST(Manifest, ChoosesTheFirstTargetWithAPackage) {
    // An entry without a signature does not stop the manifest from being read; it is passed over
    // when a package is chosen.
    auto m = update::read_manifest(R"({"version":"0.0.38","platforms":{
        "windows-x86_64-nsis":{"url":"https://h/nsis","signature":"a"},
        "windows-x86_64":{"url":"https://h/plain","signature":"b"},
        "windows-x86_64-msi":{"url":"https://h/msi"},
        "linux-x86_64":{"url":"https://h/linux","signature":"c"}}})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(update::build_targets(), std::vector<std::string>{"linux-x86_64"});
    EXPECT_EQ(update::choose_package(*m, update::build_targets())->url, "https://h/linux");
    EXPECT_EQ(update::choose_package(*m, update::windows_targets(update::InstallerKind::Nsis))->url, "https://h/nsis");
    // The msi entry has no signature, so the plain Windows target serves.
    EXPECT_EQ(update::choose_package(*m, update::windows_targets(update::InstallerKind::Msi))->url, "https://h/plain");
    // With its entry gone, the NSIS list moves on to the plain target, so a missing entry counts
    // like one without a signature.
    m->platforms->erase("windows-x86_64-nsis");
    EXPECT_EQ(update::choose_package(*m, update::windows_targets(update::InstallerKind::Nsis))->url, "https://h/plain");

    const std::vector<std::string> mac = {"darwin-aarch64"};
    auto none = update::choose_package(*m, mac);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "None of the fallback platforms `[\"darwin-aarch64\"]` were found in the response `platforms` object");

    // Without "platforms" the top-level pair serves every target.
    auto single = update::read_manifest(R"({"version":"0.0.38","url":"https://h/any","signature":"s"})");
    ASSERT_TRUE(single);
    // The same target that was refused above now gets a package.
    EXPECT_EQ(update::choose_package(*single, mac)->url, "https://h/any");
}
