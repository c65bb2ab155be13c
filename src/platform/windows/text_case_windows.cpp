#include "platform/text_case.hpp"

#include "platform/windows/win_util.hpp"

#include <cstdint>

namespace tolvex::platform {
namespace {

// u_strToUpper and u_strToLower of the system's ICU, looked up once; none on systems before
// Windows 10 1903 (and under wine, which has no icu.dll).
using CaseMap = std::int32_t (*)(wchar_t*, std::int32_t, const wchar_t*, std::int32_t, const char*, int*);
CaseMap system_icu(const char* name) {
    static const HMODULE icu = ::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return icu ? reinterpret_cast<CaseMap>(reinterpret_cast<void*>(::GetProcAddress(icu, name))) : nullptr;
}

std::string map_case(std::string_view utf8, CaseMap icu, DWORD table) {
    std::wstring in = win::wide(utf8);
    if (in.empty()) return {};
    if (icu) {
        // Full case mapping can grow the text, up to three times.
        std::wstring out(in.size() * 3 + 1, L'\0');
        int error = 0;
        std::int32_t n = icu(out.data(), static_cast<std::int32_t>(out.size()), in.data(),
                               static_cast<std::int32_t>(in.size()), "", &error);
        if (error <= 0 && n >= 0) {
            out.resize(static_cast<std::size_t>(n));
            return win::narrow(out);
        }
    }
    // The system's simple case tables: one character for one, so "ß" stays as it is.
    int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, table, in.data(), static_cast<int>(in.size()), nullptr, 0,
                            nullptr, nullptr, 0);
    if (n <= 0) return std::string(utf8);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, table, in.data(), static_cast<int>(in.size()), out.data(), n,
                    nullptr, nullptr, 0);
    return win::narrow(out);
}

} // namespace

std::string to_upper_full(std::string_view utf8) {
    static const CaseMap icu = system_icu("u_strToUpper");
    return map_case(utf8, icu, LCMAP_UPPERCASE);
}

std::string to_lower_full(std::string_view utf8) {
    static const CaseMap icu = system_icu("u_strToLower");
    return map_case(utf8, icu, LCMAP_LOWERCASE);
}

} // namespace tolvex::platform
