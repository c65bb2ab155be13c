// The transfer engine against Node's own HTTP/2 and HTTP/1.1 servers: connections counted on the
// server's side, a reset stream, and the temporary files of the verified download.
#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"
#include "core/common/transfer.hpp"
#include "platform/process_control.hpp"
#include "support/http_fake.hpp"
#include "support/node_fake.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvex {
namespace {
namespace fs = std::filesystem;

class TransferTest : public test::SandboxTest {
protected:
    void SetUp() override {
        sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
        if (!test::NodeFake::node_available()) GTEST_SKIP() << "node is not installed";
        for (int i = 0; i < Files; ++i) {
            std::string body = fmt::format("file {} ", i);
            body.resize(1000 + i * 37, static_cast<char>('a' + i % 26));
            test::write_file(served / fmt::format("f/{}.bin", i), body);
            bodies.push_back(std::move(body));
        }
    }

    // Fetches every file (and `extra`) through one engine; the outcome of each path.
    std::map<std::string, Status> fetch_all(const std::string& base, std::size_t limit,
                                            const std::vector<std::string>& extra = {}) {
        auto client = common::http_client();
        EXPECT_TRUE(client);
        std::map<std::string, Status> out;
        std::mutex m;
        common::TransferEngine engine(*client, limit);
        common::TransferGroup group(engine);
        std::vector<std::string> paths;
        for (int i = 0; i < Files; ++i) paths.push_back(fmt::format("/f/{}.bin", i));
        paths.insert(paths.end(), extra.begin(), extra.end());
        for (std::size_t k = 0; k < paths.size(); ++k) {
            std::optional<std::string> sha;
            if (k < bodies.size()) sha = common::sha1_hex(bodies[k]);
            group.submit({.url = base + paths[k], .destination = fs::path(got) / fmt::format("{}.bin", k), .sha1 = sha,
                          .durability = common::Durability::Deferred},
                         [&, p = paths[k]](Status st) {
                             std::lock_guard lock(m);
                             out.emplace(p, std::move(st));
                         });
        }
        group.wait();
        return out;
    }

    static constexpr int Files = 120;
    fs::path served = sandbox.root() / "served";
    fs::path got = [this] {
        fs::create_directories(sandbox.root() / "got");
        return sandbox.root() / "got";
    }();
    std::vector<std::string> bodies;
};

TEST_F(TransferTest, ManyTransfersShareFewConnections) {
    auto tls = test::make_test_certificates(sandbox.root() / "tls");
    ASSERT_TRUE(tls);
    sandbox.set_env("TOLVEX_CA_BUNDLE", tls->ca.string());
    struct Case {
        const char* name;
        bool tls;
        bool h2;
        int most_connections;
    } cases[] = {
        // HTTP/2: the transfers are streams of one connection.
        {"http/2", true, true, 2},
        // HTTP/1.1: one connection per transfer in flight, each reused for the next file.
        {"http/1.1", false, false, 8},
        {"https/1.1", true, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::NodeFakeOptions o{.root = served, .h2 = c.h2};
        if (c.tls) o.cert = tls->cert, o.key = tls->key;
        test::NodeFake server(o);
        ASSERT_TRUE(server.running());
        auto results = fetch_all(server.base_url(), 8);
        ASSERT_EQ(results.size(), static_cast<std::size_t>(Files));
        for (const auto& [path, st] : results) EXPECT_TRUE(st) << path << ": " << st.error();
        for (int i = 0; i < Files; ++i) EXPECT_EQ(test::read_file(got / fmt::format("{}.bin", i)), bodies[i]);
        auto stats = server.stats();
        EXPECT_EQ(stats.requests, Files);
        EXPECT_GE(stats.connections, 1);
        EXPECT_LE(stats.connections, c.most_connections);
        if (c.h2) {
            EXPECT_LE(stats.sessions, c.most_connections);
        }
        fs::remove_all(got);
        fs::create_directories(got);
    }
}

TEST_F(TransferTest, AResetStreamFailsOnlyItsFile) {
    auto tls = test::make_test_certificates(sandbox.root() / "tls");
    ASSERT_TRUE(tls);
    sandbox.set_env("TOLVEX_CA_BUNDLE", tls->ca.string());
    test::NodeFake server({.root = served, .cert = tls->cert, .key = tls->key, .h2 = true, .reset = {"/broken.bin"}});
    ASSERT_TRUE(server.running());
    auto results = fetch_all(server.base_url(), 16, {"/broken.bin"});
    ASSERT_EQ(results.size(), static_cast<std::size_t>(Files + 1));
    for (const auto& [path, st] : results) {
        SCOPED_TRACE(path);
        if (path == "/broken.bin") {
            ASSERT_FALSE(st);
            const std::string url = server.base_url() + "/broken.bin";
            EXPECT_TRUE(st.error().starts_with("Request failed for " + url + ": ") ||
                        st.error().starts_with("Stream error for " + url + ": "))
                << st.error();
        } else {
            EXPECT_TRUE(st) << st.error();
        }
    }
    EXPECT_FALSE(fs::exists(got / fmt::format("{}.bin", Files)));
    // Ten attempts at the broken file, one request for every other.
    EXPECT_EQ(server.stats().requests, Files + 10);
    EXPECT_LE(server.stats().sessions, 3);
}

// A body larger than its record declares never fills the disk: an announced length over the size
// fails the file before a byte is written, and bytes past the size end the file at once, over
// HTTP/1.1 (with a length, or chunked without one) and over HTTP/2 (no length at all).
TEST_F(TransferTest, BodiesPastTheDeclaredSizeEndTheTransfer) {
    auto tls = test::make_test_certificates(sandbox.root() / "tls");
    ASSERT_TRUE(tls);
    sandbox.set_env("TOLVEX_CA_BUNDLE", tls->ca.string());
    const std::string& body = bodies[5]; // served with its length
    struct Case {
        const char* name;
        bool h2;
        std::string path;
        std::uint64_t declared;
        std::optional<std::string> sha;
        int requests; // 0: the file arrives
    } cases[] = {
        {"announced length, http/1.1", false, "/f/5.bin", 100, std::nullopt, 1},
        {"announced length, http/2", true, "/f/5.bin", 100, std::nullopt, 1},
        // Asking again would bring the same body: one request, not the whole retry schedule.
        {"endless chunked body, http/1.1", false, "/endless", 10000, std::nullopt, 1},
        {"endless body, http/2", true, "/endless", 10000, std::nullopt, 1},
        {"exactly the declared size", true, "/f/5.bin", body.size(), common::sha1_hex(body), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::NodeFakeOptions o{.root = served, .h2 = c.h2, .endless = {"/endless"}};
        if (c.h2) o.cert = tls->cert, o.key = tls->key;
        test::NodeFake server(o);
        ASSERT_TRUE(server.running());
        auto client = common::http_client().value();
        const fs::path dest = got / "client.jar";
        const std::string url = server.base_url() + c.path;
        auto st = common::download_file(client, {.url = url, .destination = dest, .sha1 = c.sha, .size = c.declared});
        if (c.requests == 0) {
            ASSERT_TRUE(st) << st.error();
            EXPECT_EQ(test::read_file(dest), body);
            fs::remove(dest);
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), fmt::format("Body larger than the declared {} bytes for {}", c.declared, url));
        EXPECT_EQ(server.stats().requests, c.requests);
        // Neither the destination nor a temporary file is left.
        EXPECT_TRUE(fs::is_empty(got));
    }
}

// Transfers that start together on a server without HTTP/2 each open their own connection at once.
// Each answer here begins only when every file's request has reached the server (or one of them
// gave up waiting), so a transfer held back until another connection's answer has begun (to see
// whether it could carry them all as streams, which HTTP/1.1 cannot) keeps the round from filling.
// Held back so, every transfer but the first was let go only as others ended, and a round of
// windows of the pace watch went by with nothing sent, each cut as a drip.
TEST(TransferStart, TransfersToAnHttp11ServerAreAllSentAtOnce) {
    test::Sandbox sandbox;
    sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
    struct Case {
        const char* name;
        bool tls;
    } cases[] = {
        {"http", false},
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        {"https/1.1", true},
#endif
    };
    auto tls = test::make_test_certificates(sandbox.root() / "tls");
    ASSERT_TRUE(tls);
    sandbox.set_env("TOLVEX_CA_BUNDLE", tls->ca.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int Files = 8;
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        bool gave_up = false;
        int arrived_when_given_up = 0;
        auto fake = c.tls ? std::make_unique<test::HttpFake>(*tls) : std::make_unique<test::HttpFake>();
        std::vector<std::string> bodies;
        for (int i = 0; i < Files; ++i) {
            bodies.push_back(fmt::format("file {} of the round", i));
            fake->handle(fmt::format("/f/{}.bin", i), [&, body = bodies.back()](const httplib::Request&, httplib::Response& res) {
                std::unique_lock lock(m);
                ++arrived;
                cv.notify_all();
                // A bound only for the code that never fills the round.
                if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= Files || gave_up; })) {
                    gave_up = true;
                    arrived_when_given_up = arrived;
                }
                cv.notify_all();
                res.set_content(body, "application/octet-stream");
            });
        }
        auto client = common::http_client();
        ASSERT_TRUE(client);
        const fs::path got = sandbox.root() / c.name;
        fs::create_directories(got);
        {
            common::TransferEngine engine(*client, Files);
            common::TransferGroup group(engine);
            for (int i = 0; i < Files; ++i)
                group.submit({.url = fake->base_url() + fmt::format("/f/{}.bin", i), .destination = got / fmt::format("{}.bin", i),
                              .sha1 = common::sha1_hex(bodies[i]), .durability = common::Durability::Deferred},
                             [&, i](Status st) { EXPECT_TRUE(st) << i << ": " << st.error(); });
        }
        EXPECT_FALSE(gave_up) << arrived_when_given_up << " of " << Files << " requests arrived together";
        for (int i = 0; i < Files; ++i) EXPECT_EQ(test::read_file(got / fmt::format("{}.bin", i)), bodies[i]);
    }
}

// The temporary name does not grow with the destination's, so the longest name a folder allows
// can be written; no temporary file stays.
TEST(TempNames, LongestFileNamesCanBeWrittenAndDownloaded) {
    test::Sandbox sandbox;
    sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
    test::HttpFake fake;
    fake.serve("/f", {.body = "bytes"});
    auto client = common::http_client().value();
    for (std::size_t length : {246u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const fs::path dir = sandbox.root() / fmt::format("n{}", length);
        fs::create_directories(dir);
        const std::string name(length, 'x');
        ASSERT_TRUE(common::write_file_atomic(dir / name, "written"));
        EXPECT_EQ(test::read_file(dir / name), "written");
        fs::remove(dir / name);
        auto st = common::download_file(client, fake.url("/f"), dir / name, common::sha1_hex("bytes"));
        ASSERT_TRUE(st) << st.error();
        EXPECT_EQ(test::read_file(dir / name), "bytes");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

// A pid that no process has: a child that has ended and been reaped.
long dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// The id in a temporary name is asked of the system once; a child made by fork names its own with
// its own id, never its parent's (two processes would otherwise make the same names, and the sweep
// would take the child's files for the parent's).
TEST(TempNames, AForkedChildNamesItsTemporariesWithItsOwnId) {
    const fs::path beside = fs::path("/nowhere") / "file";
    ASSERT_EQ(common::own_temp_owner(common::temp_path_beside(beside).filename().string()), ::getpid());
    pid_t pid = ::fork();
    if (pid == 0) {
        const long owner = common::own_temp_owner(common::temp_path_beside(beside).filename().string());
        ::_exit(owner == ::getpid() && common::own_pid() == ::getpid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(common::own_pid(), ::getpid());
}

TEST(TempNames, SweepRemovesOnlyTheTempsOfDeadProcesses) {
    test::Sandbox sandbox;
    const fs::path root = sandbox.root() / "data";
    const long dead = dead_pid();
    const long alive = ::getpid();
    // A process that runs but is not the one that wrote the file: the pid was handed out again.
    const long parent = ::getppid();
    const auto own_mark = platform::process_start_mark(static_cast<std::uint32_t>(alive));
    const auto parent_mark = platform::process_start_mark(static_cast<std::uint32_t>(parent));
    ASSERT_TRUE(own_mark && parent_mark);
    // What this process writes carries its start.
    EXPECT_EQ(common::temp_path_beside(root / "x.json").filename().string().rfind(
                  fmt::format(".tolvex-{}-{}-", alive, *own_mark), 0),
              0u);
    struct Case {
        std::string path;
        bool removed;
    } cases[] = {
        {fmt::format(".tolvex-{}-3.tmp", dead), true},
        {fmt::format("minecraft/libraries/a/b/.tolvex-{}-0.tmp", dead), true},
        {fmt::format("metadata/modrinth.json.{}.7.tmp", dead), true}, // the older form
        {fmt::format(".tolvex-{}-1.tmp", alive), false},
        {fmt::format(".tolvex-{}-{}-1.tmp", alive, *own_mark), false},
        {fmt::format(".tolvex-{}-{}-2.tmp", parent, *parent_mark), false},
        {fmt::format(".tolvex-{}-{}-3.tmp", alive, *own_mark + 1), true},
        {fmt::format("minecraft/versions/.tolvex-{}-{}-4.tmp", parent, *parent_mark - 1), true},
        {fmt::format(".tolvex-{}-{}-5.tmp", dead, *own_mark), true},
        {fmt::format("accounts.json.{}.2.tmp", alive), false},
        {"notes.tmp", false},
        {"backup.12.tmp", false},
        {fmt::format(".tolvex-{}-x.tmp", dead), false},
        {fmt::format("minecraft/saves/world/.tolvex-{}-1.tmp", dead), false}, // not entered
        {"accounts.json", false},
        // Names of the older form are also what mods, the game and users choose: below the game
        // folder they are never ours.
        {fmt::format("minecraft/config/mymod.{}.1.tmp", dead), false},
        {"minecraft/config/mymod.2024.1.tmp", false},
        {"minecraft/world.20240101.3.tmp", false},
        {fmt::format("minecraft/options.txt.{}.4.tmp", dead), false},
        // An earlier build's part file of an import copy is the import's own.
        {fmt::format("minecraft/resourcepacks/.Pack.zip.{}.3.import-part", dead), true},
        {fmt::format("minecraft/resourcepacks/.Pack.zip.{}.3.import-part", alive), false},
        {fmt::format("minecraft/resourcepacks/.tolvex-{}-9.tmp", dead), true},
        // The game's mods folder is the launcher's own: it empties and fills it at every launch.
        {fmt::format("minecraft/mods/sodium.jar.{}.5.tmp", dead), true},
        {fmt::format("minecraft/mods/sodium.jar.{}.5.tmp", alive), false},
    };
    for (const auto& c : cases) test::write_file(root / c.path, "x");
    EXPECT_EQ(common::sweep_stale_temps(root, {"saves"}, root / "minecraft"), 9u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs::exists(root / c.path), !c.removed);
    }
}

} // namespace
// The final flush chooses one flush of the file system only while little else waits to be written;
// a misread figure would choose it under any amount (or never), so the reading is pinned.
TEST(WrittenFiles, PendingWritesAreReadFromMeminfo) {
    const std::string head = "MemTotal:       16314976 kB\nMemFree:         1017756 kB\n";
    struct Case {
        std::string text;
        std::optional<std::uint64_t> bytes;
    };
    const std::vector<Case> cases = {
        {head + "Dirty:              1024 kB\nWriteback:           512 kB\nAnonPages:  1 kB\n", std::uint64_t{1536} * 1024},
        {head + "Writeback:  0 kB\nDirty:  0 kB\n", std::uint64_t{0}},
        {head + "Dirty:  1048576 kB\nWritebackTmp:  0 kB\nWriteback:  0 kB", std::uint64_t{1} << 30},
        {head + "Dirty:  1024 kB\n", std::nullopt},         // Writeback missing
        {head + "Dirty:  1024 MB\nWriteback:  0 kB\n", std::nullopt}, // another unit
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(common::pending_write_bytes(c.text), c.bytes) << c.text;
}

// Both ways of the flush leave every file and the list empty.
TEST(WrittenFiles, BothWaysFlushEveryFile) {
    test::Sandbox sandbox;
    for (std::uint64_t whole_below : {common::WrittenFiles::WholeFlushBelow, std::uint64_t{0}}) {
        common::WrittenFiles written;
        for (int i = 0; i < 20; ++i) {
            const fs::path file = sandbox.root() / fmt::format("w{}/{}", whole_below, i % 3) / fmt::format("{}.bin", i);
            test::write_file(file, std::string(100 + i, 'x'));
            written.add(file);
        }
        EXPECT_TRUE(written.flush(whole_below));
        EXPECT_EQ(written.size(), 0u);
        written.add(sandbox.root() / "missing" / "gone.bin");
        EXPECT_FALSE(written.flush(whole_below)) << "a file that is not there fails the flush";
    }
}

} // namespace tolvex
