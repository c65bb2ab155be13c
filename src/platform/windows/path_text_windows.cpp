/*
 * Converts between UTF-8 text and wide Windows paths, and looks for forms of either that suit the
 * system's ANSI code page or need a shorter path. When there is no exact form, code_page_text
 * answers nothing, while short_path hands back the path it was given.
 */
#include "platform/path_text.hpp"

#include "platform/windows/win_util.hpp"

namespace tolvex::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win::wide(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return win::narrow(path.native()); }

} // namespace tolvex::platform

namespace tolvex::platform {

std::uint32_t system_code_page() { return ::GetACP(); }

std::optional<std::string> code_page_text(std::string_view text) {
    const UINT cp = ::GetACP();
    // Needed for more than speed: WideCharToMultiByte rejects CP_UTF8 when asked to report a
    // defaulted character.
    if (cp == CP_UTF8) return std::string(text);
    const std::wstring utf16 = win::wide(text);
    // A zero length makes the conversion call fail, which would turn empty text into nullopt.
    if (utf16.empty()) return std::string();
    // No best fit: a character the code page lacks must not pass as a look-alike. The text is taken
    // only when it reads back as it was.
    BOOL defaulted = FALSE;
    const int size = static_cast<int>(utf16.size());
    const int need = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, utf16.data(), size, nullptr, 0, nullptr, &defaulted);
    if (need <= 0 || defaulted) return std::nullopt;
    std::string out(static_cast<std::size_t>(need), '\0');
    if (::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, utf16.data(), size, out.data(), need, nullptr, &defaulted) != need ||
        defaulted)
        return std::nullopt;
    std::wstring back(utf16.size(), L'\0');
    if (::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, out.data(), need, back.data(), size) != size || back != utf16)
        return std::nullopt;
    return out;
}

std::filesystem::path short_path(const std::filesystem::path& path) {
    const std::wstring& full = path.native();
    const DWORD need = ::GetShortPathNameW(full.c_str(), nullptr, 0);
    if (need == 0) return path;
    std::wstring out(need, L'\0');
    const DWORD got = ::GetShortPathNameW(full.c_str(), out.data(), need);
    // The sizing call counts the ending null and this one does not: for C:\A, need is 5 and got is
    // 4. So got >= need means the name no longer fitted.
    if (got == 0 || got >= need) return path;
    out.resize(got);
    return std::filesystem::path(out);
}

} // namespace tolvex::platform
