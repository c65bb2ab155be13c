/*
 * Exercises the Discord presence code from its byte frames up to the worker thread. Frames, loader
 * names and activity records are checked as plain values. The worker then runs on a thread of its
 * own, first against a client that logs its calls, later over a real Unix socket answered by a
 * small peer thread. In both set-ups the test sends messages into a channel, waits until the log
 * or the peer's record shows the effect, and compares text and order. Those records are shared
 * between threads behind a mutex, and the worker's thread is declared after what it uses, so it is
 * joined first.
 */
#include "platform/discord_ipc.hpp"
#include "platform/presence.hpp"

#include "support/sandbox.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace tolvex;
using nlohmann::json;

// A frame is a four-byte little-endian opcode, a four-byte little-endian payload length, then the
// payload. The JSON here has 7 bytes, so the whole frame has 15.
TEST(DiscordFrames, LittleEndianOpcodeLengthAndJson) {
    const std::string f = platform::encode_ipc_frame(platform::IpcOpcode::Frame, R"({"a":1})");
    // The explicit length 8 matters: built from the literal alone, the string would end at the
    // first zero byte, after one character.
    EXPECT_EQ(f, std::string("\x01\x00\x00\x00\x07\x00\x00\x00", 8) + R"({"a":1})");
    // Ten bytes are the header and two of the seven payload bytes. A success that holds nothing
    // means more input is needed; the buffer has to stay as it was, because the rest is appended
    // to it next.
    std::string buffer = f.substr(0, 10);
    auto partial = platform::take_ipc_frame(buffer);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(*partial);
    // The rest of the first frame and a whole second one arrive together. Each take removes one
    // frame from the front, and an empty payload still counts as a frame.
    buffer += f.substr(10) + platform::encode_ipc_frame(platform::IpcOpcode::Ping, "");
    auto one = platform::take_ipc_frame(buffer);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->opcode, 1u);
    EXPECT_EQ((*one)->payload, R"({"a":1})");
    auto two = platform::take_ipc_frame(buffer);
    ASSERT_TRUE(two && *two);
    EXPECT_EQ((*two)->opcode, 3u);
    EXPECT_TRUE(buffer.empty());
    // The length bytes 00 00 10 00 read as 0x00100000, that is 1,048,576. The call fails on the
    // header alone instead of asking for more input, as it did for the partial frame above.
    std::string huge = std::string("\x01\x00\x00\x00\x00\x00\x10\x00", 8);
    EXPECT_FALSE(platform::take_ipc_frame(huge));
}

// Known names match whatever their letter case and get a fixed spelling; an empty name counts as
// vanilla. Another name has its first character upper-cased and the rest kept, so myMod gives
// MyMod. That character may take several bytes or become two letters: é gives É, ß gives SS.
TEST(Presence, LoaderDisplayNames) {
    struct Case {
        const char* loader;
        const char* shown;
    };
    for (Case c : {Case{"", "Vanilla"}, Case{"vanilla", "Vanilla"}, Case{"FABRIC", "Fabric"}, Case{"fAbRiC", "Fabric"},
                   Case{"forge", "Forge"}, Case{"quilt", "Quilt"}, Case{"NeoForge", "NeoForge"},
                   Case{"mymod", "Mymod"}, Case{"myMod", "MyMod"}, Case{"ßmod", "SSmod"}, Case{"élan", "Élan"}}) {
        SCOPED_TRACE(c.loader);
        EXPECT_EQ(platform::loader_display_name(c.loader), c.shown);
    }
}

TEST(Presence, ActivityRecords) {
    auto in_launcher = platform::build_activity(platform::PresenceInLauncher{}, "https://tolvex.app");
    // Compared as a whole object, so a missing or an extra key fails as well.
    EXPECT_EQ(in_launcher, json::parse(R"({"details":"In Launcher","state":"Browsing Modules",
        "assets":{"large_image":"logo","large_text":"Tolvex Launcher"},
        "buttons":[{"label":"Website","url":"https://tolvex.app"}]})"));
    auto playing = platform::build_activity(platform::PresencePlaying{"1.21.1", "fabric", 1700000000}, "https://h");
    EXPECT_EQ(playing["details"], "Playing Minecraft 1.21.1");
    // The state is built from the loader's display name, so the lower-case input already appears
    // corrected here.
    EXPECT_EQ(playing["state"], "Fabric Client");
    EXPECT_EQ(playing["timestamps"], json({{"start", 1700000000}}));
}

namespace {

// A stand-in Discord client that records the worker's calls.
struct ClientLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    // The test flips these two while the worker runs, hence atomics; the client reads them at each
    // call.
    std::atomic<bool> reachable{true};
    std::atomic<bool> set_fails{false};
    void add(std::string s) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the test can inspect it while the worker goes on
    // logging.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class FakeClient final : public platform::PresenceClient {
public:
    explicit FakeClient(ClientLog& log) : m_log(log) {}
    Status connect() override {
        m_log.add("connect");
        if (!m_log.reachable) return fail("no Discord");
        return ok();
    }
    Status set_activity(const json& a) override {
        // Logged before the outcome is chosen, so a set that fails is in the log too.
        m_log.add("set " + a["details"].get<std::string>() + " / " + a["state"].get<std::string>());
        if (m_log.set_fails) return fail("pipe broke");
        return ok();
    }
    void clear_activity() override { m_log.add("clear"); }
    void close() override { m_log.add("close"); }

private:
    // A reference, so the log must outlive the worker; the tests declare it before the WorkerRun
    // for that reason.
    ClientLog& m_log;
};

struct WorkerRun {
    explicit WorkerRun(ClientLog& log) {
        config.make_client = [&log] { return std::make_unique<FakeClient>(log); };
        config.homepage = "https://tolvex.app";
        config.idle_wait = std::chrono::milliseconds(50);
        // Started after the config is filled in, since the worker is handed it at once.
        thread = std::jthread([this](std::stop_token stop) {
            platform::discord_rpc_worker(channel, config, stop);
            // Set after the worker has returned: from then on the log gets no more entries and can
            // be compared whole.
            ended = true;
        });
    }
    platform::PresenceChannel channel;
    platform::PresenceWorkerConfig config;
    std::atomic<bool> ended{false};
    // The last member, so the first destroyed: its destructor requests a stop and joins while the
    // channel, the config and the flag still exist.
    std::jthread thread;
};

} // namespace

TEST(PresenceWorker, SetsEachPresenceOnceAndHonoursTheSwitch) {
    ClientLog log;
    WorkerRun run(log);
    const platform::PresencePlaying game{"1.20.1", "Fabric", 42};
    // The worker starts switched on (the next test connects without this message), so switching on
    // again must add neither a second connect nor a second set.
    run.channel.send(platform::PresenceSetEnabled{true});
    // Waits for the connect and the first set, so that the launcher's presence is out before a
    // game is sent to replace it.
    ASSERT_TRUE(test::wait_for([&] { return log.snapshot().size() >= 2; }));
    run.channel.send(game);
    run.channel.send(game); // the same game again: not set twice
    run.channel.send(platform::PresenceSetEnabled{false});
    run.channel.send(platform::PresencePlaying{"1.21", "mymod", 43}); // remembered, not shown
    run.channel.send(platform::PresenceSetEnabled{true});
    // Shutting down while connected gives the final clear and close, after which the worker
    // returns.
    run.channel.send(platform::PresenceShutdown{});
    ASSERT_TRUE(test::wait_for([&] { return run.ended.load(); }));
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{
                                  "connect", "set In Launcher / Browsing Modules",
                                  "set Playing Minecraft 1.20.1 / Fabric Client",
                                  "clear", "close",
                                  "connect", "set Playing Minecraft 1.21 / Mymod Client",
                                  "clear", "close"}));
}

TEST(PresenceWorker, RetriesQuietlyAndReconnectsAfterAFailedSet) {
    ClientLog log;
    // Set before the worker starts, or its first connect could succeed.
    log.reachable = false;
    WorkerRun run(log);
    // No Discord: a connect at each idle wake-up.
    ASSERT_TRUE(test::wait_for([&] { return log.snapshot().size() >= 3; }));
    log.reachable = true;
    // How many connects failed before this point depends on timing, so just the newest entry is
    // examined.
    ASSERT_TRUE(test::wait_for([&] {
        auto c = log.snapshot();
        return !c.empty() && c.back() == "set In Launcher / Browsing Modules";
    }));
    // While connected a time-out sets nothing.
    const auto settled = log.snapshot().size();
    // This spans about four idle waits of 50 ms; a worker that set the presence again on a
    // time-out would lengthen the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.snapshot().size(), settled);
    // Discord goes away: the failed set drops the client; the next wake-up connects and shows the game.
    log.set_fails = true;
    // The empty loader comes out as Vanilla Client in the text awaited below.
    run.channel.send(platform::PresencePlaying{"1.19", "", 7});
    ASSERT_TRUE(test::wait_for([&] { return log.snapshot().size() > settled; }));
    log.set_fails = false;
    // The number of tries in between varies, so the last two entries are compared: a new connect
    // directly followed by the game, which shows that the worker kept the presence it had failed
    // to set.
    ASSERT_TRUE(test::wait_for([&] {
        auto c = log.snapshot();
        return c.size() >= 2 && c[c.size() - 2] == "connect" && c.back() == "set Playing Minecraft 1.19 / Vanilla Client";
    }));
    run.channel.send(platform::PresenceShutdown{});
    ASSERT_TRUE(test::wait_for([&] { return run.ended.load(); }));
}

namespace {

// A fake Discord client on a Unix socket: answers the handshake with READY and every command by its
// nonce; records what it received.
class FakeDiscordPeer {
public:
    explicit FakeDiscordPeer(const std::filesystem::path& path) : m_path(path) { start(); }
    ~FakeDiscordPeer() { stop(); }

    void start() {
        m_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address is zeroed and one byte is left over, so the path stays null-terminated; a
        // longer path would be cut.
        std::strncpy(addr.sun_path, m_path.c_str(), sizeof(addr.sun_path) - 1);
        // Binding fails if the path already exists, for instance as a socket file left behind.
        std::filesystem::remove(m_path);
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_listen, 4), 0);
        // Started once the socket listens, so a client can connect as soon as the constructor
        // returns, even before the thread reaches accept.
        m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // Wakes the serving thread from whichever call it blocks in, then joins it. A second call
    // returns at once because the listening descriptor is already -1.
    void stop() {
        if (m_listen < 0) return;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_listen = -1;
        {
            std::lock_guard lock(m_mutex);
            // Ends a blocked recv. The lock makes sure the descriptor is still open: the serving
            // thread closes it and resets it to -1 under the same mutex.
            if (m_conn >= 0) ::shutdown(m_conn, SHUT_RDWR);
        }
        // Assigning an empty jthread requests a stop and joins. The lock above must be released by
        // now, since the serving thread takes it when it ends a connection.
        m_thread = {};
        std::filesystem::remove(m_path);
    }
    std::vector<json> received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // Holds for one command: the exchange in serve resets the flag as it reads it.
    void refuse_next_with_error() { m_error = true; }

private:
    // Serves one connection at a time until accept fails or a stop is requested. Bytes collect in
    // a buffer because one recv may bring part of a frame or several; what is left over stays for
    // the next round.
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            int c = ::accept(m_listen, nullptr, nullptr);
            if (c < 0) return;
            {
                std::lock_guard lock(m_mutex);
                m_conn = c;
            }
            std::string buffer;
            char chunk[4096];
            for (;;) {
                ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(n));
                bool closed = false;
                while (auto f = platform::take_ipc_frame(buffer)) {
                    if (!*f) break;
                    json msg = json::parse((*f)->payload);
                    {
                        std::lock_guard lock(m_mutex);
                        // Recorded before the answer goes out, so a client that has its answer can
                        // count on its message being in the record.
                        m_received.push_back({{"op", (*f)->opcode}, {"msg", msg}});
                    }
                    std::string out;
                    if ((*f)->opcode == 0) {
                        out = platform::encode_ipc_frame(platform::IpcOpcode::Frame,
                                                         R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1},"nonce":null})");
                    } else if ((*f)->opcode == 1) {
                        // A stray event first: the client must wait for the answer with its nonce.
                        out = platform::encode_ipc_frame(platform::IpcOpcode::Frame, R"({"cmd":"DISPATCH","evt":"X","nonce":"other"})");
                        json reply = {{"cmd", msg["cmd"]}, {"nonce", msg["nonce"]}, {"data", json::object()},
                                      {"evt", m_error.exchange(false) ? json("ERROR") : json(nullptr)}};
                        // The stray event and the answer leave in one send, so the client may get
                        // both frames in a single read.
                        out += platform::encode_ipc_frame(platform::IpcOpcode::Frame, reply.dump());
                    } else if ((*f)->opcode == 2) {
                        closed = true;
                    }
                    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE
                    // and end the test process.
                    if (!out.empty()) (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
                }
                if (closed) break;
            }
            std::lock_guard lock(m_mutex);
            ::close(c);
            m_conn = -1;
        }
    }

    std::filesystem::path m_path;
    int m_listen = -1;
    // The connection being served, or -1; guarded by the mutex, as are the received messages.
    int m_conn = -1;
    std::mutex m_mutex;
    std::vector<json> m_received;
    std::atomic<bool> m_error{false};
    std::jthread m_thread;
};

struct DiscordSocketTest : test::SandboxTest {
    DiscordSocketTest() {
        runtime = sandbox.root() / "run";
        std::filesystem::create_directories(runtime);
        sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
        // A folder that is not created here, so no socket can be found through TMPDIR.
        sandbox.set_env("TMPDIR", (sandbox.root() / "none").string());
    }
    std::filesystem::path runtime;
};

} // namespace

TEST_F(DiscordSocketTest, HandshakeReadyAndActivityAnsweredByNonce) {
    platform::DiscordIpcClient alone("1234567890123456789", std::chrono::milliseconds(500));
    // Only sockets in the runtime folder, /tmp last; none listens in ours yet.
    EXPECT_EQ(platform::discord_ipc_candidates().front(), runtime / "discord-ipc-0");

    // Listens at number 1 while nothing is at number 0, so the client has to go on past a
    // candidate that fails.
    FakeDiscordPeer peer(runtime / "discord-ipc-1");
    platform::DiscordIpcClient client("1234567890123456789", std::chrono::milliseconds(2000));
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.set_activity(platform::build_activity(platform::PresenceInLauncher{}, "https://h")));
    // The refused command must fail by itself and leave the connection usable, as the clear after
    // it shows.
    peer.refuse_next_with_error();
    EXPECT_FALSE(client.set_activity(json::object()));
    EXPECT_TRUE(client.clear_activity());
    client.close();

    // The peer does not answer a close, so the client may be done before it is recorded. The five
    // messages are the handshake, the accepted activity, the refused one, the clear and the close.
    ASSERT_TRUE(test::wait_for([&] { return peer.received().size() >= 5; }));
    auto got = peer.received();
    EXPECT_EQ(got[0]["op"], 0);
    EXPECT_EQ(got[0]["msg"], json({{"v", 1}, {"client_id", "1234567890123456789"}}));
    EXPECT_EQ(got[1]["op"], 1);
    EXPECT_EQ(got[1]["msg"]["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(got[1]["msg"]["args"]["pid"], static_cast<int>(::getpid()));
    EXPECT_EQ(got[1]["msg"]["args"]["activity"]["details"], "In Launcher");
    EXPECT_NE(got[1]["msg"]["nonce"], got[2]["msg"]["nonce"]);
    EXPECT_TRUE(got[3]["msg"]["args"]["activity"].is_null());
    EXPECT_EQ(got[4]["op"], 2);
}

TEST_F(DiscordSocketTest, WorkerReconnectsAfterThePeerGoesAway) {
    auto peer = std::make_unique<FakeDiscordPeer>(runtime / "discord-ipc-0");
    platform::PresenceChannel channel;
    platform::PresenceWorkerConfig config;
    config.homepage = "https://tolvex.app";
    config.idle_wait = std::chrono::milliseconds(50);
    config.make_client = [] {
        // Adapts the socket client to the interface the worker calls; the result of a clear is
        // dropped because that interface returns nothing.
        struct Ipc final : platform::PresenceClient {
            platform::DiscordIpcClient c{"1234567890123456789", std::chrono::milliseconds(1000)};
            Status connect() override { return c.connect(); }
            Status set_activity(const json& a) override { return c.set_activity(a); }
            void clear_activity() override { (void)c.clear_activity(); }
            void close() override { c.close(); }
        };
        return std::make_unique<Ipc>();
    };
    // Declared after the peer, the channel and the config, so it is stopped and joined before they
    // go, also when an assertion leaves the test early.
    std::jthread worker([&](std::stop_token stop) { platform::discord_rpc_worker(channel, config, stop); });
    // Keeps the details of commands that carry an activity; handshakes, and clears with their null
    // activity, are left out.
    auto activities = [](const std::vector<json>& got) {
        std::vector<std::string> out;
        for (const auto& g : got)
            if (g["op"] == 1 && g["msg"]["args"]["activity"].is_object())
                out.push_back(g["msg"]["args"]["activity"]["details"].get<std::string>());
        return out;
    };
    ASSERT_TRUE(test::wait_for([&] { return activities(peer->received()) == std::vector<std::string>{"In Launcher"}; }));

    // The old peer's record goes with it, so whatever the new peer holds must have come over a new
    // connection.
    peer.reset(); // Discord quits
    channel.send(platform::PresencePlaying{"1.21.4", "forge", 99});
    peer = std::make_unique<FakeDiscordPeer>(runtime / "discord-ipc-0"); // and comes back
    ASSERT_TRUE(test::wait_for([&] {
        auto a = activities(peer->received());
        return !a.empty() && a.back() == "Playing Minecraft 1.21.4";
    }));
    channel.send(platform::PresenceShutdown{});
}
