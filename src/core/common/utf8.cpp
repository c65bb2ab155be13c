/*
 * Decodes UTF-8 strictly, one code point at a time, and encodes code points back. The validity
 * check and the lossy copy both loop over the same decoder, which moves the caller's index, so
 * they agree on what is ill-formed. The file-name conversion uses the validity check, then
 * converts the text back and compares it with the name. Nothing is kept between calls.
 */
#include "core/common/utf8.hpp"

#include "platform/path_text.hpp"

namespace tolvex::common {

std::int32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char c = p[i++];
    if (c < 0x80) return c;
    // The lead byte fixes the length and the range of the second byte (which excludes overlong
    // forms, surrogates and values past U+10FFFF); later bytes are plain continuation bytes.
    std::size_t len = 0;
    std::uint32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms of values below 0x80, so they end in the last
    // branch, as do stray continuation bytes and F5 to FF.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F;
        // E0 9F BF would give 0x7FF, which two bytes already hold.
        if (c == 0xE0) low = 0xA0;
        // ED A0 80 would give 0xD800, the first surrogate.
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07;
        if (c == 0xF0) low = 0x90;
        // F4 90 80 80 would give 0x110000, one past the last code point.
        if (c == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i >= n) return -1;
        const unsigned char b = p[i];
        // The byte that does not fit is left unread, as it may start the next character: E2 82 41
        // gives -1 with `i` at 41, so the "A" survives.
        if (b < low || b > high) return -1;
        low = 0x80, high = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return static_cast<std::int32_t>(cp);
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();)
        if (next_code_point(bytes, i) < 0) return false;
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // Only a starting size: a single bad byte becomes three, so the text can outgrow it.
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        if (next_code_point(bytes, i) < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(start, i - start));
    }
    return out;
}

bool is_unicode_white_space(std::int32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // U+1F600 gives F0 9F 98 80.
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<std::string> exact_name_text(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    std::string text = platform::path_to_utf8(name);
    if (!is_valid_utf8(text) || platform::path_from_utf8(text) != name) return std::nullopt;
    return text;
}

} // namespace tolvex::common
