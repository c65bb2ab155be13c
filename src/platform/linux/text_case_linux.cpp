/*
 * Changes the case of UTF-8 text through ICU's full Unicode mappings; naming the root locale keeps
 * the result independent of the user's language settings.
 */
#include "platform/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tolvex::platform {

std::string to_upper_full(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The length may change: "ß" becomes "SS".
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string to_lower_full(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace tolvex::platform
