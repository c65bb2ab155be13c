#include "core/launch/launch_log.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <sys/stat.h>

namespace tolvex::launch {
namespace {

using LaunchLogTest = test::SandboxTest;

TEST_F(LaunchLogTest, BlocksAndLines) {
    auto path = sandbox.app_dir() / "launch_debug.log";
    // No data folder yet: the first line creates it.
    append_launch_log("before any launch");
    EXPECT_EQ(test::read_file(path), "before any launch\n");

    // The header's readable time is the local one; in UTC it must be t itself.
    sandbox.set_env("TZ", "UTC");
    ::tzset();
    auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    begin_launch_log("Starting launch for Minecraft 1.20.1\n");
    auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    append_launch_log("installer said:\nline two");
    std::smatch m;
    auto text = test::read_file(path);
    ASSERT_TRUE(std::regex_match(
        text, m,
        std::regex("before any launch\n\n\n=== LAUNCH START t=([0-9]+) \\(([-0-9: +]+)\\) ===\nStarting "
                   "launch for Minecraft 1\\.20\\.1\n\ninstaller said:\nline two\n")))
        << text;
    auto t = std::stoll(m[1]);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    std::time_t seconds = static_cast<std::time_t>(t);
    std::tm utc{};
    ASSERT_NE(::gmtime_r(&seconds, &utc), nullptr);
    char want[64];
    ASSERT_NE(std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S +0000", &utc), 0u);
    EXPECT_EQ(m[2].str(), want);
}

// The header's offset is computed from the local and the UTC time, so it is "+hhmm" whatever the
// C runtime's "%z" writes (the zone's name on Windows): east and west of UTC, whole and part hours.
TEST_F(LaunchLogTest, TheHeaderGivesTheLocalTimesOffsetFromUtc) {
    auto path = sandbox.app_dir() / "launch_debug.log";
    const struct {
        const char* zone;
        const char* offset;
        long long seconds; // the offset in seconds
    } cases[] = {{"UTC", "+0000", 0},
                 {"XYZ-05:30", "+0530", 5 * 3600 + 1800},
                 {"NPT-05:45", "+0545", 5 * 3600 + 2700},
                 {"ABC+03:00", "-0300", -3 * 3600},
                 {"NST+03:30", "-0330", -(3 * 3600 + 1800)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        std::filesystem::remove(path);
        sandbox.set_env("TZ", c.zone);
        ::tzset();
        begin_launch_log("first");
        std::smatch m;
        const auto text = test::read_file(path);
        ASSERT_TRUE(std::regex_search(text, m, std::regex("t=([0-9]+) \\(([-0-9: ]+) ([+-][0-9]{4})\\)"))) << text;
        EXPECT_EQ(m[3].str(), c.offset);
        std::time_t local = static_cast<std::time_t>(std::stoll(m[1]) + c.seconds);
        std::tm parts{};
        ASSERT_NE(::gmtime_r(&local, &parts), nullptr);
        char want[64];
        ASSERT_NE(std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &parts), 0u);
        EXPECT_EQ(m[2].str(), want);
    }
}

TEST_F(LaunchLogTest, AnUnwritableLogIsIgnored) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    auto path = sandbox.app_dir() / "launch_debug.log";
    test::write_file(path, "kept\n");
    ::chmod(path.c_str(), 0400);
    append_launch_log("lost");
    begin_launch_log("lost too");
    EXPECT_EQ(test::read_file(path), "kept\n");
}

} // namespace
} // namespace tolvex::launch
