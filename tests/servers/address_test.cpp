// Server addresses: the split into host and port (shared by the pings, the recent-server key, the
// item list and the launch's quick-play target) and the cleaning of addresses read from files.
#include "core/servers/address.hpp"
#include "core/servers/version_names.hpp"

#include <gtest/gtest.h>

namespace tolvex::servers {
namespace {

// The split falls at the last colon, so "a:b:25570" gives host "a:b" and port 25570, and "::1"
// gives host ":" and port 1. The host comes back as written, blanks and capitals included. A port
// that cannot be read does not fail the call: the part after the colon is dropped and 25565 stands
// in.
TEST(ServerAddress, ParseTable) {
    struct Case {
        const char* address;
        const char* host;
        std::uint16_t port;
    };
    // The port rows pin the number's rules: 0 and 65535 are accepted and 65536 is not, one leading
    // plus is allowed, a minus or a blank is not, and leading zeros are ignored ("00025" is 25).
    const Case cases[] = {
        {"play.test", "play.test", 25565},
        {"", "", 25565},
        {"host:", "host", 25565},
        {":25570", "", 25570},
        {"h:0", "h", 0},
        {"h:65535", "h", 65535},
        {"h:65536", "h", 25565},
        {"h:-1", "h", 25565},
        {"h:25a", "h", 25565},
        {"h:abc", "h", 25565},
        {"h: 25566", "h", 25565},
        {"h:+25566", "h", 25566},
        {"h:+", "h", 25565},
        {"h:-", "h", 25565},
        {"h:++1", "h", 25565},
        {"h:00025", "h", 25},
        {"[::1]:25566", "[::1]", 25566},
        {"[::1]", "[:", 25565},
        {"::1", ":", 1},
        {"fe80::abcd", "fe80:", 25565},
        {"2001:db8::70000", "2001:db8:", 25565},
        {"a:b:25570", "a:b", 25570},
        {" Host.Test :25566", " Host.Test ", 25566},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto a = parse_server_address(c.address);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
    }
}

TEST(ServerAddress, CleanTable) {
    struct Case {
        const char* address;
        const char* cleaned;
    };
    const Case cases[] = {
        {"  play.test \t", "play.test"},
        {"\xE2\x80\x83play.test\xC2\xA0", "play.test"}, // Unicode spaces (em space, no-break space)
        {"\"\" play.test \"", " play.test "},           // blanks inside the quotes survive
        {"'\"play.test\"'", "\"play.test\""},           // quotes go before apostrophes
        {"\"'play.test'\"", "play.test"},
        {"tcp://play.test", "play.test"},
        {"TCP://play.test", "TCP://play.test"},
        {"tcp://tcp://play.test", "tcp://play.test"},
        {" \"tcp://play.test\" ", "play.test"},
        {"x tcp://play.test", "x tcp://play.test"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(clean_server_address(c.address), c.cleaned);
    }
}

// A name with several versions becomes "first-last": "1.8 1.12 1.20" drops the middle one, and two
// equal versions still give a range. A version needs a dot between numbers, which is why "1234"
// and "23w31a" give nothing.
TEST(ServerVersionNames, CleanVersionName) {
    struct Case {
        const char* name;
        std::optional<std::string> version;
    };
    // In the row that starts with "\xC2\xA7" the literal is split because a hex escape would
    // otherwise swallow the digits after it.
    const Case cases[] = {
        {"Paper 1.20.1", "1.20.1"},
        {"Velocity 1.8.x-1.21.x", "1.8-1.21"},
        {"1.8 1.12 1.20", "1.8-1.20"},
        {"1.20.1 / 1.20.1", "1.20.1-1.20.1"},
        {"23w31a", std::nullopt},
        {"1234", std::nullopt},
        {"Spigot", std::nullopt},
        {"70000.1", std::nullopt},
        {"1.70000", std::nullopt},
        {"1.2.3.4.5.6.7.8.9.10", std::nullopt}, // 20 bytes
        {".1.2", std::nullopt},
        {"1..2", std::nullopt},
        {"\xC2\xA7" "61.20.1", "61.20.1"},
        {"(1.19.4)", "1.19.4"},
        {"1.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_version_name(c.name), c.version);
    }
}

TEST(ServerVersionNames, ProtocolTable) {
    const std::pair<std::int64_t, const char*> rows[] = {
        {47, "1.8"},     {107, "1.9"},     {108, "1.9"},     {109, "1.9"},     {110, "1.9"},     {210, "1.10"},
        {315, "1.11"},   {316, "1.11"},    {335, "1.12"},    {338, "1.12"},    {340, "1.12"},    {393, "1.13"},
        {401, "1.13"},   {404, "1.13"},    {477, "1.14"},    {480, "1.14"},    {485, "1.14"},    {490, "1.14"},
        {498, "1.14"},   {573, "1.15"},    {575, "1.15"},    {578, "1.15"},    {735, "1.16"},    {736, "1.16"},
        {751, "1.16"},   {753, "1.16"},    {754, "1.16"},    {755, "1.17"},    {756, "1.17"},    {757, "1.18"},
        {758, "1.18"},   {759, "1.19"},    {760, "1.19"},    {761, "1.19"},    {762, "1.19"},    {763, "1.20.1"},
        {764, "1.20.2"}, {765, "1.20.4"},  {766, "1.20.6"},  {767, "1.21.1"},  {768, "1.21.3"},  {769, "1.21.4"},
        {770, "1.21.5"}, {771, "1.21.6"},  {772, "1.21.8"},
    };
    int listed = 0;
    // Walking the whole range, not just the rows, also proves that the gaps have no name: 111 lies
    // between 110 and 210 and must give nullopt.
    for (std::int64_t p = -5; p < 2000; ++p) {
        SCOPED_TRACE(p);
        std::optional<std::string> expected;
        for (const auto& [number, version] : rows)
            if (number == p) expected = version;
        if (expected) ++listed;
        EXPECT_EQ(protocol_version_name(p), expected);
    }
    // Guards the table itself: a row whose number is repeated or lies outside the loop's range
    // would leave the count below 45.
    EXPECT_EQ(listed, 45);
    EXPECT_EQ(protocol_version_name(INT64_MIN), std::nullopt);
}

} // namespace
} // namespace tolvex::servers
