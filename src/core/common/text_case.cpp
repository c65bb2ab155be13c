/*
 * Lower-cases ASCII-only text byte by byte; one byte of 0x80 or above, as in any non-ASCII UTF-8
 * character, sends the whole text to the platform's mapping.
 */
#include "core/common/text_case.hpp"

#include "platform/text_case.hpp"

namespace tolvex::common {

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

} // namespace tolvex::common
