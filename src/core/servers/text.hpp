#pragma once
// Text helpers of the quick-join code: Unicode white space. Any thread. Lower-casing is the shared
// rule of core/common/text_case.hpp.
#include <string_view>

namespace tolvex::servers {

// Removes leading and trailing characters with the Unicode White_Space property. Bytes that are not
// valid UTF-8 count as other characters.
[[nodiscard]] std::string_view trim_space(std::string_view text);

} // namespace tolvex::servers
