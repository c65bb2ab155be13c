#pragma once
// UTF-8 checks for text read from files the system did not write.
#include <string_view>

namespace tolvex::common {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

} // namespace tolvex::common
