#pragma once
// The one check for names that become a single path component (version ids, runtime components,
// module and layer ids, catalogue file names).
#include <string_view>

namespace tolvex::common {

// Which file system's naming rules a name must satisfy.
enum class NameRules {
    // Every system: not empty, not "." or "..", no '/', '\\' or NUL, no drive prefix such as "C:".
    Portable,
    // Windows on top of that: none of < > : " | ? * or a control character, no trailing dot or
    // space, and no reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also with
    // an extension such as "nul.txt"), which Windows would open as the device instead of a file.
    Windows,
};

// The rules of the system this build runs on.
#ifdef _WIN32
inline constexpr NameRules HostNameRules = NameRules::Windows;
#else
inline constexpr NameRules HostNameRules = NameRules::Portable;
#endif

// True when `name` is usable as one path component under `rules`. Any thread.
[[nodiscard]] bool is_plain_name(std::string_view name, NameRules rules);

// The same under the rules of this system. Any thread.
[[nodiscard]] inline bool is_plain_name(std::string_view name) { return is_plain_name(name, HostNameRules); }

} // namespace tolvex::common
