// The Discord IPC transport on Windows (beside the portable discord_ipc.cpp, so not named after it):
// the named pipe \\.\pipe\discord-ipc-N, opened for overlapped reads and writes so that every wait
// for Discord is bounded.
#include "platform/discord_ipc.hpp"

#include "platform/windows/win_util.hpp"

#include <fmt/format.h>

namespace tolvex::platform {
namespace {

// One overlapped transfer, waited for at most `limit`; a transfer still running then is cancelled.
// The number of bytes moved, or the Windows error code (WAIT_TIMEOUT for the time-out).
std::expected<DWORD, DWORD> transfer(HANDLE pipe, bool write, void* data, DWORD size, DWORD limit) {
    win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::unexpected(::GetLastError());
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD done = 0;
    BOOL ok = write ? ::WriteFile(pipe, data, size, &done, &ov) : ::ReadFile(pipe, data, size, &done, &ov);
    if (!ok) {
        DWORD code = ::GetLastError();
        if (code != ERROR_IO_PENDING) return std::unexpected(code);
        if (::WaitForSingleObject(event.get(), limit) != WAIT_OBJECT_0) {
            ::CancelIo(pipe);
            ::GetOverlappedResult(pipe, &ov, &done, TRUE);
            return std::unexpected(static_cast<DWORD>(WAIT_TIMEOUT));
        }
        if (!::GetOverlappedResult(pipe, &ov, &done, FALSE)) return std::unexpected(::GetLastError());
    }
    return done;
}

} // namespace

void DiscordIpcClient::drop() {
    if (m_pipe) ::CloseHandle(m_pipe);
    m_pipe = nullptr;
    m_buffer.clear();
}

bool DiscordIpcClient::open_transport(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_pipe = h;
    return true;
}

Status DiscordIpcClient::write_bytes(const std::string& frame) {
    std::string copy = frame;
    std::size_t sent = 0;
    while (sent < copy.size()) {
        auto n = transfer(m_pipe, true, copy.data() + sent, static_cast<DWORD>(copy.size() - sent),
                          static_cast<DWORD>(m_timeout.count()));
        if (!n) return fail(fmt::format("Discord IPC write failed: {}", win::error_text(n.error())));
        sent += *n;
    }
    return ok();
}

Result<std::string> DiscordIpcClient::read_some(std::chrono::milliseconds limit) {
    char chunk[4096];
    auto n = transfer(m_pipe, false, chunk, sizeof chunk, static_cast<DWORD>(limit.count()));
    if (!n) {
        if (n.error() == WAIT_TIMEOUT) return fail("Discord IPC answer timed out");
        return fail("Discord IPC connection closed");
    }
    if (*n == 0) return fail("Discord IPC connection closed");
    return std::string(chunk, *n);
}

} // namespace tolvex::platform
