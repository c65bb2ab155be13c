#pragma once
// The one check for names that become a single path component (version ids, runtime components,
// module and layer ids, catalogue file names).
#include <string_view>

namespace tolvex::common {

// True when `name` is usable as one path component: not empty, not "." or "..", no '/', '\\' or NUL,
// and no drive prefix such as "C:". Any thread.
[[nodiscard]] bool is_plain_name(std::string_view name);

} // namespace tolvex::common
