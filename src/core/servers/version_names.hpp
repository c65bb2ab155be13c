#pragma once
// The short game version shown for a server: version numbers taken out of the free text of a status
// response, or the release that a protocol number stands for. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::servers {

// The qualifying version tokens of `name` (runs of digits and '.', with a number of at most 65535
// before the first '.' and after it, 1 to 16 bytes without their outer dots): nothing, the one
// token, or the first and the last joined with '-'.
[[nodiscard]] std::optional<std::string> clean_version_name(std::string_view name);

// The release of a protocol number from the fixed table, or nothing.
[[nodiscard]] std::optional<std::string> protocol_version_name(std::int64_t protocol);

} // namespace tolvex::servers
