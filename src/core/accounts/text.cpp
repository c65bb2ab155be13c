/*
 * Decodes and repairs UTF-8 by hand. Validation and replacement both walk the text through
 * next_code_point, which moves the position forward on success and on failure alike, so their
 * loops end on any input. Cutting works on the byte pattern alone and does not validate.
 */
#include "core/accounts/text.hpp"

namespace tolvex::accounts::detail {

// Requires pos to be inside the text. The bytes E2 82 AC build up as 0x2, 0x82 and 0x20AC. A
// malformed sequence moves pos by a single byte, so a good character right after a broken lead
// byte is still found.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + len > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += len;
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!next_code_point(text, pos)) return false;
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        // One mark is written for each failed step, so a text ending in the cut sequence E2 82
        // gets two.
        if (next_code_point(text, pos)) out.append(text.substr(start, pos - start));
        else out += "\xEF\xBF\xBD";
    }
    return out;
}

// With the bytes 61 E2 82 AC and a limit of 3, the cut steps back from AC over 82 to E2, leaving
// just 61.
std::string_view cut_at_char(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // Step back over continuation bytes to the lead byte of the character the mark falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

} // namespace tolvex::accounts::detail
