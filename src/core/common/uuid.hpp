#pragma once
#include <string>

namespace tolvex::common {

// A new random version-4 UUID in its lower-case hyphenated form. Falls back to a clock-derived value
// when the system's random source fails (these ids name files, they guard no secret). Any thread.
[[nodiscard]] std::string random_uuid_v4();

} // namespace tolvex::common
