// The quick-join list over a game folder that is not what it seems: FIFOs, devices and sparse
// giants where the game keeps its files, a servers.dat of millions of empty entries, a state file
// that grows without end or does not read, a cache with a key written twice, odd log names, and
// hosts that are not what they look like.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/servers/address.hpp"
#include "core/servers/caches.hpp"
#include "core/servers/items.hpp"
#include "core/servers/nbt.hpp"
#include "core/servers/ping.hpp"
#include "core/servers/recents.hpp"
#include "core/servers/worlds.hpp"

#include "kit.hpp"
#include "support/odd_files.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::servers {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OddGameFolderTest : public tolvex::test::SandboxTest {
protected:
    fs::path game() const { return common::minecraft_dir(); }
    static void make_world(const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy_file(tolvex::test::sample_data_dir() / "nbt" / "level-1.20.1-server.dat", folder / "level.dat");
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& i : build_quickjoin_items()) out.push_back(i.id);
        return out;
    }
};

// A FIFO (or a link to /dev/zero, or a sparse 6 GiB file) in every place the list reads a file: the
// list still answers at once and shows everything that does read.
TEST_F(OddGameFolderTest, TheListAnswersWithFifosAndGiantsInEveryPlace) {
    make_world(game() / "saves" / "Good");
    ASSERT_TRUE(tolvex::test::make_fifo(game() / "saves" / "Piped" / "level.dat"));
    fs::create_directories(game() / "saves" / "Zero");
    fs::create_symlink("/dev/zero", game() / "saves" / "Zero" / "level.dat");
    ASSERT_TRUE(tolvex::test::make_sparse_file(game() / "saves" / "Huge" / "level.dat", 6ll << 30));
    make_world(game() / "saves" / "PipedIcon");
    ASSERT_TRUE(tolvex::test::make_fifo(game() / "saves" / "PipedIcon" / "icon.png"));
    make_world(game() / "saves" / "ZeroIcon");
    fs::create_symlink("/dev/zero", game() / "saves" / "ZeroIcon" / "icon.png");
    ASSERT_TRUE(tolvex::test::make_fifo(game() / "servers.dat"));
    ASSERT_TRUE(tolvex::test::make_fifo(game() / "options.txt"));
    ASSERT_TRUE(tolvex::test::make_fifo(game() / "logs" / "latest.log"));
    fs::create_symlink("/dev/zero", game() / "logs" / "zero.log");
    ASSERT_TRUE(tolvex::test::make_sparse_file(game() / "logs" / "huge.log", 6ll << 30));

    const auto began = std::chrono::steady_clock::now();
    auto rows = build_quickjoin_items();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    std::vector<std::string> got;
    for (const auto& r : rows) {
        got.push_back(r.ip_or_folder);
        EXPECT_FALSE(r.icon_base64) << r.ip_or_folder;
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Good", "PipedIcon", "ZeroIcon"}));

    // A servers.dat that is a link to /dev/zero, or sparse and huge, is refused the same way.
    fs::remove(game() / "servers.dat");
    fs::create_symlink("/dev/zero", game() / "servers.dat");
    EXPECT_FALSE(read_server_items(game() / "servers.dat"));
    fs::remove(game() / "servers.dat");
    ASSERT_TRUE(tolvex::test::make_sparse_file(game() / "servers.dat", 6ll << 30));
    EXPECT_FALSE(read_server_items(game() / "servers.dat"));
}

TEST_F(OddGameFolderTest, AServersListPastItsCapKeepsItsFirstEntries) {
    // An unnamed root holding the list "servers" of n compounds, each an "ip" of s<i>.test (or
    // empty compounds, 1 byte each, a few KiB gzipped).
    auto list_of = [](std::uint32_t n, bool named) {
        std::string b = std::string("\x0a\x00\x00\x09\x00\x07servers\x0a", 14);
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((n >> shift) & 0xFF));
        for (std::uint32_t i = 0; i < n; ++i) {
            if (named) {
                const std::string ip = fmt::format("s{}.test", i);
                b += std::string("\x08\x00\x02ip", 5);
                b.push_back(static_cast<char>(ip.size() >> 8));
                b.push_back(static_cast<char>(ip.size() & 0xFF));
                b += ip;
            }
            b.push_back('\0');
        }
        b.push_back('\0');
        return b;
    };
    struct Case {
        std::uint32_t entries;
        bool named;
    } cases[] = {{static_cast<std::uint32_t>(ServersDatMaxEntries), true},
                 {static_cast<std::uint32_t>(ServersDatMaxEntries) + 1, true},
                 {10'000'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        // One server too many costs that server, not the whole list.
        auto read = parse_servers_dat(list_of(c.entries, c.named));
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->servers.size(), ServersDatMaxEntries);
        if (c.named) {
            EXPECT_EQ(read->servers.front().ip, "s0.test");
            EXPECT_EQ(read->servers.back().ip, fmt::format("s{}.test", ServersDatMaxEntries - 1));
        }
    }
}

TEST_F(OddGameFolderTest, TheRecentServerStateStaysBoundedAndReplacesWhatDoesNotRead) {
    const fs::path app = common::app_data_dir();
    const fs::path state_file = app / std::string(RecentsStateFile);
    // Chat lines that mention "Connecting to " add a server each.
    std::string log;
    for (int i = 0; i < 2000; ++i) log += fmt::format("[CHAT] Connecting to s{}.test, 25565\n", i);
    tolvex::test::write_file(game() / "logs" / "latest.log", log);
    auto servers = update_recent_servers(app, game());
    EXPECT_EQ(servers.size(), RecentServersMax);
    // The most recent ones stay: the later a line, the later its time.
    EXPECT_TRUE(servers.contains("s1999.test:25565"));
    EXPECT_FALSE(servers.contains("s0.test:25565"));
    auto stored = read_recents_state(tolvex::test::read_file(state_file));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->servers.size(), RecentServersMax);

    // A state file nested too deep to read is replaced as a missing one would be.
    fs::remove(game() / "logs" / "latest.log");
    const std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& bad : {deep, std::string("{\"servers\":") + std::string(100000, '[')}) {
        tolvex::test::write_file(state_file, bad);
        tolvex::test::write_file(game() / "options.txt", "lastServer:back.test\n");
        auto again = update_recent_servers(app, game());
        EXPECT_TRUE(again.contains("back.test:25565"));
        EXPECT_TRUE(read_recents_state(tolvex::test::read_file(state_file)));
    }
}

// What the state holds is bounded as what is read: a 9 MiB "lastServer:" value (once written as a
// 19 MB state that never read back, so every call rewrote it) is passed over for the next line, a
// log line with a host as long is not recorded, and of 1,500 logs the 1,000 changed last keep
// offsets. What is written reads back, and a second call writes nothing.
TEST_F(OddGameFolderTest, TheRecentServerStateHoldsOnlyWhatReadsBack) {
    const fs::path app = common::app_data_dir();
    const fs::path state_file = app / std::string(RecentsStateFile);
    const std::string giant(9u << 20, 'a');
    tolvex::test::write_file(game() / "options.txt", "lastServer:" + giant + "\nlastServer:later.test\n");
    // Within the 2 MiB a log is read by at most.
    const std::string long_host(RecentsLogWindow / 2, 'b');
    tolvex::test::write_file(game() / "logs" / "latest.log",
                             "Connecting to " + long_host + ".test, 25565\nConnecting to log.test, 25565\n");
    constexpr int Logs = 1500;
    for (int i = 0; i < Logs; ++i) {
        const fs::path log = game() / "logs" / fmt::format("old-{:04}.log", i);
        tolvex::test::write_file(log, fmt::format("Connecting to s{}.test, 25565\n", i));
        // The higher the number, the later the log changed.
        fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(Logs - i));
    }
    auto servers = update_recent_servers(app, game());
    EXPECT_TRUE(servers.contains("later.test:25565"));
    EXPECT_TRUE(servers.contains("log.test:25565"));
    for (const auto& [key, server] : servers) EXPECT_LE(server.address.size(), RecentAddressMaxBytes);
    EXPECT_LE(fs::file_size(state_file), RecentsStateCap);
    auto stored = read_recents_state(tolvex::test::read_file(state_file));
    ASSERT_TRUE(stored);
    EXPECT_LE(stored->log_offsets.size(), RecentLogFilesMax);
    EXPECT_TRUE(stored->log_offsets.contains((game() / "logs" / "latest.log").string()));
    EXPECT_TRUE(stored->log_offsets.contains((game() / "logs" / fmt::format("old-{:04}.log", Logs - 1)).string()));
    EXPECT_FALSE(stored->log_offsets.contains((game() / "logs" / "old-0000.log").string()));
    const auto written = common::regular_file_identity(state_file);
    (void)update_recent_servers(app, game());
    EXPECT_EQ(common::regular_file_identity(state_file), written);
}

// The state the launcher writes nests three levels deep and stays far below its cap. A deeper or
// longer file, or one that is no file, reads as missing (and is replaced) without being walked whole.
TEST_F(OddGameFolderTest, AStateFileTooDeepTooLongOrNoFileReadsAsMissing) {
    const fs::path app = common::app_data_dir();
    const fs::path state_file = app / std::string(RecentsStateFile);
    const std::string nested = "{\"x\":" + std::string(40, '[') + std::string(40, ']') + "}";
    EXPECT_FALSE(read_recents_state(nested));
    EXPECT_TRUE(read_recents_state("{\"x\":[[[]]],\"servers\":{}}"));
    tolvex::test::write_file(game() / "options.txt", "lastServer:back.test\n");
    const std::string valid_but_long =
        R"({"servers":{"kept.test:25565":{"address":"kept.test","last_played_ms":1}},"x":")" +
        std::string(RecentsStateCap, 'x') + "\"}";
    ASSERT_TRUE(read_recents_state(valid_but_long));
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"fifo", [&] { ASSERT_TRUE(tolvex::test::make_fifo(state_file)); }},
        {"sparse", [&] { ASSERT_TRUE(tolvex::test::make_sparse_file(state_file, 6ull << 30)); }},
        {"past the cap", [&] { tolvex::test::write_file(state_file, valid_but_long); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(state_file);
        c.make();
        auto servers = update_recent_servers(app, game());
        EXPECT_TRUE(servers.contains("back.test:25565"));
        EXPECT_FALSE(servers.contains("kept.test:25565"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state_file)));
        EXPECT_LT(fs::file_size(state_file), 4096u);
    }
}

TEST_F(OddGameFolderTest, ALogWhoseNameIsNotUtf8IsReadOnce) {
    const fs::path app = common::app_data_dir();
    const fs::path log = game() / "logs" / "odd-\xff.log";
    tolvex::test::write_file(log, "Connecting to first.test, 25565\n");
    EXPECT_TRUE(update_recent_servers(app, game()).contains("first.test:25565"));
    // Same length, other text: read again, it would add a server.
    tolvex::test::write_file(log, "Connecting to other.test, 25565\n");
    EXPECT_FALSE(update_recent_servers(app, game()).contains("other.test:25565"));
}

TEST_F(OddGameFolderTest, ACacheKeyWrittenTwiceKeepsItsLastValue) {
    tolvex::test::write_file(common::app_data_dir() / std::string(VersionCacheFile),
                             R"({"a.test":"1.8","b.test":"1.12","a.test":"1.20"})");
    EXPECT_EQ(load_version_cache(), (ServerCache{{"a.test", "1.20"}, {"b.test", "1.12"}}));
    store_version_cache("c.test", "1.21");
    EXPECT_EQ(load_version_cache(), (ServerCache{{"a.test", "1.20"}, {"b.test", "1.12"}, {"c.test", "1.21"}}));
}

TEST_F(OddGameFolderTest, WorldIconsAreEncodedOncePerFileIdentity) {
    make_world(game() / "saves" / "W");
    tolvex::test::write_file(game() / "saves" / "W" / "icon.png", "one");
    auto first = read_world_items(game() / "saves");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].icon_base64, "data:image/png;base64,b25l");
    // A new icon (other size, other time) is encoded again.
    tolvex::test::write_file(game() / "saves" / "W" / "icon.png", "second");
    auto second = read_world_items(game() / "saves");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0].icon_base64, "data:image/png;base64,c2Vjb25k");
    fs::remove(game() / "saves" / "W" / "icon.png");
    EXPECT_EQ((*read_world_items(game() / "saves"))[0].icon_base64, std::nullopt);
}

// Ten worlds with an 8 MiB icon.png once made every answer 107 MiB. A world icon is bounded as a
// server icon is (its data URL within IconMaxBytes), and the icons of one answer in sum: 200
// servers with 60 KiB icons keep theirs only as long as the sum stays within QuickJoinIconsMaxBytes,
// the newest first; the items after the first icon that does not fit show none.
TEST_F(OddGameFolderTest, IconsAreBoundedOneByOneAndInSum) {
    struct Case {
        const char* world;
        std::uint64_t bytes;
        bool shown;
    } cases[] = {
        {"small", 6 * 1024, true},
        {"at-the-cap", WorldIconMaxBytes, true},
        {"past-the-cap", WorldIconMaxBytes + 1, false},
    };
    for (const auto& c : cases) {
        make_world(game() / "saves" / c.world);
        tolvex::test::write_file(game() / "saves" / c.world / "icon.png", std::string(c.bytes, 'p'));
    }
    for (int i = 0; i < 10; ++i) {
        make_world(game() / "saves" / fmt::format("giant-{}", i));
        ASSERT_TRUE(tolvex::test::make_sparse_file(game() / "saves" / fmt::format("giant-{}", i) / "icon.png", 8u << 20));
    }
    auto worlds = read_world_items(game() / "saves");
    ASSERT_TRUE(worlds);
    ASSERT_EQ(worlds->size(), 13u);
    for (const auto& row : *worlds) {
        SCOPED_TRACE(row.ip_or_folder);
        bool shown = false;
        for (const auto& c : cases)
            if (row.ip_or_folder == c.world) shown = c.shown;
        EXPECT_EQ(row.icon_base64.has_value(), shown);
        if (row.icon_base64) {
            EXPECT_LE(row.icon_base64->size(), IconMaxBytes);
        }
    }

    ServersDat dat;
    const std::string icon = "data:image/png;base64," + std::string(60 * 1024, 'A');
    for (int i = 0; i < 200; ++i) dat.servers.push_back({fmt::format("S{}", i), fmt::format("s{}.test", i), icon});
    tolvex::test::write_file(game() / "servers.dat", *write_servers_dat(dat));
    auto items = build_quickjoin_items();
    ASSERT_EQ(items.size(), 213u);
    std::size_t sum = 0, with_icon = 0;
    bool gap = false;
    for (const auto& item : items) {
        if (item.icon_base64) {
            sum += item.icon_base64->size();
            ++with_icon;
            if (item.kind == "server") {
                EXPECT_FALSE(gap) << item.id << " has an icon after one without";
            }
        } else if (item.kind == "server") {
            gap = true;
        }
    }
    EXPECT_LE(sum, QuickJoinIconsMaxBytes);
    EXPECT_GT(sum, QuickJoinIconsMaxBytes - icon.size() - IconMaxBytes);
    EXPECT_LT(with_icon, 200u);
}

TEST_F(OddGameFolderTest, ADanglingLevelDatLinkIsNoWorldAndNoMessage) {
    fs::create_directories(game() / "saves" / "Dangling");
    fs::create_symlink(game() / "nowhere.dat", game() / "saves" / "Dangling" / "level.dat");
    testing::internal::CaptureStderr();
    auto rows = read_world_items(game() / "saves");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(err, "");
}

// A listening socket on a loopback address that records whether anyone connected.
class Listener {
public:
    explicit Listener(int family) {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close();
                return;
            }
            socklen_t len = sizeof a;
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
            m_port = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close();
                return;
            }
            socklen_t len = sizeof a;
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
            m_port = ntohs(a.sin_port);
        }
        ::listen(m_fd, 4);
    }
    ~Listener() { close(); }
    [[nodiscard]] bool ok() const { return m_fd >= 0; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // Whether a connection is waiting to be accepted.
    [[nodiscard]] bool connected() const {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 200) == 1;
    }

private:
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

TEST_F(OddGameFolderTest, HostsThatAreNotWhatTheyLookLike) {
    test::use_silent_resolver(sandbox);
    // A NUL inside the host: the resolver would see only "127.0.0.1" and ping that.
    Listener v4(AF_INET);
    ASSERT_TRUE(v4.ok());
    const std::string cut = std::string("127.0.0.1\0.evil.test", 20);
    EXPECT_FALSE(resolve_and_ping_server(cut, v4.port(), 1s));
    EXPECT_FALSE(v4.connected());

    // "[::1]:PORT": the brackets belong to the stored address, not to the name looked up.
    Listener v6(AF_INET6);
    if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    auto address = parse_server_address(fmt::format("[::1]:{}", v6.port()));
    EXPECT_EQ(address.host, "[::1]");
    (void)resolve_and_ping_server(address.host, address.port, 1s);
    EXPECT_TRUE(v6.connected());
}

} // namespace
} // namespace tolvex::servers
