#include "platform/platform.hpp"

#include <cstdlib>

namespace tolvex::platform {

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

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

namespace {

// The override when the variable is set (empty: unknown), else the home folder.
std::optional<std::filesystem::path> import_dir(const char* variable) {
    if (const char* set = std::getenv(variable)) {
        if (!*set) return std::nullopt;
        return std::filesystem::path(set);
    }
    return home_dir();
}

} // namespace

std::optional<std::filesystem::path> import_roaming_dir() { return import_dir("TOLVEX_IMPORT_ROAMING_DIR"); }

std::optional<std::filesystem::path> import_profile_dir() { return import_dir("TOLVEX_IMPORT_PROFILE_DIR"); }

std::string_view os_rule_name() { return "linux"; }

char classpath_separator() { return ':'; }

std::string_view java_runtime_platform_key() { return "linux"; }

std::string_view java_program_name() { return "java"; }

} // namespace tolvex::platform
