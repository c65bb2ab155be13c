#pragma once
// Text helpers of the quick-join code: Unicode white space and names as the list shows them. Any
// thread. Lower-casing is the shared rule of core/common/text_case.hpp.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvex::servers {

// Removes leading and trailing characters with the Unicode White_Space property. Bytes that are not
// valid UTF-8 count as other characters.
[[nodiscard]] std::string_view trim_space(std::string_view text);

// The most characters of a server's or world's name that the launcher shows or writes. The game's
// own screens take at most 32 for a name and show it on one short line; a file can still hold
// 65,535 bytes of it, which the list sent to the page on every refresh.
inline constexpr std::size_t DisplayNameMaxChars = 64;

// `name` as a name is shown: each control character (U+0000 to U+001F, U+007F to U+009F) as a
// blank, which the page would draw as nothing and JSON writes six bytes long, and cut after
// DisplayNameMaxChars characters with "…" in place of the rest. A name within the bound and free of
// control characters comes back as it is; bytes that are not valid UTF-8 count as U+FFFD.
[[nodiscard]] std::string display_name(std::string_view name);

} // namespace tolvex::servers
