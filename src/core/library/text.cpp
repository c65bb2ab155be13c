#include "core/library/text.hpp"

#include "core/common/names.hpp"

#include <unicode/unistr.h>

namespace tolvex::library {

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    // ICU substitutes U+FFFD for each maximal ill-formed subpart, the usual lossy rule.
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
    return out;
}

std::string name_text(const std::filesystem::path& name) { return utf8_lossy(name.native()); }

bool is_plain_file_name(std::string_view name) {
    return common::is_plain_name(name) && name.find(':') == std::string_view::npos;
}

bool is_jar_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "jar";
}

} // namespace tolvex::library
