#pragma once
#include <string>
#include <string_view>

namespace tolvex::common {

// SHA-1 of `bytes` as 40 lower-case hexadecimal characters. Any thread; cannot fail.
[[nodiscard]] std::string sha1_hex(std::string_view bytes);

} // namespace tolvex::common
