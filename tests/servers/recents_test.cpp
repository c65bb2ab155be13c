// Recent servers: the options.txt and log scans, the offsets and the 2 MiB window, lossy reading of
// logs that are not valid UTF-8, and the strict state file.
#include "core/servers/recents.hpp"

#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/servers/nbt.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvex::servers {
namespace {
namespace fs = std::filesystem;

TEST(RecentServerKey, CleansSplitsAndLowerCases) {
    // A missing port becomes 25565, so an address with and without the default port shares one
    // key.
    EXPECT_EQ(recent_server_key("Play.Test"), "play.test:25565");
    EXPECT_EQ(recent_server_key(" \"tcp://PLAY.test:25565\" "), "play.test:25565");
    EXPECT_EQ(recent_server_key("play.test:25566"), "play.test:25566");
    EXPECT_EQ(recent_server_key("\xC3\x84RGER.test"), "\xC3\xA4rger.test:25565"); // full Unicode lower-casing
}

class RecentsTest : public tolvex::test::SandboxTest {
protected:
    fs::path app() const { return sandbox.root() / "app"; }
    fs::path game() const { return sandbox.root() / "game"; }
    fs::path state_file() const { return app() / "quickjoin-server-recents.json"; }
    // Nothing is kept in memory between calls: what one update learns reaches the next through the
    // state file, which is why tests can call it repeatedly and edit files in between.
    std::map<std::string, ServerRecent> update() { return update_recent_servers(app(), game()); }
    void set_mtime(const fs::path& p, std::int64_t seconds) {
        // The file clock may count from another epoch than the system clock, so the Unix seconds
        // are converted rather than used directly.
        fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
    }
    // Parses what is on disk now. The result is empty when the text breaks the format, so
    // dereferencing it relies on an earlier update having written a valid file.
    std::optional<ServerRecentState> state() { return read_recents_state(tolvex::test::read_file(state_file())); }
};

TEST_F(RecentsTest, OptionsTxtFirstNonEmptyLine) {
    // The first line has no value and the second starts with a space, so neither counts. The third
    // is trimmed, including its carriage return, and ends the search before "later.test".
    tolvex::test::write_file(game() / "options.txt",
                             "lastServer:\n lastServer:skip.test\nlastServer:  Play.Test:25565 \r\nlastServer:later.test\n");
    set_mtime(game() / "options.txt", 1'700'000'000);
    auto servers = update();
    ASSERT_EQ(servers.size(), 1u);
    // The key is lower-cased, but the address keeps the spelling from the file. Its time is the
    // file's modification time in milliseconds.
    EXPECT_EQ(servers.at("play.test:25565").address, "Play.Test:25565");
    EXPECT_EQ(servers.at("play.test:25565").last_played_ms, 1'700'000'000'000);
}

TEST_F(RecentsTest, LogLines) {
    // An unreadable port falls back to 25565, and digits are taken up to the first other
    // character, so "25571) extra" gives 25571. Trailing dots are dropped. Localhost is left out
    // on the default port but kept on 25566, and an empty host is skipped.
    tolvex::test::write_file(game() / "logs" / "latest.log",
                             "[12:00:00] [Render thread/INFO]: Connecting to mc.test, 25566\n"
                             "Connecting to plain.test\r\n"
                             "Connecting to bad.test, port\n"
                             "Connecting to \"quoted.test\", 25570\n"
                             "Connecting to paren.test, 25571) extra\n"
                             "Connecting to dots.test...\n"
                             "Connecting to LOCALHOST, 25565\n"
                             "Connecting to localhost\n"
                             "Connecting to localhost, 25566\n"
                             "Connecting to twice.test\n"
                             "Connecting to TWICE.test, 25565\n"
                             "Connecting to , 25565\n"
                             "no marker here");
    // Neither this file nor debug.LOG may appear in the result: the ".log" ending has to match
    // exactly, including its case.
    tolvex::test::write_file(game() / "logs" / "old.log.gz", "Connecting to gz.test\n");
    tolvex::test::write_file(game() / "logs" / "debug.LOG", "Connecting to upper.test\n");
    set_mtime(game() / "logs" / "latest.log", 1000);
    auto s = update();
    std::map<std::string, std::string> addresses;
    for (const auto& [k, v] : s) addresses[k] = v.address;
    // Comparing the whole map also proves that no skipped line left an entry.
    EXPECT_EQ(addresses, (std::map<std::string, std::string>{
                             {"mc.test:25566", "mc.test:25566"},
                             {"plain.test:25565", "plain.test:25565"},
                             {"bad.test:25565", "bad.test:25565"},
                             {"quoted.test:25570", "quoted.test:25570"},
                             {"paren.test:25571", "paren.test:25571"},
                             {"dots.test:25565", "dots.test:25565"},
                             {"localhost:25566", "localhost:25566"},
                             {"twice.test:25565", "TWICE.test:25565"},
                         }));
    // One millisecond per sighting, in line order.
    EXPECT_EQ(s.at("mc.test:25566").last_played_ms, 1'000'000);
    // TWICE.test is the eleventh sighting, 10 ms after the first. The two ignored localhost lines
    // used up a millisecond each. Being later than "twice.test" at 9 ms, it also replaces the
    // address text.
    EXPECT_EQ(s.at("twice.test:25565").last_played_ms, 1'000'010);
}

TEST_F(RecentsTest, OffsetsAndWindow) {
    const fs::path log = game() / "logs" / "latest.log";
    // 3 MiB: an early sighting outside the last 2 MiB, a late one inside.
    std::string big = "Connecting to early.test\n" + std::string(3u * 1024 * 1024 - 50, 'x') + "\nConnecting to late.test\n";
    tolvex::test::write_file(log, big);
    auto first = update();
    // The two sighting lines take 25 bytes each, newlines included, so the file is exactly 3 MiB
    // and the window starts 1 MiB in, far past the early one.
    EXPECT_FALSE(first.contains("early.test:25565"));
    EXPECT_TRUE(first.contains("late.test:25565"));
    // The offset is the full size, although the first MiB was never scanned, so later calls do not
    // go back to it.
    EXPECT_EQ(state()->log_offsets.at(log.string()), big.size());
    // Unchanged: nothing read, and the state file is not rewritten.
    auto written = fs::last_write_time(state_file());
    (void)update();
    // An equal modification time shows that no write took place.
    EXPECT_EQ(fs::last_write_time(state_file()), written);
    // Appended: only the new part is read.
    {
        // The temporary stream closes at the end of the statement, so the line is on disk before
        // the next update.
        std::ofstream(log, std::ios::app) << "Connecting to appended.test\n";
    }
    EXPECT_TRUE(update().contains("appended.test:25565"));
    // Replaced by a shorter file: read from its start.
    tolvex::test::write_file(log, "Connecting to restarted.test\n");
    // The stored offset of about 3 MiB lies beyond the new end, which is how the replacement
    // shows.
    EXPECT_TRUE(update().contains("restarted.test:25565"));
    // 29 is the length of the new line with its newline; the old, larger offset must not survive.
    EXPECT_EQ(state()->log_offsets.at(log.string()), 29u);
    // An empty log never read gets no offset.
    tolvex::test::write_file(game() / "logs" / "empty.log", "");
    (void)update();
    EXPECT_FALSE(state()->log_offsets.contains((game() / "logs" / "empty.log").string()));
}

// The game's latest.log is read however many newer logs the folder holds: a server played in it
// gets its last-played time in the quick-join list.
TEST_F(RecentsTest, LatestLogIsReadBesideAThousandNewerLogs) {
    // The command is given no folder, so the files go where the program itself looks for the game
    // rather than into game().
    const fs::path game_dir = common::minecraft_dir();
    // The entry has no port while the log line names 25565; they meet because both lead to the key
    // "played.test:25565".
    auto bytes = write_servers_dat(ServersDat{{NbtServer{.name = "S", .ip = "played.test"}}});
    ASSERT_TRUE(bytes);
    tolvex::test::write_file(game_dir / "servers.dat", *bytes);
    tolvex::test::write_file(game_dir / "logs" / "latest.log",
                             "[12:00:00] [Render thread/INFO]: Connecting to played.test, 25565\n");
    set_mtime(game_dir / "logs" / "latest.log", 1'700'000'000);
    // As many other logs as the limit allows, each at least 100 seconds newer. Picking purely by
    // modification time would fill the limit and leave latest.log out.
    for (std::size_t i = 0; i < RecentLogFilesMax; ++i) {
        const fs::path other = game_dir / "logs" / fmt::format("other-{}.log", i);
        tolvex::test::write_file(other, "nothing played\n");
        set_mtime(other, 1'700'000'100 + static_cast<std::int64_t>(i));
    }
    auto items = bridge::invoke(commands::command_table(), "cmd_get_quickjoin_items", json::Value::object());
    ASSERT_TRUE(items) << items.error();
    // Stays -1 if no server item is returned, so a missing item fails the comparison below instead
    // of passing unnoticed.
    std::int64_t last_played = -1;
    for (const auto& item : *items)
        if (item["kind"] == "server")
            last_played = item["lastPlayedMs"].get<std::int64_t>();
    EXPECT_EQ(last_played, 1'700'000'000'000);
}

TEST_F(RecentsTest, InvalidUtf8LogIsReadLossilyAndAdvances) {
    const fs::path log = game() / "logs" / "latest.log";
    std::string bytes = "odd \xFF byte\nConnecting to odd.test, 25566\n";
    tolvex::test::write_file(log, bytes);
    EXPECT_TRUE(update().contains("odd.test:25566"));
    // The offset counts the bytes of the file, not of the decoded text. A replacement character
    // takes three bytes in UTF-8 where 0xFF took one, so counting decoded text would put the next
    // read two bytes too far.
    EXPECT_EQ(state()->log_offsets.at(log.string()), bytes.size());
    // A window that starts inside a multi-byte character.
    const fs::path big = game() / "logs" / "big.log";
    std::string text;
    while (text.size() < 2'200'000) text += "\xC3\xA9";
    text += "\nConnecting to split.test\n";
    tolvex::test::write_file(big, text);
    EXPECT_TRUE(update().contains("split.test:25565"));
    EXPECT_EQ(state()->log_offsets.at(big.string()), text.size());
}

TEST_F(RecentsTest, StateFileRules) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Both sections may be missing and unknown keys are ignored, but a known field must have its
    // type and appear once. Times are signed 64-bit, so -5 passes and 2^63 fails; offsets are
    // unsigned 64-bit, so 2^64 - 1 passes while -1 and 2^64 fail. Text after the object is an
    // error.
    const Case cases[] = {
        {R"({})", true},
        {R"({"servers":{},"log_offsets":{},"other":[1,{"x":2}]})", true},
        {R"({"servers":{"a:1":{"address":"a:1","last_played_ms":-5,"extra":{}}}})", true},
        {R"({"servers":{"a:1":{"address":"a:1"}}})", false},
        {R"({"servers":{"a:1":{"address":"a:1","last_played_ms":1,"address":"b"}}})", false},
        {R"({"servers":{"a:1":{"address":"a:1","last_played_ms":1.5}}})", false},
        {R"({"servers":{"a:1":{"address":"a:1","last_played_ms":9223372036854775808}}})", false},
        {R"({"servers":{"a:1":{"address":7,"last_played_ms":1}}})", false},
        {R"({"servers":{},"servers":{}})", false},
        {R"({"log_offsets":{"/l":-1}})", false},
        {R"({"log_offsets":{"/l":18446744073709551615}})", true},
        {R"({"log_offsets":{"/l":18446744073709551616}})", false},
        {R"({"servers":null})", false},
        {R"({"servers":[]})", false},
        {R"([])", false},
        {R"({} x)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_recents_state(c.text).has_value(), c.valid);
    }
    // Paths are map keys rather than fixed fields, so a repeated one is accepted and the last
    // value wins.
    auto repeated = read_recents_state(R"({"log_offsets":{"/l":1,"/l":2}})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->log_offsets.at("/l"), 2u);

    ServerRecentState s;
    record_recent_server(s, "Play.Test", 5);
    s.log_offsets["/logs/latest.log"] = 10;
    // Pins the exact text: compact, servers before offsets, with the normalized key beside the
    // address as it was given.
    EXPECT_EQ(write_recents_state(s),
              R"({"servers":{"play.test:25565":{"address":"Play.Test","last_played_ms":5}},"log_offsets":{"/logs/latest.log":10}})");
    // A corrupt file is replaced by a valid one at the next call.
    tolvex::test::write_file(state_file(), "{corrupt");
    (void)update();
    // Unreadable state counts as empty, and a valid file is written even though this sandbox has
    // no servers to find.
    EXPECT_TRUE(state());
}

TEST_F(RecentsTest, RecordRules) {
    ServerRecentState s;
    // Blank addresses and localhost on the default port, in any case and with or without the port
    // written out, are dropped.
    record_recent_server(s, "  ", 1);
    record_recent_server(s, "LocalHost", 1);
    record_recent_server(s, "localhost:25565", 1);
    EXPECT_TRUE(s.servers.empty());
    // The localhost rule goes by name, so the loopback address is recorded.
    record_recent_server(s, "127.0.0.1", 1);
    record_recent_server(s, "a.test", 10);
    record_recent_server(s, "A.TEST:25565", 9);   // older: ignored
    EXPECT_EQ(s.servers.at("a.test:25565").address, "a.test");
    record_recent_server(s, "\"A.Test\"", 10);    // equal time: replaces the address text
    EXPECT_EQ(s.servers.at("a.test:25565").address, "A.Test");
    EXPECT_EQ(s.servers.size(), 2u);
}

} // namespace
} // namespace tolvex::servers
