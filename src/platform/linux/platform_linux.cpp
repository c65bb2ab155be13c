#include "platform/platform.hpp"

#include <cstdlib>

namespace tolvex::platform {

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home);
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::filesystem::path(xdg);
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

std::string_view os_rule_name() { return "linux"; }

char classpath_separator() { return ':'; }

std::string_view java_runtime_platform_key() { return "linux"; }

std::string_view java_program_name() { return "java"; }

} // namespace tolvex::platform
