/*
 * Converts text between UTF-8 and UTF-16 and turns error codes, paths, arguments and file times
 * into the forms callers need. The conversions and long_path_form ask the system for a length
 * first, then fill a buffer of that size. error_text and command_line build on the conversions.
 */
#include "platform/windows/win_util.hpp"

#include "platform/process.hpp"

#include <fmt/format.h>

namespace tolvex::platform::win {

std::wstring wide(std::string_view utf8) {
    // The conversion call treats a zero length as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    DWORD len = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = len ? narrow(std::wstring_view(text, len)) : std::string("unknown error");
    // FormatMessageW allocated this buffer itself, so LocalFree releases it, once narrow has
    // copied the text out.
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return fmt::format("{} (os error {})", message, code);
}

std::wstring long_path_form(const std::wstring& path) {
    if (path.empty() || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
    DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring full(need, L'\0');
    DWORD got = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    // For "C:\a" the first call gives 5, counting the closing null, and the second 4, without it.
    // A result of `need` or more means the full path grew in between, as after a change of current
    // directory, and the buffer was too small.
    if (got == 0 || got >= need) return path;
    full.resize(got);
    // A share path loses its two leading backslashes here, as the UNC prefix takes their place.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring quote_argument(std::wstring_view arg) { return quote_windows_argument(arg); }

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
    std::wstring out = quote_argument(wide(program));
    for (const auto& a : args) {
        out += L' ';
        out += quote_argument(wide(a));
    }
    return out;
}

std::uint64_t unix_seconds(const FILETIME& ft) {
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    constexpr std::uint64_t EpochDifference = 116444736000000000ULL; // 1601-01-01 to 1970-01-01
    // An earlier time would wrap around in the unsigned subtraction. 116444736015000000 leaves
    // 15000000 steps, 1.5 seconds, and gives 1.
    if (t.QuadPart < EpochDifference) return 0;
    return (t.QuadPart - EpochDifference) / 10000000ULL;
}

} // namespace tolvex::platform::win
