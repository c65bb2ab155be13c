#pragma once
// The Forge step of a launch: use a Forge version that the installer left in the versions folder,
// or fetch the game version's last-listed Forge release, run its installer hidden with the
// launch's Java, and read the version JSON it created.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/versions/loader_setup.hpp"
#include "core/versions/version_json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// The installer-written version JSON as the step reads it; also a loader profile launched by its
// own id, which names the game version it builds on in `inheritsFrom`.
struct LoaderInstallProfile {
    std::string mainClass;
    std::optional<Arguments> arguments;
    std::vector<Library> libraries;
    std::optional<std::string> id;
    std::optional<std::string> inheritsFrom;
    std::optional<std::string> jar; // the version whose client jar the profile runs
    std::optional<std::string> minecraftArguments;
};
constexpr auto describe(std::type_identity<LoaderInstallProfile>) {
    return json::record<LoaderInstallProfile>(
        "LoaderInstallProfile", json::field("mainClass", &LoaderInstallProfile::mainClass),
        json::field("arguments", &LoaderInstallProfile::arguments),
        json::field("libraries", &LoaderInstallProfile::libraries),
        json::field("id", &LoaderInstallProfile::id),
        json::field("inheritsFrom", &LoaderInstallProfile::inheritsFrom),
        json::field("jar", &LoaderInstallProfile::jar),
        json::field("minecraftArguments", &LoaderInstallProfile::minecraftArguments));
}

// The newest (by modification time of its JSON) folder of the versions folder whose lower-cased
// name holds `loader`, whose name starts with `game_version` not followed by a digit or "." (so a
// 1.20.1 folder is no match for 1.20, nor 1.16.5-forge-36.1.16 for 1.16), and that holds
// "{folder}.json". Errors: the file system's
// text when the versions folder cannot be listed, "{} installer did not create a launch profile"
// when nothing matches. Blocking; any thread.
[[nodiscard]] Result<std::filesystem::path> find_installed_loader_version(std::string_view loader,
                                                                          std::string_view game_version);

// Writes minecraft/launcher_profiles.json (which the installer insists on) unless something by that
// name exists already; an existing one is never touched. Blocking; any thread.
[[nodiscard]] Status write_launcher_profiles(std::string_view game_version);

// The text of launcher_profiles.json written for `game_version`. Pure.
[[nodiscard]] std::string launcher_profiles_text(std::string_view game_version);

// "exit code: 1"; codes with bit 31 set in hexadecimal ("exit code: 0xc0000005"). Pure.
[[nodiscard]] std::string exit_status_text(int code);

// Puts the profile's libraries that apply to the system on the classpath, fetching missing ones:
// by the artifact's own address; else from the library's repository `url`; else from the vendor's
// library host, checked against the host's ".sha1" where it has one. A library that names
// `natives` and has no main artifact holds native code only and is passed over. Every file put on
// the classpath opens as a ZIP archive. The first library that cannot be had (its host unreachable,
// asked once per host without retries; its digest wrong; not an archive; not served) ends the walk
// with "Library {name} could not be downloaded: {reason}". Blocking.
[[nodiscard]] Result<std::vector<ClasspathEntry>> walk_forge_libraries(const common::HttpClient& client,
                                                                       const std::vector<Library>& libraries,
                                                                       const LoaderHooks& hooks);

// The version whose client jar a loader profile needs on the classpath: for a profile of the
// launchwrapper era (one-string `minecraftArguments`) and for any profile that is not Forge's, its
// `jar`, else its `inheritsFrom`, else `game_version`; nothing for Forge from 1.13 on. Pure.
[[nodiscard]] std::optional<std::string> profile_client_jar(const LoaderInstallProfile& profile,
                                                            std::string_view game_version);

// What the launch needs of a loader profile read from the versions folder: its libraries walked (as
// walk_forge_libraries, whose failure it returns), main class and arguments, with `name` and
// `profile_id` as given. Blocking.
[[nodiscard]] Result<LoaderSetup> loader_setup_from_profile(const common::HttpClient& client,
                                                            const LoaderInstallProfile& profile, std::string name,
                                                            std::string profile_id, std::string_view game_version,
                                                            const LoaderHooks& hooks);

// A version file that is a loader profile, with the id of the game version it runs on.
struct ProfileOnGame {
    LoaderInstallProfile profile;
    std::string game_id;
};

// Tells a loader profile from a game version's own file (`text`, the file of `version_id`): a
// profile names its game in `inheritsFrom`; an old standalone profile (the installers of 1.6 wrote
// the game's libraries into it by name) has no `downloads`, and its game is its `jar`, else the part
// of its id before the first "-" when that is another id. Nothing for a game version's file. Fails
// with the reader's message when a profile does not read. Pure.
[[nodiscard]] Result<std::optional<ProfileOnGame>> read_loader_profile(std::string_view text,
                                                                      std::string_view version_id);

// Runs the step for `game_version` with the launch's Java executable. An installer is told by its
// install_profile.json: one of the old form (`install` and `versionInfo`) is laid out without being
// run; a later one (`spec`, `processors`, `data`) is run with "--installClient", the version folder
// its profile names marked unfinished until the installer has ended well. Blocking; not on the GUI
// thread. Errors as listed with each stage.
[[nodiscard]] Result<LoaderSetup> prepare_forge_loader(const common::HttpClient& client,
                                                       const std::filesystem::path& java,
                                                       std::string_view game_version, const LoaderHooks& hooks = {});

} // namespace tolvex::versions
