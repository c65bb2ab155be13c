#pragma once
// UTF-8 helpers the account code shares: validation, code-point walking and safe cutting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::accounts::detail {

// Decodes the code point at `pos`; none for a malformed sequence. Advances `pos` past it.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with every malformed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// The first `limit` bytes at most, moved back to the start of a character when the cut falls
// inside one.
[[nodiscard]] std::string_view cut_at_char(std::string_view text, std::size_t limit);

} // namespace tolvex::accounts::detail
