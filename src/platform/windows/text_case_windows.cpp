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

// The character types of `text` (CT_CTYPE1 or CT_CTYPE3), one per UTF-16 unit.
void kinds(const std::wstring& text, DWORD type, std::basic_string<WORD>& out) {
    out.assign(text.size(), 0);
    if (!::GetStringTypeW(type, text.data(), static_cast<int>(text.size()), out.data())) out.assign(text.size(), 0);
}

// Unicode's Final_Sigma rule, which the simple case tables lack: a capital sigma lower-cases to
// "ς" when a cased letter comes before it and none after it (marks and apostrophes between are
// passed over), else to "σ". `lower` maps `in` one unit for one.
void apply_final_sigma(const std::wstring& in, std::wstring& lower) {
    if (in.find(L'\u03A3') == std::wstring::npos || lower.size() != in.size()) return;
    std::basic_string<WORD> letters, marks;
    kinds(in, CT_CTYPE1, letters);
    kinds(in, CT_CTYPE3, marks);
    auto ignorable = [&](std::size_t i) {
        const wchar_t c = in[i];
        return (marks[i] & (C3_NONSPACING | C3_DIACRITIC)) != 0 || c == L'\'' || c == L'.' || c == L':' ||
               c == L'\u00B7' || c == L'\u2019';
    };
    auto cased = [&](std::size_t i) { return (letters[i] & (C1_UPPER | C1_LOWER)) != 0; };
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != L'\u03A3') continue;
        bool before = false;
        for (std::size_t j = i; j-- > 0;) {
            if (ignorable(j)) continue;
            before = cased(j);
            break;
        }
        bool after = false;
        for (std::size_t j = i + 1; j < in.size(); ++j) {
            if (ignorable(j)) continue;
            after = cased(j);
            break;
        }
        if (before && !after) lower[i] = L'\u03C2';
    }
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
    if (table == LCMAP_LOWERCASE) apply_final_sigma(in, out);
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
