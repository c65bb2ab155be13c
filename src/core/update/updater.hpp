#pragma once
// Self-update: the manifest check against the running version, the package download with progress
// and its signature check, and the install. On Linux a package that is an ELF executable replaces
// the running executable in one rename; on Windows the installer is started with the arguments
// below and the application then ends. Blocking; call from a worker thread.
#include "core/common/http.hpp"
#include "core/update/manifest.hpp"
#include "core/update/minisign.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::update {

enum class HostOs { Linux, Windows };
// The installer's user interface on Windows: "basicUi", "quiet" or "passive" (the configured one).
enum class InstallMode { BasicUi, Quiet, Passive };

// The package body is never taken beyond this size, however the host describes it.
inline constexpr std::uint64_t MaxPackageBytes = 512ull * 1024 * 1024;

struct UpdaterConfig {
    std::string endpoint;        // the manifest address (https only)
    std::string public_key;      // the setting's Base64 public-key text
    std::string current_version; // the running version
    std::vector<std::string> targets = build_targets();
    std::uint64_t max_package_bytes = MaxPackageBytes;
    HostOs os =
#ifdef _WIN32
        HostOs::Windows;
#else
        HostOs::Linux;
#endif
    // Linux: the executable a verified package replaces (the running one).
    std::filesystem::path executable;
    // Windows: the arguments the application was started with, and the installer's mode.
    std::vector<std::string> app_args;
    InstallMode mode = InstallMode::Passive;
    std::vector<std::string> extra_installer_args;
    // Windows: the folder named by SYSTEMROOT (msiexec lives in its System32).
    std::string system_root;
};

// The configuration from the settings and this build; `executable` and `app_args` are the caller's.
[[nodiscard]] UpdaterConfig default_config(std::string_view current_version);

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    Package package;
};

// Fetches the manifest. Nothing when the host answers 204 or offers no newer version. Failures:
// "Could not fetch a valid release JSON from the remote" for another non-success status, the
// transport's error text, the manifest's reading errors, and the missing-target message.
[[nodiscard]] Result<std::optional<UpdateInfo>> check_for_update(const common::HttpClient& client,
                                                                 const UpdaterConfig& config);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
    std::function<void()> finished;
};

// Downloads the package into a file of a fresh temporary folder that only the user can open, the
// body written as it arrives (never held whole), and verifies the signature over the file's
// contents; answers the verified file's path, which install_package takes. Failures: "Download
// request failed with status: {}", the size cap (for the declared length and for the bytes as they
// arrive), the transport's text, the file system's text and the verifier's messages; on every
// failure the file and its folder are removed, and nothing is installed before the check.
[[nodiscard]] Result<std::filesystem::path> download_package(const common::HttpClient& client, const UpdateInfo& update,
                                                   const UpdaterConfig& config, const DownloadEvents& events);

enum class PackageKind { Zip, Nsis, Msi, Elf };
// From the first bytes: "PK" archive signatures, "MZ", the Windows Installer compound-file magic,
// the ELF magic. Anything else, or fewer than four bytes: "invalid updater binary format".
[[nodiscard]] Result<PackageKind> package_kind(std::string_view bytes);

// A program start through the Windows shell's "open" action.
struct InstallerLaunch {
    std::string program;
    std::vector<std::string> args;
    friend bool operator==(const InstallerLaunch&, const InstallerLaunch&) = default;
};
// The NSIS installer's arguments: the mode switches, "/UPDATE", "/ARGS", the application's own
// arguments, then the extra installer arguments.
[[nodiscard]] InstallerLaunch nsis_launch(const std::filesystem::path& installer, const UpdaterConfig& config);
// msiexec from SYSTEMROOT: "/i", the package, the mode switch, "/promptrestart", the extra
// arguments, "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS with the application's arguments in quotes.
[[nodiscard]] InstallerLaunch msi_launch(const std::filesystem::path& package, const UpdaterConfig& config);

// The seam for starting the installer (the Windows shell); tests record the launches.
class InstallerStarter {
public:
    virtual ~InstallerStarter() = default;
    // Fails with the shell's error text when the installer could not be started.
    [[nodiscard]] virtual Status start(const InstallerLaunch& launch) = 0;
};

// What the install did: replaced the executable (the application goes on and may restart), or
// started an installer (the application must end now so the installer can replace it).
enum class Installed { ExecutableReplaced, InstallerStarted };

// Installs the verified package file that download_package answered, and consumes it. Linux: an
// ELF package replaces `config.executable` (given its mode and renamed over it). Windows: a ZIP is
// unpacked into the package's folder (only the base name of its first exe or msi entry), an
// installer is renamed there under its own name, and the installer started; a failed start is an
// error and nothing ends. On every failure the package, what was unpacked and the emptied folder
// are removed; a started installer keeps its folder. Failures: "invalid updater binary format",
// the OS error text, the starter's text.
[[nodiscard]] Result<Installed> install_package(const std::filesystem::path& package, const UpdaterConfig& config,
                                                InstallerStarter& starter);

// Replaces `target` by the file `package` atomically, keeping the target's mode (0755 when it does
// not exist yet): the file is renamed over it, or, on another file system, copied beside it first.
[[nodiscard]] Status replace_executable(const std::filesystem::path& target, const std::filesystem::path& package);

// Writes the first entry of the ZIP file whose extension is exe or msi into `folder` under its base
// name and answers its path. Fails when there is none, and when that entry inflates past `limit`
// bytes ("Entry {} holds more than {} bytes"), before it holds more than that.
[[nodiscard]] Result<std::filesystem::path> unpack_installer(const std::filesystem::path& zip,
                                                             const std::filesystem::path& folder,
                                                             std::uint64_t limit);

} // namespace tolvex::update
