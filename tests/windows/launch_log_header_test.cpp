// The launch log's header on Windows: the local time with its offset from UTC as "+hhmm", where the
// C runtime's "%z" writes the time zone's name ("Greenwich Standard Time").
#include "core/common/data_dir.hpp"
#include "core/launch/launch_log.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

namespace tolvex::launch {
namespace {

// Sets the C runtime's TZ for the test's lifetime (the runtime reads its own copy of the
// environment), the earlier value back afterwards.
class RuntimeZone {
public:
    explicit RuntimeZone(const char* zone) {
        if (const char* was = std::getenv("TZ")) m_was = was;
        ::_putenv_s("TZ", zone);
        ::_tzset();
    }
    ~RuntimeZone() {
        ::_putenv_s("TZ", m_was ? m_was->c_str() : "");
        ::_tzset();
    }
    RuntimeZone(const RuntimeZone&) = delete;
    RuntimeZone& operator=(const RuntimeZone&) = delete;

private:
    std::optional<std::string> m_was;
};

TEST(LaunchLogHeader, GivesTheOffsetFromUtcAndNotTheZonesName) {
    test::Sandbox sandbox;
    const struct {
        const char* zone;
        const char* offset;
    } cases[] = {{"XYZ-05:30", "+0530"}, {"ABC+03:00", "-0300"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        RuntimeZone zone(c.zone);
        std::filesystem::remove(common::launch_debug_log_path());
        begin_launch_log("Starting launch for Minecraft 1.20.1\n");
        const std::string text = test::read_file(common::launch_debug_log_path());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            text, m, std::regex("=== LAUNCH START t=[0-9]+ \\([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                "([+-][0-9]{4})\\) ===\n")))
            << text;
        EXPECT_EQ(m[1].str(), c.offset) << text;
    }
}

} // namespace
} // namespace tolvex::launch
