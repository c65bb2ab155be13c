/*
 * Speaks the Discord client's framed JSON protocol over a local socket or pipe. connect() must
 * succeed before an activity can be set or cleared, since it opens the transport and waits for
 * READY. Commands go out through send(), and receive() gathers incoming bytes in m_buffer until
 * take_ipc_frame() can cut a whole frame off it. Calls block until answered or failed, and replies
 * are matched to commands by nonce.
 */
#include "platform/discord_ipc.hpp"
#include "platform/platform.hpp"

#include <fmt/format.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tolvex::platform {

namespace {
// Writes the low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Needs at least four bytes in `in`, which the caller checks. The cast through unsigned char stops
// a byte such as 0xff from sign-extending over the higher bits.
std::uint32_t get_u32(std::string_view in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}
// Limits the payload alone; the 8-byte header comes on top.
constexpr std::uint32_t k_max_frame = 64 * 1024;

int current_process_id() {
#ifdef _WIN32
    return static_cast<int>(::GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}
} // namespace

std::string encode_ipc_frame(IpcOpcode opcode, std::string_view payload) {
    std::string out;
    out.reserve(8 + payload.size());
    put_u32(out, static_cast<std::uint32_t>(opcode));
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

// The header is only peeked at, so an incomplete frame stays in `buffer` for the next call. With a
// length of 5 a frame takes 13 bytes; from a 20-byte buffer it leaves 7 for the following frame.
Result<std::optional<IpcFrame>> take_ipc_frame(std::string& buffer) {
    if (buffer.size() < 8) return std::optional<IpcFrame>{};
    const std::uint32_t opcode = get_u32(buffer);
    const std::uint32_t length = get_u32(std::string_view(buffer).substr(4));
    // Checked before waiting for the payload, otherwise a huge length would keep the caller
    // buffering towards it.
    if (length > k_max_frame) return fail(fmt::format("Discord IPC frame of {} bytes refused", length));
    if (buffer.size() < 8 + std::size_t{length}) return std::optional<IpcFrame>{};
    IpcFrame f{opcode, buffer.substr(8, length)};
    buffer.erase(0, 8 + std::size_t{length});
    return std::optional<IpcFrame>{std::move(f)};
}

std::vector<std::filesystem::path> discord_ipc_candidates() {
#ifdef _WIN32
    std::vector<std::filesystem::path> pipes;
    for (int i = 0; i < 10; ++i) pipes.emplace_back(fmt::format("\\\\.\\pipe\\discord-ipc-{}", i));
    return pipes;
#else
    std::vector<std::filesystem::path> folders;
    if (auto xdg = platform::xdg_folder("XDG_RUNTIME_DIR")) folders.push_back(*xdg);
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        // An empty variable is skipped like an unset one, since it would give paths relative to
        // the working folder.
        if (const char* v = std::getenv(name); v && *v) folders.emplace_back(v);
    }
    folders.emplace_back("/tmp");
    std::vector<std::filesystem::path> out;
    for (const auto& f : folders)
        for (int i = 0; i < 10; ++i) out.push_back(f / fmt::format("discord-ipc-{}", i));
    return out;
#endif
}

DiscordIpcClient::DiscordIpcClient(std::string application_id, std::chrono::milliseconds timeout)
    : m_application_id(std::move(application_id)), m_timeout(timeout) {}

DiscordIpcClient::~DiscordIpcClient() { drop(); }

Status DiscordIpcClient::connect() {
    // Releases any earlier connection first, so calling this again reconnects.
    drop();
    bool opened = false;
    // Stops at the first candidate that opens; a later one is not tried if the handshake then
    // fails.
    for (const auto& path : discord_ipc_candidates())
        if ((opened = open_transport(path))) break;
    if (!opened) return fail("no Discord client is listening");
    nlohmann::json hello = {{"v", 1}, {"client_id", m_application_id}};
    if (auto s = send(IpcOpcode::Handshake, hello.dump()); !s) {
        drop();
        return s;
    }
    for (;;) {
        auto frame = receive();
        if (!frame) {
            drop();
            return fail(frame.error());
        }
        if (frame->opcode == static_cast<std::uint32_t>(IpcOpcode::Close)) {
            drop();
            return fail("Discord closed the connection during the handshake");
        }
        if (frame->opcode != static_cast<std::uint32_t>(IpcOpcode::Frame)) continue;
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object, so
        // the loop waits for another frame.
        auto msg = nlohmann::json::parse(frame->payload, nullptr, false);
        if (msg.is_object() && msg.value("evt", "") == "READY") return ok();
    }
}

Status DiscordIpcClient::set_activity(const nlohmann::json& activity) {
    if (!connected()) return fail("not connected");
    return command("SET_ACTIVITY", {{"pid", current_process_id()}, {"activity", activity}});
}

Status DiscordIpcClient::clear_activity() {
    if (!connected()) return fail("not connected");
    // The null activity is sent explicitly, under the same command that sets one.
    return command("SET_ACTIVITY", {{"pid", current_process_id()}, {"activity", nullptr}});
}

void DiscordIpcClient::close() {
    // The send result is ignored because the transport is dropped either way.
    if (connected()) (void)send(IpcOpcode::Close, "{}");
    drop();
}

Status DiscordIpcClient::send(IpcOpcode opcode, const std::string& payload) {
    if (!connected()) return fail("not connected");
    return write_bytes(encode_ipc_frame(opcode, payload));
}

Result<IpcFrame> DiscordIpcClient::receive() {
    // One deadline covers the whole call, so neither partial reads nor pings extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (;;) {
        // The buffer is tried before reading because one earlier read may have brought several
        // frames; reading first could wait for bytes that are already here.
        auto taken = take_ipc_frame(m_buffer);
        if (!taken) return fail(taken.error());
        if (*taken) {
            IpcFrame f = std::move(**taken);
            // Pings are answered here with their own payload and never reach the callers.
            if (f.opcode == static_cast<std::uint32_t>(IpcOpcode::Ping)) {
                if (auto s = send(IpcOpcode::Pong, f.payload); !s) return fail(s.error());
                continue;
            }
            if (f.opcode == static_cast<std::uint32_t>(IpcOpcode::Close)) return fail("Discord closed the connection");
            return f;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("Discord IPC answer timed out");
        auto chunk = read_some(left);
        if (!chunk) return fail(chunk.error());
        m_buffer += *chunk;
    }
}

Status DiscordIpcClient::command(const std::string& cmd, const nlohmann::json& args) {
    // The counter rises before use, so the first nonce is "tolvex-1" and no two commands of this
    // object share one, even across reconnects.
    const std::string nonce = fmt::format("tolvex-{}", ++m_nonce);
    nlohmann::json msg = {{"cmd", cmd}, {"args", args}, {"nonce", nonce}};
    if (auto s = send(IpcOpcode::Frame, msg.dump()); !s) return s;
    for (;;) {
        auto frame = receive();
        if (!frame) return fail(frame.error());
        if (frame->opcode != static_cast<std::uint32_t>(IpcOpcode::Frame)) continue;
        auto reply = nlohmann::json::parse(frame->payload, nullptr, false);
        if (reply.is_discarded() || !reply.is_object()) continue;
        auto n = reply.find("nonce");
        // Skips events and answers to other commands, such as a late reply to one that had already
        // timed out.
        if (n == reply.end() || !n->is_string() || n->get<std::string>() != nonce) continue;
        auto evt = reply.find("evt");
        if (evt != reply.end() && evt->is_string() && evt->get<std::string>() == "ERROR") {
            // Stays the reason when the error reply carries no string `message` in its `data`.
            std::string why = "error";
            if (auto d = reply.find("data"); d != reply.end() && d->is_object() && d->contains("message") &&
                                             (*d)["message"].is_string())
                why = (*d)["message"].get<std::string>();
            return fail(fmt::format("Discord refused {}: {}", cmd, why));
        }
        return ok();
    }
}

} // namespace tolvex::platform
