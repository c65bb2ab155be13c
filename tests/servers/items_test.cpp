// The quick-join list and its commands through the real dispatcher: worlds and servers with icons,
// versions and recent times, sorted and without duplicates; the ping commands against a real
// status server; and the target record the launch reads.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/servers/base64.hpp"
#include "core/servers/caches.hpp"
#include "core/servers/clock.hpp"
#include "core/servers/identity_memo.hpp"
#include "core/servers/items.hpp"
#include "core/servers/nbt.hpp"
#include "core/servers/recents.hpp"
#include "core/servers/text.hpp"

#include "kit.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tolvex::servers {
namespace {
namespace fs = std::filesystem;
using test::NbtBuilder;

const std::string Icon = "data:image/png;base64,AA==";

class QuickJoinItemsTest : public tolvex::test::SandboxTest {
protected:
    void TearDown() override {
        (void)set_clocks({});
        (void)set_identity_view({});
    }
    // The files a test wrote are as young as the wall clock says; a fixed wall clock long after
    // any file's time makes them old enough for their identities to stand for their content,
    // whatever the system's clock does meanwhile (a step back would make them young again).
    static void clock_long_after_every_file() {
        (void)set_clocks({.wall = [] { return std::chrono::system_clock::time_point{std::chrono::sys_days{std::chrono::year{2200} / 1 / 1}}; }});
    }
    fs::path game() const { return common::minecraft_dir(); }
    void write_servers(const std::vector<NbtServer>& servers) {
        auto bytes = write_servers_dat(ServersDat{servers});
        ASSERT_TRUE(bytes);
        tolvex::test::write_file(game() / "servers.dat", *bytes);
    }
    std::string items_json() {
        auto r = bridge::invoke(commands::command_table(), "cmd_get_quickjoin_items", json::Value::parse("{\"x\":1}"));
        EXPECT_TRUE(r);
        return r ? json::write_compact(*r) : "";
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& i : build_quickjoin_items()) out.push_back(i.id);
        return out;
    }
};

TEST_F(QuickJoinItemsTest, EmptyGameFolder) { EXPECT_EQ(items_json(), "[]"); }

TEST_F(QuickJoinItemsTest, WorldsAndServersSortedAndDeduplicated) {
    test::write_world(game() / "saves", "Old", NbtBuilder().str("LevelName", "Old World").tag(4, "LastPlayed").i64(100).bytes());
    test::write_world(game() / "saves", "New", NbtBuilder().tag(4, "LastPlayed").i64(5000).bytes());
    test::write_world(game() / "saves", "Never", NbtBuilder().bytes());
    write_servers({
        {"Play", "Play.Test", "bare base64 AA=="},
        {"Play again", "play.test", std::nullopt},          // same address in another case: left out
        {"Play port", "play.test:25565", Icon},             // survives the first pass, folded later
        {"Local", "LOCALHOST:25565", std::nullopt},
        {"Local other port", "localhost:25566", std::nullopt},
        {"", "nameless.test", std::nullopt},
        {"Never", "never.test", std::nullopt},              // same text as a world folder: kept
    });
    tolvex::test::write_file(game() / "logs" / "latest.log", "Connecting to play.test, 25565\n");
    fs::last_write_time(game() / "logs" / "latest.log",
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(3))));
    store_version_cache("play.test:25565", "1.20.1");
    store_version_cache("New", "9.9"); // a world's version comes only from its level.dat

    auto items = build_quickjoin_items();
    std::vector<std::string> got;
    for (const auto& i : items) got.push_back(i.id);
    // New (5000), the two play.test spellings (3000, folded into the first), Old (100), then
    // time 0: world Never before the servers in file order.
    EXPECT_EQ(got, (std::vector<std::string>{"world:New", "server:Play.Test", "world:Old", "world:Never",
                                             "server:localhost:25566", "server:never.test"}));
    const auto& play = items[1];
    EXPECT_EQ(play.last_played_ms, 3000);
    EXPECT_EQ(play.icon_base64, std::nullopt); // bare Base64 is no icon
    EXPECT_EQ(play.mc_version, std::nullopt);  // the cache holds "play.test:25565", not "Play.Test"
    EXPECT_EQ(items[0].mc_version, std::nullopt);
    EXPECT_EQ(items[0].name, "New");
    // The servers.dat icon of "play.test:25565" was stored under its address.
    EXPECT_EQ(load_icon_cache().at("play.test:25565"), Icon);
}

TEST_F(QuickJoinItemsTest, CachedIconsAndVersionsAndTheJsonForm) {
    write_servers({{"S", "s.test", std::nullopt}});
    store_icon_cache("s.test", " " + Icon);
    store_version_cache("s.test", "1.21.4");
    EXPECT_EQ(items_json(), R"([{"id":"server:s.test","kind":"server","name":"S","ipOrFolder":"s.test",)"
                            R"("iconBase64":"data:image/png;base64,AA==","lastPlayedMs":0,"gameType":null,)"
                            R"("isHardcore":false,"mcVersion":"1.21.4"}])");
}

TEST_F(QuickJoinItemsTest, RepeatedCallsRewriteNothing) {
    write_servers({{"S", "s.test", Icon}, {"T", "t.test", Icon}});
    tolvex::test::write_file(game() / "logs" / "latest.log", "Connecting to s.test\n");
    (void)build_quickjoin_items();
    const fs::path icons = common::app_data_dir() / "server-icon-cache.json";
    const fs::path state = common::app_data_dir() / "quickjoin-server-recents.json";
    auto icons_time = fs::last_write_time(icons);
    auto state_time = fs::last_write_time(state);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)build_quickjoin_items();
    EXPECT_EQ(fs::last_write_time(icons), icons_time);
    EXPECT_EQ(fs::last_write_time(state), state_time);
}

// The rows of servers.dat are kept while the file keeps its identity. A rewrite of the same size
// whose time is set back (a copy that keeps times, a restored backup) is still a new file.
TEST_F(QuickJoinItemsTest, ARewriteThatKeepsSizeAndTimeIsReadAgain) {
    const fs::path file = game() / "servers.dat";
    struct Case {
        const char* name;
        bool in_place; // rewritten in place, or replaced by a new file renamed over it
    } cases[] = {{"in place", true}, {"replaced", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_servers({{"A", "aaaa.test", std::nullopt}});
        auto first = read_server_items(file);
        ASSERT_TRUE(first) << first.error();
        ASSERT_EQ(first->size(), 1u);
        EXPECT_EQ((*first)[0].ip_or_folder, "aaaa.test");
        const auto time = fs::last_write_time(file);
        const auto bytes = write_servers_dat(ServersDat{{{"B", "bbbb.test", std::nullopt}}});
        ASSERT_TRUE(bytes);
        if (c.in_place) {
            tolvex::test::write_file(file, *bytes);
        } else {
            tolvex::test::write_file(game() / "next.dat", *bytes);
            fs::rename(game() / "next.dat", file);
        }
        fs::last_write_time(file, time);
        ASSERT_EQ(fs::file_size(file), bytes->size());
        auto second = read_server_items(file);
        ASSERT_TRUE(second) << second.error();
        ASSERT_EQ(second->size(), 1u);
        EXPECT_EQ((*second)[0].ip_or_folder, "bbbb.test");
    }
}

// On a file system with whole-second times (FAT, exFAT, some network shares) a file rewritten with
// its size within the second that a poll read it keeps its identity, change time included (FAT has
// none of its own). The game's own save, written twice in one second, showed the first content
// until the file changed again. A file whose time is that young when it is read is read again.
TEST_F(QuickJoinItemsTest, AFileRewrittenWithinTheSecondOfACoarseClockIsReadAgain) {
    // What FAT reports: whole seconds (it keeps two), the change time the modification time.
    (void)set_identity_view([](const common::FileIdentity& seen) {
        common::FileIdentity coarse = seen;
        coarse.mtime_ns -= coarse.mtime_ns % 1'000'000'000;
        coarse.change_ns = coarse.mtime_ns;
        return coarse;
    });
    // Every time here is the test's own: the files' times are set to it and the wall clock is a fake.
    const std::chrono::system_clock::time_point second{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
    auto now = second + std::chrono::milliseconds(500);
    (void)set_clocks({.wall = [&] { return now; }});
    auto stamp = [&](const fs::path& file) {
        fs::last_write_time(file, fs::file_time_type::clock::from_sys(second));
    };
    const fs::path saves = game() / "saves";
    auto field = [&](const std::string& id, std::string QuickJoinItem::*text, std::optional<std::string> QuickJoinItem::*optional) {
        for (const auto& row : build_quickjoin_items())
            if (row.id == id) return text ? row.*text : (row.*optional).value_or("");
        return std::string("(no row)");
    };
    struct Case {
        const char* file;
        std::function<fs::path(const std::string&)> write; // writes the file with one of two words
        std::string id;
        std::string QuickJoinItem::*text = nullptr;
        std::optional<std::string> QuickJoinItem::*optional = nullptr;
        std::function<std::string(const std::string&)> shown; // what the row shows for a word
    };
    const Case cases[] = {
        {"level.dat",
         [&](const std::string& word) {
             test::write_world(saves, "W", NbtBuilder().str("LevelName", word).bytes());
             return saves / "W" / "level.dat";
         },
         "world:W", &QuickJoinItem::name, nullptr, [](const std::string& word) { return word; }},
        {"icon.png",
         [&](const std::string& word) {
             tolvex::test::write_file(saves / "W" / "icon.png", word);
             return saves / "W" / "icon.png";
         },
         "world:W", nullptr, &QuickJoinItem::icon_base64,
         [](const std::string& word) { return "data:image/png;base64," + base64_encode(word); }},
        {"servers.dat",
         [&](const std::string& word) {
             write_servers({{word, "s.test", std::nullopt}});
             return game() / "servers.dat";
         },
         "server:s.test", &QuickJoinItem::name, nullptr, [](const std::string& word) { return word; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        now = second + std::chrono::milliseconds(500);
        const fs::path file = c.write("Aaaaaa");
        const auto size = fs::file_size(file);
        stamp(file);
        EXPECT_EQ(field(c.id, c.text, c.optional), c.shown("Aaaaaa"));
        // Rewritten in place with the same size, stamped with the same second.
        ASSERT_EQ(c.write("Bbbbbb"), file);
        ASSERT_EQ(fs::file_size(file), size);
        stamp(file);
        now = second + std::chrono::milliseconds(900);
        EXPECT_EQ(field(c.id, c.text, c.optional), c.shown("Bbbbbb"));
        // Seconds later the file is read once more, and its identity then stands for it.
        now = second + std::chrono::seconds(10);
        EXPECT_EQ(field(c.id, c.text, c.optional), c.shown("Bbbbbb"));
    }
}

// The panel pings a server every 20 s and asks for the list every 5 s. Past the icon cache's room
// every ping changes the file, and each list call rewrote all of its 4 MiB (0.7 GB an hour). What
// the pings find reaches each cache file at most once a minute (the list shows it meanwhile), only
// when the file's content changes, and at once when the application ends.
TEST_F(QuickJoinItemsTest, PingsReachTheCachesAtMostOnceAMinute) {
    auto now = std::chrono::steady_clock::now();
    (void)set_clocks({.steady = [&] { return now; }});
    const fs::path icons = common::app_data_dir() / "server-icon-cache.json";
    const fs::path versions = common::app_data_dir() / "server-version-cache.json";
    const std::string other_icon = "data:image/png;base64,AQ==";
    write_servers({{"A", "a.test", std::nullopt}, {"B", "b.test", std::nullopt}});
    auto files = [&] {
        return std::pair{tolvex::test::read_file(icons), tolvex::test::read_file(versions)};
    };
    auto shown = [&](const std::string& ip) {
        for (const auto& row : build_quickjoin_items())
            if (row.ip_or_folder == ip) return row.icon_base64.value_or("") + " " + row.mc_version.value_or("");
        return std::string("(no row)");
    };

    remember_ping("a.test", Icon, "1.20.1");
    EXPECT_EQ(shown("a.test"), Icon + " 1.20.1");
    const auto first = files();
    EXPECT_EQ(first, (std::pair<std::string, std::string>{R"({"a.test":")" + Icon + R"("})", R"({"a.test":"1.20.1"})"}));

    // A ping 10 s later: shown at once, written only when a minute has passed since the write.
    now += std::chrono::seconds(10);
    remember_ping("b.test", other_icon, "1.21");
    EXPECT_EQ(shown("b.test"), other_icon + " 1.21");
    now += std::chrono::seconds(49);
    EXPECT_EQ(shown("b.test"), other_icon + " 1.21");
    EXPECT_EQ(files(), first);
    now += std::chrono::seconds(1);
    EXPECT_EQ(shown("b.test"), other_icon + " 1.21");
    const auto second = files();
    EXPECT_NE(second.first.find("b.test"), std::string::npos);
    EXPECT_NE(second.second.find("b.test"), std::string::npos);

    // Past the minute, a ping that brings what the files hold changes nothing and writes nothing.
    now += std::chrono::minutes(2);
    const auto written = common::regular_file_identity(icons);
    remember_ping("a.test", Icon, "1.20.1");
    EXPECT_EQ(shown("a.test"), Icon + " 1.20.1");
    EXPECT_EQ(common::regular_file_identity(icons), written);

    // What waits when the application ends is written then.
    remember_ping("c.test", other_icon, "1.8.9");
    EXPECT_EQ(files(), second);
    flush_server_caches();
    EXPECT_NE(tolvex::test::read_file(icons).find("c.test"), std::string::npos);
    EXPECT_NE(tolvex::test::read_file(versions).find("\"c.test\":\"1.8.9\""), std::string::npos);
}

TEST_F(QuickJoinItemsTest, BrokenServersDatIsReported) {
    tolvex::test::write_file(game() / "servers.dat", "\x0A\x00");
    test::write_world(game() / "saves", "W", NbtBuilder().bytes());
    testing::internal::CaptureStderr();
    auto got = ids();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, (std::vector<std::string>{"world:W"}));
    EXPECT_NE(err.find("[QuickJoin] servers.dat parse failed (" + (game() / "servers.dat").string() +
                       "): servers.dat NBT error: "),
              std::string::npos)
        << err;
    // The real sample file reads, and no host named in it is contacted: the list only reads files.
    fs::copy_file(tolvex::test::sample_data_dir() / "nbt" / "servers.dat", game() / "servers.dat",
                  fs::copy_options::overwrite_existing);
    auto rows = read_server_items(game() / "servers.dat");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 7u);
    // A saves "folder" that is a file is reported, and the servers still come.
    fs::remove_all(game() / "saves");
    tolvex::test::write_file(game() / "saves", "file");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ids().size(), 7u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[QuickJoin] read_worlds error: "), std::string::npos);
}

// The real tolvex-invoke program: the list as the front end receives it, and a ping of an address
// where nothing listens.
TEST_F(QuickJoinItemsTest, ThroughTolvexInvoke) {
    test::use_silent_resolver(sandbox);
    test::write_world(game() / "saves", "W", NbtBuilder().str("LevelName", "World").bytes());
    write_servers({{"S", "s.test:25570", std::nullopt}});
    auto out = sandbox.root() / "invoke.out";
    auto invoke = [&](const std::string& name, const std::string& args) {
        auto r = tolvex::test::run_command(fmt::format("{} {} {} >{} 2>&1",
                                                       test::shell_quote(TOLVEX_BINARY_DIR "/src/tolvex-invoke"), name,
                                                       test::shell_quote(args), test::shell_quote(out.string())));
        EXPECT_EQ(r.status, 0) << tolvex::test::read_file(out);
        return tolvex::test::read_file(out);
    };
    EXPECT_EQ(invoke("cmd_get_quickjoin_items", "{}"),
              R"([{"id":"world:W","kind":"world","name":"World","ipOrFolder":"W","iconBase64":null,"lastPlayedMs":0,)"
              R"("gameType":0,"isHardcore":false,"mcVersion":null},{"id":"server:s.test:25570","kind":"server","name":"S",)"
              R"("ipOrFolder":"s.test:25570","iconBase64":null,"lastPlayedMs":0,"gameType":null,"isHardcore":false,)"
              R"("mcVersion":null}])"
              "\n");
    const std::string dead = "127.0.0.1:" + std::to_string(test::free_loopback_port(false));
    EXPECT_EQ(invoke("cmd_ping_server_status", R"({"ip":")" + dead + R"("})"), "{\"icon\":null,\"version\":null}\n");
}

// The panel asks for the list every 5 s with the token of the one it holds. While nothing in the
// game folder moved, the answer says so and no level.dat (nor icon.png, nor servers.dat) is opened;
// a world whose level.dat changes is read again, alone. The plain call answers the list as always.
TEST_F(QuickJoinItemsTest, APollWithNothingChangedReadsNoLevelDat) {
    const std::string png(300, 'p');
    const std::pair<const char*, std::int64_t> worlds[] = {{"Alpha", 300}, {"Beta", 200}, {"Gamma", 100}};
    for (const auto& [name, played] : worlds) {
        test::write_world(game() / "saves", name,
                          NbtBuilder().str("LevelName", name).tag(4, "LastPlayed").i64(played).bytes());
        tolvex::test::write_file(game() / "saves" / name / "icon.png", png);
    }
    write_servers({{"S", "s.test", Icon}});
    tolvex::test::write_file(game() / "logs" / "latest.log", "Connecting to s.test\n");
    clock_long_after_every_file();
    const auto& table = commands::command_table();
    EXPECT_EQ(table.find("cmd_get_quickjoin_items")->keys, std::vector<std::string>{"since"});
    auto poll = [&](const std::string& since) {
        auto r = bridge::invoke(table, "cmd_get_quickjoin_items", json::Value{{"since", since}});
        EXPECT_TRUE(r);
        return r ? *r : json::Ordered();
    };
    auto names = [](const json::Ordered& items) {
        std::vector<std::string> out;
        for (const auto& i : items)
            out.push_back(i.at("name").get<std::string>());
        return out;
    };

    const auto first = poll("");
    ASSERT_TRUE(first.is_object()) << first.dump();
    ASSERT_TRUE(first.at("token").is_string());
    const std::string token = first.at("token").get<std::string>();
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(first.at("unchanged"), false);
    EXPECT_EQ(names(first.at("items")), (std::vector<std::string>{"S", "Alpha", "Beta", "Gamma"}));
    // The plain call, as every caller made it so far: the same list.
    auto plain = bridge::invoke(table, "cmd_get_quickjoin_items", json::Value::object());
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, first.at("items"));

    test::FileEvents events;
    events.watch(game());
    for (const auto& [name, played] : worlds)
        events.watch(game() / "saves" / name);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(json::write_compact(poll(token)),
                  fmt::format(R"({{"token":"{}","unchanged":true,"items":null}})", token));
        EXPECT_EQ(events.take(), std::vector<std::string>{});
    }

    test::write_world(game() / "saves", "Beta",
                      NbtBuilder().str("LevelName", "Beta renamed").tag(4, "LastPlayed").i64(200).bytes());
    (void)events.take(); // the test's own write
    const auto changed = poll(token);
    EXPECT_EQ(changed.at("unchanged"), false);
    ASSERT_TRUE(changed.at("token").is_string());
    EXPECT_NE(changed.at("token").get<std::string>(), token);
    EXPECT_EQ(names(changed.at("items")), (std::vector<std::string>{"S", "Alpha", "Beta renamed", "Gamma"}));
    if (test::FileEvents::supported()) {
        EXPECT_EQ(events.take(), std::vector<std::string>{"open Beta/level.dat"});
    }
    // A token the list never had (an earlier run's) gets the list; one that is not text gets the
    // plain list.
    EXPECT_EQ(poll("0-0").at("unchanged"), false);
    auto odd = bridge::invoke(table, "cmd_get_quickjoin_items", json::Value{{"since", 7}});
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->is_array());
}

// Names are shown on one short line: servers.dat and level.dat can hold 65,535 bytes of one, and a
// name of control characters weighs six times that in JSON. 1,000 such servers made an answer of
// 60 MB to 360 MB every 5 s. A name is cut after 64 characters, a control character is a blank, an
// address longer than any server's leaves its row out, and the whole answer stays within its bound
// however many rows there are.
TEST_F(QuickJoinItemsTest, NamesAndTheWholeAnswerAreBounded) {
    const auto& table = commands::command_table();
    auto answer = [&] {
        auto r = bridge::invoke(table, "cmd_get_quickjoin_items", json::Value::object());
        EXPECT_TRUE(r);
        return r ? json::write_compact(*r) : std::string();
    };
    const std::string cut = std::string(DisplayNameMaxChars, 'a') + "\xE2\x80\xA6";
    std::string two_bytes;
    for (std::size_t i = 0; i < DisplayNameMaxChars; ++i)
        two_bytes += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string server_name;
        std::string shown;
    } cases[] = {
        {"60 KB of letters", std::string(60'000, 'a'), cut},
        {"60 KB of control characters", std::string(60'000, '\x01'),
         std::string(DisplayNameMaxChars, ' ') + "\xE2\x80\xA6"},
        {"a short name with a tab and a line break", "Tab\there\nnow", "Tab here now"},
        {"64 characters of two bytes each, kept whole", two_bytes, two_bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NbtServer> list;
        for (int i = 0; i < 1000; ++i)
            list.push_back({c.server_name, fmt::format("s{}.test", i), std::nullopt});
        write_servers(list);
        const auto items = build_quickjoin_items();
        ASSERT_EQ(items.size(), 1000u);
        EXPECT_EQ(items.front().name, c.shown);
        EXPECT_LT(answer().size(), 1000u * 400);
    }
    // A world's name is cut the same way.
    test::write_world(game() / "saves", "Long",
                      NbtBuilder().str("LevelName", std::string(40'000, 'a')).bytes());
    write_servers({});
    ASSERT_EQ(build_quickjoin_items().size(), 1u);
    EXPECT_EQ(build_quickjoin_items().front().name, cut);
    fs::remove_all(game() / "saves");

    // 10,000 servers whose addresses are 1,000 control characters: each row would write 12 KB of
    // escapes, 120 MB in all. The answer keeps the rows that fit in its bound, in the list's order;
    // an address past 1,024 bytes is no server's.
    std::vector<NbtServer> list;
    for (std::size_t i = 0; i < ServersDatMaxEntries; ++i)
        list.push_back({"S", fmt::format("{:05}{}", i, std::string(995, '\x01')), std::nullopt});
    list[0].ip = "long" + std::string(RecentAddressMaxBytes, 'a');
    write_servers(list);
    const std::string text = answer();
    EXPECT_LE(text.size(), QuickJoinAnswerMaxBytes);
    EXPECT_GT(text.size(), QuickJoinAnswerMaxBytes - (64u << 10));
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed && parsed->is_array());
    ASSERT_GT(parsed->size(), 1000u);
    EXPECT_LT(parsed->size(), ServersDatMaxEntries - 1);
    EXPECT_EQ((*parsed)[0].at("ipOrFolder").get<std::string>().substr(0, 5), "00001");
    EXPECT_EQ(parsed->back().at("ipOrFolder").get<std::string>().substr(0, 5),
              fmt::format("{:05}", parsed->size()));
}

// Each ping of a server with a large icon into a full icon cache rewrote the whole 4 MiB file: 475
// MiB in one round of 120 pings. What the pings find now waits for the next list call, which
// writes each cache once; until then the list already shows it.
TEST_F(QuickJoinItemsTest, PingsWriteTheCachesOncePerList) {
    if (!test::FileEvents::supported())
        GTEST_SKIP() << "the files' events cannot be watched here";
    if (!test::node_peers_installed())
        GTEST_SKIP() << "tests/servers/node has no node_modules (npm ci)";
    test::use_silent_resolver(sandbox);
    const std::string prefix = "data:image/png;base64,";
    auto icon_of = [&](char fill) {
        return prefix + std::string((IconMaxBytes - prefix.size() - 64) / 4 * 4, fill);
    };
    // A full cache of other servers' icons.
    const int fits = static_cast<int>(ServerCacheMaxBytes / (icon_of('A').size() + 24));
    for (int i = 0; i < fits + 2; ++i)
        store_icon_cache(fmt::format("old{}.test", i), icon_of('A'));
    const auto full = load_icon_cache().size();
    ASSERT_GT(full, 50u);

    tolvex::test::write_file(sandbox.root() / "favicon.txt", icon_of('B'));
    test::Child node({"node", (test::node_peer_dir() / "status_server.js").string(),
                      (sandbox.root() / "favicon.txt").string(), "Paper 1.20.1", "763"});
    auto listening = node.line(std::chrono::seconds(30));
    ASSERT_TRUE(listening && listening->starts_with("listening "));
    const std::string port = listening->substr(10);
    // Twenty addresses of the one server: the cache keys them by their text as passed.
    std::vector<std::string> addresses;
    for (int i = 0; i < 20; ++i)
        addresses.push_back("127.0.0.1:" + std::string(static_cast<std::size_t>(i), '0') + port);
    write_servers({{"Pinged", addresses[3], std::nullopt}});
    (void)build_quickjoin_items(); // the recent-server state is written once

    test::FileEvents events;
    events.watch(common::app_data_dir());
    // The files moved into place in the data folder: the caches' writes (each call also reads files).
    auto writes = [&] {
        std::vector<std::string> out;
        for (auto& e : events.take())
            if (e.starts_with("moved "))
                out.push_back(e);
        return out;
    };
    const auto& table = commands::command_table();
    for (const auto& ip : addresses) {
        auto r = bridge::invoke(table, "cmd_ping_server_status", json::Value{{"ip", ip}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->at("version"), "1.20.1");
    }
    EXPECT_EQ(writes(), std::vector<std::string>{});
    EXPECT_EQ(load_icon_cache().at(addresses[3]), icon_of('B'));

    auto items = build_quickjoin_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].icon_base64, icon_of('B'));
    EXPECT_EQ(items[0].mc_version, "1.20.1");
    EXPECT_EQ(writes(), (std::vector<std::string>{"moved TolvexLauncher/server-icon-cache.json",
                                                  "moved TolvexLauncher/server-version-cache.json"}));
    // The file holds every pinged icon; the oldest of the others made room.
    ServerCache cache = load_icon_cache();
    for (const auto& ip : addresses)
        EXPECT_EQ(cache.count(ip), 1u) << ip;
    EXPECT_FALSE(cache.contains("old0.test"));
    EXPECT_LE(fs::file_size(common::app_data_dir() / "server-icon-cache.json"), ServerCacheMaxBytes);
    // A list call with nothing new writes nothing.
    (void)build_quickjoin_items();
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST(QuickJoinTargetRecord, Forms) {
    struct Case {
        const char* json;
        std::string result; // "kind|ipOrFolder" or the error text
    };
    const Case cases[] = {
        {R"({"kind":"server","ipOrFolder":"a.test","other":1})", "server|a.test"},
        {R"(["world","My World"])", "world|My World"},
        {R"({"kind":"server"})", "missing field `ipOrFolder`"},
        {R"(["world"])", "invalid length 1, expected struct QuickJoinTarget with 2 elements"},
        {R"("server")", "invalid type: string \"server\", expected struct QuickJoinTarget"},
        {R"({"kind":"server","ipOrFolder":"a","kind":"world"})", "duplicate field `kind`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = json::read_document<QuickJoinTarget>(c.json);
        std::string got = r ? r->kind + "|" + r->ipOrFolder : r.error();
        EXPECT_EQ(got.substr(0, c.result.size()), c.result);
    }
}

TEST(ServerCommands, TableAndPingsThroughTheDispatcher) {
    tolvex::test::Sandbox box;
    test::use_silent_resolver(box);
    const auto& table = commands::command_table();
    for (auto name : {"cmd_ping_server_status", "cmd_ping_server_icon", "cmd_get_quickjoin_items"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(table.find(name), nullptr);
        EXPECT_EQ(table.find(name)->kind, bridge::Kind::Async);
    }
    EXPECT_EQ(table.find("cmd_ping_server_status")->keys, std::vector<std::string>{"ip"});
    // Nothing listens: both answers are null and no cache file appears.
    const std::string dead = "127.0.0.1:" + std::to_string(test::free_loopback_port(false));
    auto status = bridge::invoke(table, "cmd_ping_server_status", json::Value{{"ip", dead}});
    ASSERT_TRUE(status);
    EXPECT_EQ(json::write_compact(*status), R"({"icon":null,"version":null})");
    auto icon = bridge::invoke(table, "cmd_ping_server_icon", json::Value{{"ip", dead}});
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->is_null());
    EXPECT_FALSE(fs::exists(common::app_data_dir() / "server-icon-cache.json"));

    if (!test::node_peers_installed()) GTEST_SKIP() << "tests/servers/node has no node_modules (npm ci)";
    tolvex::test::write_file(box.root() / "favicon.txt", " " + Icon + "\n");
    test::Child node({"node", (test::node_peer_dir() / "status_server.js").string(), (box.root() / "favicon.txt").string(),
                      "Paper 1.20.1", "763"});
    auto listening = node.line(std::chrono::seconds(30));
    ASSERT_TRUE(listening && listening->starts_with("listening "));
    const std::string ip = "LocalHost:" + listening->substr(10); // the key keeps the text as passed
    auto live = bridge::invoke(table, "cmd_ping_server_status", json::Value{{"ip", ip}});
    ASSERT_TRUE(live);
    // Answered as received, cached trimmed, both under the address exactly as passed.
    EXPECT_EQ(json::write_compact(*live), R"({"icon":" data:image/png;base64,AA==\n","version":"1.20.1"})");
    EXPECT_EQ(load_icon_cache().at(ip), Icon);
    EXPECT_EQ(load_version_cache().at(ip), "1.20.1");
}

} // namespace
} // namespace tolvex::servers
