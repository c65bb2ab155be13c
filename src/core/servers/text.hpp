#pragma once
// Text helpers of the quick-join code: Unicode white space and lower-casing. Any thread.
#include <string>
#include <string_view>

namespace tolvex::servers {

// Removes leading and trailing characters with the Unicode White_Space property. Bytes that are not
// valid UTF-8 count as other characters.
[[nodiscard]] std::string_view trim_space(std::string_view text);

// Full Unicode lower-casing (root locale). Text that is not valid UTF-8 is lower-cased in ASCII only.
[[nodiscard]] std::string lower(std::string_view text);

} // namespace tolvex::servers
