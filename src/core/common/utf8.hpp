#pragma once
// UTF-8 for text read from files and peers the system did not write: one strict reader of code
// points (no overlong forms, surrogates or values past U+10FFFF) and the matching writer. Any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::common {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The code point that starts at `i`, with `i` moved past it. An ill-formed sequence gives -1 and
// moves `i` past its maximal ill-formed subpart (at least one byte), so every byte is read once and
// a lossy reading substitutes one U+FFFD per subpart, the usual rule. `i` must be below the size.
[[nodiscard]] std::int32_t next_code_point(std::string_view bytes, std::size_t& i);

// `bytes` as they are when well-formed, else with U+FFFD in place of each ill-formed subpart.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// True for the characters of Unicode's White_Space property.
[[nodiscard]] bool is_unicode_white_space(std::int32_t c);

// The last component of `path` as text when it converts to UTF-8 exactly and back: on Linux when
// its bytes are well-formed UTF-8, on Windows when it holds no unpaired surrogate (which the
// conversion would turn into U+FFFD, a name that then names nothing). Nothing for any other name.
[[nodiscard]] std::optional<std::string> exact_name_text(const std::filesystem::path& path);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);

} // namespace tolvex::common
