#pragma once
// Unicode case mapping, one implementation per platform: ICU on Linux; on Windows the system's own
// ICU (icu.dll, Windows 10 1903 and later), else the system's case tables.
#include <string>
#include <string_view>

namespace tolvex::platform {

// `utf8` upper-cased with the full Unicode rules where the platform has them ("ß" becomes "SS"),
// in the root locale. Any thread.
[[nodiscard]] std::string to_upper_full(std::string_view utf8);

// `utf8` lower-cased in the root locale: ICU on Linux, the system's ICU or else its case tables
// (LCMapStringEx) on Windows. Well-formed UTF-8 in, well-formed UTF-8 out. Any thread.
[[nodiscard]] std::string to_lower_full(std::string_view utf8);

} // namespace tolvex::platform
