#include "core/library/text.hpp"

#include "core/common/names.hpp"
#include "core/common/utf8.hpp"
#include "platform/text_case.hpp"
#include "platform/path_text.hpp"

namespace tolvex::library {

bool is_valid_utf8(std::string_view bytes) { return common::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) { return common::utf8_lossy(bytes); }

std::string name_text(const std::filesystem::path& name) { return utf8_lossy(platform::path_to_utf8(name)); }

std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return platform::to_lower_full(text);
}

bool is_plain_file_name(std::string_view name) {
    return common::is_plain_name(name) && name.find(':') == std::string_view::npos;
}

bool is_jar_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "jar";
}

} // namespace tolvex::library
