#pragma once
// Unicode lower-casing shared by the core areas that compare names without regard to case (mod
// files and titles, saved servers, worlds). Any thread.
#include <string>
#include <string_view>

namespace tolvex::common {

// Lower case by the full Unicode mapping (root locale), so a capital sigma that ends a word becomes
// the final small sigma. ASCII-only text takes a fast path. Never fails: ill-formed UTF-8 comes back
// with U+FFFD in place of the bad bytes.
[[nodiscard]] std::string unicode_lower(std::string_view text);

} // namespace tolvex::common
