// The Discord client's IPC over the named pipe, against a fake Discord on \\.\pipe\discord-ipc-0.
#include "platform/discord_ipc.hpp"
#include "platform/presence.hpp"

#include "platform/windows/win_util.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tolvex::platform {
namespace {

using win::Handle;

// Serves one connection: answers the handshake with READY (after a PING the client must answer),
// then every command frame with a reply carrying its nonce, or ERROR for a refused one.
class FakeDiscord {
public:
    // The pipe exists before any client connects, so a test can call connect() right after this.
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when another process already owns the
    // name; the handle is then empty, no thread starts and listening() is false.
    explicit FakeDiscord(bool refuse_activity = false) : m_refuse(refuse_activity) {
        m_pipe.reset(::CreateNamedPipeW(L"\\\\.\\pipe\\discord-ipc-0", PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
        if (m_pipe) m_thread = std::jthread([this] { serve(); });
    }
    ~FakeDiscord() {
        // A server still waiting for its client is released by a connection that closes at once.
        Handle poke(::CreateFileW(L"\\\\.\\pipe\\discord-ipc-0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        poke.reset();
        // Assigning an empty jthread joins the old one. serve() checks no stop token, so the join
        // returns only after its read or connect ends: a client that did connect must have closed
        // by now. The tests declare the client after the fake, so it is destroyed first.
        m_thread = {};
    }
    [[nodiscard]] bool listening() const { return static_cast<bool>(m_pipe); }
    // Returns a copy taken under the lock, since the server thread may be appending meanwhile.
    std::vector<IpcFrame> frames() {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    bool write(IpcOpcode op, const std::string& payload) {
        std::string f = encode_ipc_frame(op, payload);
        DWORD n = 0;
        return ::WriteFile(m_pipe.get(), f.data(), static_cast<DWORD>(f.size()), &n, nullptr) && n == f.size();
    }
    void serve() {
        // A client may connect between the pipe's creation and this call. ConnectNamedPipe then
        // returns zero with ERROR_PIPE_CONNECTED, which counts as connected.
        if (!::ConnectNamedPipe(m_pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
        std::string buffer;
        char chunk[4096];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(m_pipe.get(), chunk, sizeof chunk, &n, nullptr) || n == 0) break;
            buffer.append(chunk, n);
            // The pipe is in byte mode, so one read can bring part of a frame or several. Whole
            // frames are taken until none is left, and a partial one stays in the buffer for the
            // next read.
            for (;;) {
                auto frame = take_ipc_frame(buffer);
                if (!frame || !*frame) break;
                {
                    // Recorded before it is answered, so a client that has its reply finds its
                    // command in frames(). The lock ends before answer(), whose writes can block.
                    std::lock_guard lock(m_mutex);
                    m_frames.push_back(**frame);
                }
                answer(**frame);
            }
        }
        ::DisconnectNamedPipe(m_pipe.get());
    }
    void answer(const IpcFrame& f) {
        if (f.opcode == static_cast<std::uint32_t>(IpcOpcode::Handshake)) {
            write(IpcOpcode::Ping, "{\"n\":1}");
            write(IpcOpcode::Frame, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})");
            return;
        }
        // PONG and close frames are recorded but get no reply.
        if (f.opcode != static_cast<std::uint32_t>(IpcOpcode::Frame)) return;
        auto msg = nlohmann::json::parse(f.payload, nullptr, false);
        nlohmann::json reply = {{"cmd", msg.value("cmd", "")}, {"nonce", msg.value("nonce", "")}, {"evt", nullptr}};
        // An unrelated event first: the client must wait for its own nonce.
        write(IpcOpcode::Frame, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","nonce":null})");
        // Clearing sends a null activity, which is not an object, so even a refusing fake accepts
        // it.
        if (m_refuse && msg["args"]["activity"].is_object()) {
            reply["evt"] = "ERROR";
            reply["data"] = {{"code", 4000}, {"message", "child \"activity\" fails"}};
        }
        write(IpcOpcode::Frame, reply.dump());
    }

    bool m_refuse;
    Handle m_pipe;
    std::mutex m_mutex;
    std::vector<IpcFrame> m_frames;
    // Declared last, so the thread starts after the members it uses exist and is destroyed before
    // them.
    std::jthread m_thread;
};

// True when an instance is free, or when one exists but stays busy (ERROR_SEM_TIMEOUT). The 0 asks
// for the pipe's default wait, not for an immediate return.
bool pipe_zero_taken() { return ::WaitNamedPipeW(L"\\\\.\\pipe\\discord-ipc-0", 0) || ::GetLastError() == ERROR_SEM_TIMEOUT; }

TEST(DiscordPipe, CandidatesAreTheTenNamedPipes) {
    auto c = discord_ipc_candidates();
    ASSERT_EQ(c.size(), 10u);
    EXPECT_EQ(c.front().string(), "\\\\.\\pipe\\discord-ipc-0");
    EXPECT_EQ(c.back().string(), "\\\\.\\pipe\\discord-ipc-9");
}

TEST(DiscordPipe, NoDiscordMeansAQuietFailure) {
    if (pipe_zero_taken()) GTEST_SKIP() << "a Discord client listens on this machine";
    DiscordIpcClient client("1234567890123456789", std::chrono::milliseconds(500));
    auto s = client.connect();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "no Discord client is listening");
    EXPECT_FALSE(client.connected());
}

TEST(DiscordPipe, HandshakeActivityAndCloseFrames) {
    if (pipe_zero_taken()) GTEST_SKIP() << "a Discord client listens on this machine";
    FakeDiscord discord;
    ASSERT_TRUE(discord.listening()) << win::last_error_text();
    DiscordIpcClient client("1234567890123456789", std::chrono::milliseconds(3000));
    auto c = client.connect();
    ASSERT_TRUE(c) << c.error();
    auto a = client.set_activity(build_activity(PresencePlaying{"1.20.1", "fabric", 1700000000}, "https://tolvex.app"));
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(client.clear_activity());
    client.close();
    EXPECT_FALSE(client.connected());

    std::vector<IpcFrame> frames;
    // close() can return before the server thread has read the last frame, so this polls for up to
    // 200 times 10 ms, about two seconds. The five frames are handshake, PONG, set, clear and
    // close.
    for (int i = 0; i < 200 && (frames = discord.frames()).size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].opcode, 0u);
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(frames[0].payload), (nlohmann::json{{"v", 1}, {"client_id", "1234567890123456789"}}));
    EXPECT_EQ(frames[1].opcode, 4u) << "the PING is answered with a PONG";
    EXPECT_EQ(frames[1].payload, "{\"n\":1}");
    auto set = nlohmann::json::parse(frames[2].payload);
    EXPECT_EQ(set["cmd"], "SET_ACTIVITY");
    // The fake runs on a thread of the test, so the client's process is this one.
    EXPECT_EQ(set["args"]["pid"], static_cast<int>(::GetCurrentProcessId()));
    EXPECT_EQ(set["args"]["activity"]["state"], "Fabric Client");
    EXPECT_EQ(set["args"]["activity"]["details"], "Playing Minecraft 1.20.1");
    auto clear = nlohmann::json::parse(frames[3].payload);
    EXPECT_TRUE(clear["args"]["activity"].is_null());
    // Replies are matched by nonce, so two commands must not share one.
    EXPECT_NE(clear["nonce"], set["nonce"]);
    EXPECT_EQ(frames[4].opcode, 2u);
}

TEST(DiscordPipe, RefusedActivityCarriesDiscordsMessage) {
    if (pipe_zero_taken()) GTEST_SKIP() << "a Discord client listens on this machine";
    FakeDiscord discord(true);
    ASSERT_TRUE(discord.listening());
    DiscordIpcClient client("1", std::chrono::milliseconds(3000));
    ASSERT_TRUE(client.connect());
    auto a = client.set_activity(build_activity(PresenceInLauncher{}, "https://tolvex.app"));
    ASSERT_FALSE(a);
    // The text joins the command's name and the reply's message; the code 4000 is left out.
    EXPECT_EQ(a.error(), "Discord refused SET_ACTIVITY: child \"activity\" fails");
    client.close();
}

} // namespace
} // namespace tolvex::platform
