#pragma once
// UTF-8 for text read from files and peers the system did not write: one strict decoder (no
// overlong forms, surrogates or values past U+10FFFF) and the matching encoder. Any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvex::common {

// One character decoded from UTF-8: its code point and how many bytes it took (1-4); a length of 0
// means the bytes there are not a well-formed sequence.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The character that starts at `p`; `end` bounds the bytes that may be read. `p` must be before `end`.
[[nodiscard]] Utf8Char decode_utf8(const unsigned char* p, const unsigned char* end);

// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);

} // namespace tolvex::common
