#include "core/common/names.hpp"

#include <array>

namespace tolvex::common {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Windows maps these names to devices whatever follows the first dot, and it ignores spaces before
// that dot, so "nul.txt" and "CON .log" name the devices too. The superscript digits (UTF-8 C2 B9,
// C2 B2, C2 B3) count as digits for COM and LPT.
bool is_reserved_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (ascii_iequals(stem, device)) return true;
    for (std::string_view port : {"COM", "LPT"}) {
        if (stem.size() < 4 || !ascii_iequals(stem.substr(0, 3), port)) continue;
        std::string_view number = stem.substr(3);
        if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
        static constexpr std::array<std::string_view, 3> Superscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
        for (auto s : Superscripts)
            if (number == s) return true;
    }
    return false;
}

bool breaks_windows_rules(std::string_view name) {
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return true;
        switch (c) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
        default: break;
        }
    }
    // Windows drops trailing dots and spaces, so the file would get another name than asked for.
    if (name.back() == '.' || name.back() == ' ') return true;
    return is_reserved_device_name(name);
}

} // namespace

bool is_plain_name(std::string_view name, NameRules rules) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    // A drive letter followed by a colon would make the component absolute on Windows.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    if (rules == NameRules::Windows && breaks_windows_rules(name)) return false;
    return true;
}

} // namespace tolvex::common
