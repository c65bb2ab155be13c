// One launcher per user on Windows. A named mutex in the session's namespace, named after the
// identifier and the user's SID, marks the first instance; a named pipe beside it, which only this
// user may open and no other machine may reach, carries a second start's arguments to it. The
// second start also allows the first to take the foreground, so its window can come to the front.
#include "platform/single_instance.hpp"

#include "platform/single_instance_message.hpp"
#include "platform/windows/win_util.hpp"

#include <fmt/format.h>
#include <sddl.h>

#include <chrono>
#include <thread>

namespace tolvex::platform {

using win::Handle;

struct SingleInstance::Native {
    Handle mutex;
    Handle pipe;
    Handle event;
    OVERLAPPED overlapped{};
    bool connected = false;

    // Waits (without blocking) for the next second start on the pipe.
    void arm() {
        connected = false;
        ::ResetEvent(event.get());
        overlapped = {};
        overlapped.hEvent = event.get();
        if (::ConnectNamedPipe(pipe.get(), &overlapped)) {
            connected = true;
            ::SetEvent(event.get());
            return;
        }
        DWORD code = ::GetLastError();
        if (code == ERROR_PIPE_CONNECTED) {
            connected = true;
            ::SetEvent(event.get());
        }
    }
};

namespace {

std::optional<std::wstring> user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    if (!size || !::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return std::nullopt;
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return std::nullopt;
    std::wstring out(text);
    ::LocalFree(text);
    return out;
}

// Only characters that are safe in kernel object and pipe names.
std::wstring object_name(const std::string& identifier) {
    std::wstring out = win::wide(identifier);
    for (auto& c : out)
        if (c == L'\\' || c == L'/' || c == L':') c = L'_';
    return out;
}

std::wstring pipe_name(const std::wstring& base) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + base + L"-" + std::to_wstring(session);
}

void hand_over(const std::wstring& pipe, const std::vector<std::string>& args, const std::string& cwd) {
    const std::string message = encode_second_start(args, cwd);
    // The first instance may still be creating its pipe, or serving another second start.
    for (int attempt = 0; attempt < 40; ++attempt) {
        Handle h(::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (h) {
            ULONG server = 0;
            if (::GetNamedPipeServerProcessId(h.get(), &server)) ::AllowSetForegroundWindow(server);
            DWORD written = 0;
            (void)::WriteFile(h.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
            return;
        }
        if (::GetLastError() == ERROR_PIPE_BUSY) ::WaitNamedPipeW(pipe.c_str(), 50);
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

std::filesystem::path SingleInstance::runtime_folder() { return std::filesystem::temp_directory_path(); }

SingleInstance::~SingleInstance() {
    if (m_native && m_native->pipe) {
        ::CancelIo(m_native->pipe.get());
        DWORD n = 0;
        ::GetOverlappedResult(m_native->pipe.get(), &m_native->overlapped, &n, TRUE);
    }
    // Closing the last handle of the mutex ends the first instance's claim.
}

void* SingleInstance::wait_handle() const { return m_native->event.get(); }

Result<std::optional<std::unique_ptr<SingleInstance>>> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd) {
    auto sid = user_sid();
    if (!sid) return fail(fmt::format("cannot read the user's identity: {}", win::last_error_text()));
    const std::wstring base = object_name(identifier) + L"-" + *sid;
    const std::wstring pipe = pipe_name(base);

    Handle mutex(::CreateMutexW(nullptr, FALSE, (L"Local\\" + base).c_str()));
    if (!mutex) return fail(fmt::format("cannot create the single-instance mutex: {}", win::last_error_text()));
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        mutex.reset();
        hand_over(pipe, args, cwd);
        return std::optional<std::unique_ptr<SingleInstance>>{};
    }

    // Only this user may open the pipe, whatever the default access of new objects would allow.
    const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return fail(fmt::format("cannot build the pipe's access rules: {}", win::last_error_text()));
    SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
    // The first pipe instance only: a pipe of this name made by anyone else beforehand is refused
    // instead of being served.
    Handle server(::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                     256 * 1024, 0, &sa));
    DWORD pipe_error = ::GetLastError();
    ::LocalFree(descriptor);
    if (!server) return fail(fmt::format("cannot create the single-instance pipe: {}", win::error_text(pipe_error)));
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return fail(fmt::format("cannot create an event: {}", win::last_error_text()));

    std::unique_ptr<SingleInstance> guard(new SingleInstance());
    guard->m_native = std::make_unique<Native>();
    guard->m_native->mutex = std::move(mutex);
    guard->m_native->pipe = std::move(server);
    guard->m_native->event = std::move(event);
    guard->m_native->arm();
    return std::optional<std::unique_ptr<SingleInstance>>{std::move(guard)};
}

std::optional<SecondStart> SingleInstance::accept_one() {
    Native& n = *m_native;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto left_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<DWORD>(std::max<long long>(0, left.count()));
    };
    if (!n.connected) {
        if (::WaitForSingleObject(n.event.get(), left_ms()) != WAIT_OBJECT_0) return std::nullopt;
        DWORD ignored = 0;
        if (!::GetOverlappedResult(n.pipe.get(), &n.overlapped, &ignored, FALSE)) {
            n.arm();
            return std::nullopt;
        }
        n.connected = true;
    }
    std::string data;
    char buf[4096];
    while (data.find('\n') == std::string::npos && data.size() < 256 * 1024) {
        ::ResetEvent(n.event.get());
        n.overlapped = {};
        n.overlapped.hEvent = n.event.get();
        DWORD got = 0;
        if (!::ReadFile(n.pipe.get(), buf, sizeof buf, &got, &n.overlapped)) {
            if (::GetLastError() != ERROR_IO_PENDING) break; // the second start has gone: all is read
            if (::WaitForSingleObject(n.event.get(), left_ms()) != WAIT_OBJECT_0) {
                ::CancelIo(n.pipe.get());
                ::GetOverlappedResult(n.pipe.get(), &n.overlapped, &got, TRUE);
                break;
            }
            if (!::GetOverlappedResult(n.pipe.get(), &n.overlapped, &got, FALSE)) break;
        }
        if (got == 0) break;
        data.append(buf, got);
    }
    ::DisconnectNamedPipe(n.pipe.get());
    n.arm();
    return decode_second_start(data);
}

} // namespace tolvex::platform
