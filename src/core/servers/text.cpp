#include "core/servers/text.hpp"

#include "core/common/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace tolvex::servers {
namespace {

// The white-space character that starts at `i`, as its byte length; 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
    std::size_t next = i;
    return common::is_unicode_white_space(common::next_code_point(s, next)) ? next - i : 0;
}

// The white-space character that ends just before `end`, as its byte length; 0 when there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        std::size_t start = end - len;
        auto b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: the character starts further back
        return space_at(s, start) == len ? len : 0;
    }
    return 0;
}

} // namespace

std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::string display_name(std::string_view name) {
    std::string out;
    out.reserve(std::min(name.size(), DisplayNameMaxChars * 4 + 3));
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size();) {
        if (chars == DisplayNameMaxChars) {
            out += "\xE2\x80\xA6"; // …
            break;
        }
        const std::size_t start = i;
        const std::int32_t c = common::next_code_point(name, i);
        if (c < 0)
            out += "\xEF\xBF\xBD"; // U+FFFD
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            out += ' ';
        else
            out.append(name.substr(start, i - start));
        ++chars;
    }
    return out;
}

} // namespace tolvex::servers
