#pragma once
// Small helpers the Windows platform files share: UTF-8 <-> UTF-16, the system's error text, an
// owning handle and the quoting of a command line. Windows builds only.
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::platform::win {

// UTF-16 from UTF-8; invalid sequences become U+FFFD.
[[nodiscard]] std::wstring wide(std::string_view utf8);
// UTF-8 from UTF-16; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// "{message} (os error {code})" for a Windows error code, the message without its line break.
[[nodiscard]] std::string error_text(DWORD code);
[[nodiscard]] inline std::string last_error_text() { return error_text(::GetLastError()); }

// The long-path form of `path` ("\\?\C:\..." or "\\?\UNC\server\share\..."): made absolute and
// normal first (relative parts, "." and "..", forward slashes), since the system takes a path in
// this form as it stands, and then not bound by MAX_PATH. A path already in that form or naming a
// device ("\\.\") is answered unchanged; a path the system cannot make absolute too.
[[nodiscard]] std::wstring long_path_form(const std::wstring& path);

// Closes the handle it owns; both null and INVALID_HANDLE_VALUE count as none.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : m_h(std::exchange(o.m_h, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            m_h = std::exchange(o.m_h, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] HANDLE get() const { return m_h; }
    [[nodiscard]] explicit operator bool() const { return m_h && m_h != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (*this) ::CloseHandle(m_h);
        m_h = h;
    }
    [[nodiscard]] HANDLE release() { return std::exchange(m_h, nullptr); }

private:
    HANDLE m_h = nullptr;
};

// One argument quoted so that the C runtime's and CommandLineToArgvW's reading gives it back
// unchanged: quotes only where needed, backslashes doubled only before a quote.
[[nodiscard]] std::wstring quote_argument(std::wstring_view arg);
// The program and its arguments as one command line for CreateProcessW.
[[nodiscard]] std::wstring command_line(const std::string& program, const std::vector<std::string>& args);

// Seconds since the Unix epoch for a FILETIME (100 ns steps since 1601), rounded down.
[[nodiscard]] std::uint64_t unix_seconds(const FILETIME& ft);

} // namespace tolvex::platform::win
