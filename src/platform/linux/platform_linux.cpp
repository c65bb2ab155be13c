/*
 * Answers questions about the process, its user and the system from environment variables, uname
 * and /proc. Folder lookups build on two helpers: xdg_folder accepts absolute paths only, home_dir
 * any non-empty HOME. documents_dir finds the config folder through them and hands the text of
 * user-dirs.dirs to user_dir for parsing. A folder that cannot be determined comes back as
 * nullopt, and the folders returned are not checked for existence.
 */
#include "platform/platform.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace tolvex::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

ConsoleStreams attach_parent_console() { return {stdout, stderr}; }

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied at once, because a later setenv or unsetenv can invalidate the pointer from getenv. A
    // variable set to nothing gives an empty string, not nullopt.
    return std::string(value);
}

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
    // The 1 replaces an existing value. An empty string leaves the variable set but empty; only
    // nullopt removes it.
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable) {
    const char* value = std::getenv(variable);
    // Testing the first character rejects relative paths and the empty string alike, so callers
    // use their fallback for both.
    if (!value || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home);
}

namespace {

// The folder `key` names in the text of a user-dirs.dirs file: a line KEY="$HOME/..." or
// KEY="/...", with the shell's backslash escapes inside the quotes. A folder that is the home
// folder itself means "none" there.
std::optional<std::filesystem::path> user_dir(std::string_view text, std::string_view key, const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // The =" must follow the key directly, so a longer name that starts with the key, or a
        // blank before the equals sign, skips the line.
        if (!line.starts_with(key) || line.substr(key.size()).find("=\"") != 0) continue;
        std::string_view quoted = line.substr(key.size() + 2);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < quoted.size(); ++i) {
            // The escaped character is taken as it is, so \" adds a quote instead of ending the
            // value.
            if (quoted[i] == '\\' && i + 1 < quoted.size()) value += quoted[++i];
            else if (quoted[i] == '"') {
                closed = true;
                break;
            } else value += quoted[i];
        }
        if (!closed) continue;
        std::filesystem::path dir;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            if (home.empty()) continue;
            // 5 is the length of $HOME: "$HOME/Docs" leaves "/Docs", then "Docs". The slashes must
            // go, because joining an absolute path to home would discard home.
            std::string rest = value.substr(5);
            while (rest.starts_with("/")) rest.erase(0, 1);
            if (rest.empty()) {
                // Drops what an earlier line set; a later line can still set a folder again.
                found.reset();
                continue;
            }
            dir = home / rest;
        } else if (value.starts_with("/")) dir = value;
        else continue;
        // The last assignment counts, as when the shell reads the file.
        found = dir;
    }
    return found;
}

} // namespace

std::optional<std::filesystem::path> documents_dir() {
    auto home = home_dir();
    std::filesystem::path config;
    if (auto xdg = xdg_folder("XDG_CONFIG_HOME")) config = *xdg;
    else if (home) config = *home / ".config";
    else return std::nullopt;
    // The file is a few lines long; more than this is not a user-dirs file.
    constexpr std::size_t max_bytes = 64 * 1024;
    std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(max_bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(max_bytes));
    // A file shorter than the buffer ends the read early, so gcount gives the real length and the
    // zero padding is cut off.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // An empty home makes user_dir skip $HOME values, while absolute ones still count.
    return user_dir(text, "XDG_DOCUMENTS_DIR", home.value_or(std::filesystem::path()));
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
    if (auto xdg = xdg_folder("XDG_DATA_HOME")) return xdg;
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

std::string os_version() {
    struct utsname names{};
    if (::uname(&names) != 0) return {};
    return names.release;
}

char classpath_separator() { return ':'; }

std::string_view java_runtime_platform_key() { return "linux"; }

std::string_view java_program_name() { return "java"; }

std::filesystem::path executable_path() {
    std::error_code ec;
    // The link names the running executable; with ec a failed read gives an empty path instead of
    // an exception.
    auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : target;
}

std::optional<std::string> held_open_error(const std::filesystem::path&) { return std::nullopt; }

std::optional<std::string> read_only_error(const std::filesystem::path&) {
    return std::nullopt;
}

} // namespace tolvex::platform
