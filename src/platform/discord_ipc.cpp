#include "platform/discord_ipc.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tolvex::platform {

namespace {
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::uint32_t get_u32(std::string_view in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}
constexpr std::uint32_t k_max_frame = 64 * 1024;
} // namespace

std::string encode_ipc_frame(IpcOpcode opcode, std::string_view payload) {
    std::string out;
    out.reserve(8 + payload.size());
    put_u32(out, static_cast<std::uint32_t>(opcode));
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

Result<std::optional<IpcFrame>> take_ipc_frame(std::string& buffer) {
    if (buffer.size() < 8) return std::optional<IpcFrame>{};
    const std::uint32_t opcode = get_u32(buffer);
    const std::uint32_t length = get_u32(std::string_view(buffer).substr(4));
    if (length > k_max_frame) return fail(fmt::format("Discord IPC frame of {} bytes refused", length));
    if (buffer.size() < 8 + std::size_t{length}) return std::optional<IpcFrame>{};
    IpcFrame f{opcode, buffer.substr(8, length)};
    buffer.erase(0, 8 + std::size_t{length});
    return std::optional<IpcFrame>{std::move(f)};
}

std::vector<std::filesystem::path> discord_ipc_candidates() {
    std::vector<std::filesystem::path> folders;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        if (const char* v = std::getenv(name); v && *v) folders.emplace_back(v);
    }
    folders.emplace_back("/tmp");
    std::vector<std::filesystem::path> out;
    for (const auto& f : folders)
        for (int i = 0; i < 10; ++i) out.push_back(f / fmt::format("discord-ipc-{}", i));
    return out;
}

Status DiscordIpcClient::command(const std::string& cmd, const nlohmann::json& args) {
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
        if (n == reply.end() || !n->is_string() || n->get<std::string>() != nonce) continue;
        auto evt = reply.find("evt");
        if (evt != reply.end() && evt->is_string() && evt->get<std::string>() == "ERROR") {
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
