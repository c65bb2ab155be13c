#pragma once
// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding) for icons. Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::servers {

// Encodes with padding and without line breaks.
[[nodiscard]] std::string base64_encode(std::string_view bytes);
// Decodes strictly: padding required, no white space or stray characters, and the unused bits of the
// last character zero. Nothing when the text is not such Base64.
[[nodiscard]] std::optional<std::string> base64_decode_strict(std::string_view text);

} // namespace tolvex::servers
