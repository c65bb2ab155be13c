#pragma once
// Compact JSON text written into a string the caller owns: strings are copied in runs between the
// few characters JSON escapes instead of character by character, so a reply of megabytes of icons
// is written at memory speed. The text is the same as json::write_compact's.
#include "core/common/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvex::json {

// The text of write_compact(value), appended to `out`. Any thread.
void append_compact(std::string& out, const Ordered& value);
// The JSON string of `text` (quotes included) as write_compact writes it, appended to `out`; and
// its length without writing it. Any thread.
void append_string(std::string& out, std::string_view text);
[[nodiscard]] std::size_t string_size(std::string_view text);

} // namespace tolvex::json
