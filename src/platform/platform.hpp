#pragma once
// What the core asks of the operating system. One implementation per platform (linux/ and
// windows/); everything here is callable from any thread.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

// The program's command-line arguments as UTF-8, from main's `argc`/`argv`. Windows reads the wide
// command line instead (its `argv` is in the ANSI code page, where "Jörg" does not arrive whole).
// Call from main.
[[nodiscard]] std::vector<std::string> command_line_arguments(int argc, char** argv);

// A windowed program (the launcher on Windows) has no console of its own, so what it writes to the
// standard streams is lost unless the caller redirected them. Started from a console, it attaches
// to that console, and the streams that are not redirected to a file or pipe write there: the
// answer names the streams to write the output and the errors to (stdout and stderr themselves
// where the C runtime can point them at the console, and whenever nothing changed). Started any
// other way it stays without a console. On Linux, where the streams are the caller's, it answers
// stdout and stderr. Call from main, before anything is written.
struct ConsoleStreams {
    std::FILE* out;
    std::FILE* err;
};
[[nodiscard]] ConsoleStreams attach_parent_console();

// The running program's own file, resolved at the call: on Linux the target of /proc/self/exe, on
// Windows the module's file name. Empty when the system does not say.
[[nodiscard]] std::filesystem::path executable_path();

// The system's error text when another process holds the file `path` open in a way that forbids
// removing or replacing it (on Windows: opened without delete sharing, as a running game holds
// the jars of its mods folder); nothing when it can be replaced, or when it does not exist. Always
// nothing on Linux, where an open file can be removed. Any thread.
[[nodiscard]] std::optional<std::string> held_open_error(const std::filesystem::path& path);

// The system's error text when the file `path` carries the read-only mark (Windows' read-only
// attribute) and this process may not clear it, so that the launcher cannot remove or replace it;
// nothing when it has no mark, when the mark can be cleared, or when it does not exist. Always
// nothing on Linux, where a file's own mode keeps it neither from being removed nor from being
// renamed over. Any thread.
[[nodiscard]] std::optional<std::string> read_only_error(const std::filesystem::path& path);

// The value of the environment variable `name` as UTF-8 (Windows reads the wide environment, so
// a value outside the ANSI code page arrives whole); empty when it is not set.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);
// Sets (or, with no value, removes) an environment variable of this process; UTF-8 on both.
// Not thread-safe against other readers of the environment: for start-up and tests.
void set_environment_variable(const char* name, const std::optional<std::string>& value);

// The folder an XDG base-directory variable (XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR)
// names, or nothing when it is unset, empty or not an absolute path: the base-directory rules hold
// a relative value invalid and to be ignored, and the caller then takes its own default. A relative
// data folder would also mean another folder for every working folder, the game's among them.
// Any thread.
[[nodiscard]] std::optional<std::filesystem::path> xdg_folder(const char* variable);

// The per-user roaming application data folder: FOLDERID_RoamingAppData on Windows (or the folder
// TOLVEX_ROAMING_DIR names, for tests), $XDG_DATA_HOME when it is absolute (else ~/.local/share) on
// Linux. Empty when the platform cannot name one.
[[nodiscard]] std::optional<std::filesystem::path> roaming_app_data_dir();

// The user's home (profile) folder, empty when unknown.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// The user's documents folder: FOLDERID_Documents on Windows; on Linux the XDG documents folder
// that XDG_DOCUMENTS_DIR names in $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs).
// Empty when the platform names none (on Linux also when it is the home folder itself).
[[nodiscard]] std::optional<std::filesystem::path> documents_dir();

// The two known folders other launchers keep their files in, for the import: the roaming
// application data folder (".minecraft", ".dawn") and the user's profile folder (".lunarclient").
// On Windows they are FOLDERID_RoamingAppData and FOLDERID_Profile. On Linux those launchers keep
// their folders in the home folder, so both are $HOME. On both, TOLVEX_IMPORT_ROAMING_DIR or
// TOLVEX_IMPORT_PROFILE_DIR names another folder (tests stage pretend launchers there; an empty
// value means the folder is unknown). Empty when the folder cannot be determined.
[[nodiscard]] std::optional<std::filesystem::path> import_roaming_dir();
[[nodiscard]] std::optional<std::filesystem::path> import_profile_dir();

// The name version-metadata rules use for this system: "windows", "linux" or "osx".
[[nodiscard]] std::string_view os_rule_name();

// The system's version as Java reports it in "os.version", which version-metadata rules test with a
// pattern: the kernel release on Linux ("6.1.0-28-amd64"), "major.minor" on Windows ("10.0").
// Empty when the system does not say. Any thread.
[[nodiscard]] std::string os_version();

// The separator between class path entries: ';' on Windows, ':' elsewhere.
[[nodiscard]] char classpath_separator();

// The platform key of Mojang's Java runtime index: "windows-x64" on Windows, "linux" here.
[[nodiscard]] std::string_view java_runtime_platform_key();

// The file name of the Java program that starts the game: "javaw.exe" on Windows (no console),
// "java" here. Inside a runtime it lives in the folder "bin".
[[nodiscard]] std::string_view java_program_name();

#ifdef _WIN32
// Windows PowerShell in the system folder, which runs the launch's start script. Taken from the
// system folder rather than searched for, so no program of the same name in the working folder or
// on PATH can stand in for it.
[[nodiscard]] std::filesystem::path windows_powershell_path();
#endif

} // namespace tolvex::platform
