#include "core/servers/text.hpp"

#include "core/common/utf8.hpp"

#include <cstdint>

namespace tolvex::servers {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The white-space character that starts at `i`, as its byte length; 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const common::Utf8Char c = common::decode_utf8(p + i, p + s.size());
    return c.length > 0 && is_white_space(c.code_point) ? c.length : 0;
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

} // namespace tolvex::servers
