#include "core/versions/forge.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/versions/install.hpp"
#include "core/versions/maven.hpp"
#include "core/versions/rules.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace tolvex::versions {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The folder is the installer's for exactly this game version: the name is the game version, then
// "-forge" in any case.
bool names_game_version(std::string_view name, std::string_view game_version) {
    if (game_version.empty()) return true;
    // The installer names its folder "{game}-forge-{release}" (older ones "{game}-Forge{release}-{game}"),
    // so the game version is the whole first part. Looking for it anywhere, or as a mere prefix,
    // would let a release number such as "36.1.16", a longer game version such as "11.2" or
    // "1.20.1", or a pre-release such as "1.7.10_pre4" or "1.20.1-rc1" pass for another game.
    if (!name.starts_with(game_version)) return false;
    return lower(name.substr(game_version.size())).starts_with("-forge");
}

// Process output as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        bool good = n != 0 && i + n <= bytes.size();
        for (std::size_t k = 1; good && k < n; ++k)
            good = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (good && n >= 3) {
            unsigned char c1 = static_cast<unsigned char>(bytes[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
                good = false;
        }
        if (good) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

Result<std::string> fetch_release_list(const common::HttpClient& client) {
    const std::string url = common::settings().forge_maven_repository + "/net/minecraftforge/forge/maven-metadata.xml";
    auto response = client.get(url, {{"User-Agent", std::string(kLoaderUserAgent)}, {"Accept-Encoding", "identity"}});
    if (!response) return fail(response.error().message);
    if (response->status < 200 || response->status > 299)
        return fail(common::status_error_text(response->status, url));
    return std::move(response->body);
}

// The last release (document order) for the game version; it becomes a file name and a URL path,
// so it must be a valid Maven version.
Result<std::string> choose_release(const common::HttpClient& client, std::string_view game_version) {
    auto body = fetch_release_list(client);
    if (!body) return fail(body.error());
    const std::string prefix = fmt::format("{}-", game_version);
    std::optional<std::string> chosen;
    for (auto& v : parse_maven_versions(*body))
        if (v.starts_with(prefix)) chosen = std::move(v);
    if (!chosen) return fail(fmt::format("No loader version found for prefix {}", prefix));
    auto checked = maven_coordinate_path(fmt::format("net.minecraftforge:forge:{}", *chosen));
    if (!checked) return fail(checked.error());
    return *chosen;
}

Status install_forge(const common::HttpClient& client, const fs::path& java, std::string_view game_version,
                     const LoaderHooks& hooks) {
    hooks.set_status("launching", "Downloading Forge installer\u2026", 0.15f);
    auto release = choose_release(client, game_version);
    if (!release)
        return fail(fmt::format("No Forge release found for Minecraft {}: {}", game_version, release.error()));
    const std::string segment = common::encode_path_segment(*release);
    const std::string url = fmt::format("{}/net/minecraftforge/forge/{}/forge-{}-installer.jar",
                                        common::settings().forge_maven_repository, segment, segment);
    const fs::path installer = common::app_data_dir() / "loader-installers" / fmt::format("forge-{}-installer.jar", *release);
    std::error_code ec;
    fs::create_directories(installer.parent_path(), ec);
    if (ec) return fail(common::os_error_text(ec));
    hooks.append_log(fmt::format("Forge version: {}", *release));
    hooks.append_log(fmt::format("Forge installer URL: {}", url));
    if (auto st = download_maven_jar(client, url, installer); !st) return fail(st.error());
    if (auto st = write_launcher_profiles(game_version); !st) return fail(st.error());

    hooks.set_status("launching", "Running Forge installer\u2026", 0.25f);
    const fs::path game_dir = common::minecraft_dir();
    platform::RunOptions options;
    options.working_dir = game_dir;
    options.timeout = hooks.installer_timeout;
    auto run = platform::run_process(java.string(), {"-jar", installer.string(), "--installClient", game_dir.string()},
                                     options);
    const std::string log_path = common::launch_debug_log_path().string();
    if (!run) {
        if (run.error().kind == platform::ProcessError::TimedOut)
            return fail(fmt::format("Forge installer did not finish within {} seconds and was stopped. Check: {}",
                                    std::chrono::duration_cast<std::chrono::seconds>(hooks.installer_timeout).count(),
                                    log_path));
        return fail(fmt::format("Could not run Forge installer: {}", run.error().message));
    }
    hooks.append_log(fmt::format("Forge installer stdout:\n{}", lossy_utf8(run->out)));
    hooks.append_log(fmt::format("Forge installer stderr:\n{}", lossy_utf8(run->err)));
    if (run->exit_code != 0)
        return fail(fmt::format("Forge installer failed (exit {}). Check: {}", exit_status_text(run->exit_code), log_path));
    return ok();
}

} // namespace

Result<fs::path> find_installed_loader_version(std::string_view loader, std::string_view game_version) {
    std::error_code ec;
    fs::directory_iterator it(common::versions_dir(), ec);
    if (ec) return fail(common::os_error_text(ec));
    std::optional<fs::path> best;
    std::optional<fs::file_time_type> best_time;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec)) continue;
        const std::string name = it->path().filename().string();
        if (lower(name).find(loader) == std::string::npos || !names_game_version(name, game_version)) continue;
        const fs::path json = it->path() / (name + ".json");
        std::error_code stat_ec;
        if (!fs::exists(fs::status(json, stat_ec))) continue;
        std::error_code time_ec;
        auto time = fs::last_write_time(json, time_ec);
        std::optional<fs::file_time_type> t;
        if (!time_ec) t = time;
        // Later listed wins among equal times; an unreadable time is older than any readable one.
        if (!best || (t && (!best_time || *t >= *best_time)) || (!t && !best_time)) {
            best = json;
            best_time = t;
        }
    }
    if (!best) return fail(fmt::format("{} installer did not create a launch profile", loader));
    return *best;
}

std::string launcher_profiles_text(std::string_view game_version) {
    json::Value profile = json::Value::object();
    profile["created"] = "2026-01-01T00:00:00.000Z";
    profile["lastUsed"] = "2026-01-01T00:00:00.000Z";
    profile["lastVersionId"] = std::string(game_version);
    profile["name"] = fmt::format("Tolvex {}", game_version);
    profile["type"] = "custom";
    json::Value doc = json::Value::object();
    doc["profiles"] = json::Value::object();
    doc["profiles"][fmt::format("Tolvex-{}", game_version)] = std::move(profile);
    doc["settings"] = json::Value::object();
    doc["version"] = 3;
    return json::write_pretty(doc);
}

Status write_launcher_profiles(std::string_view game_version) {
    const fs::path game_dir = common::minecraft_dir();
    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (ec) return fail(common::os_error_text(ec));
    const fs::path file = game_dir / "launcher_profiles.json";
    auto st = fs::symlink_status(file, ec);
    if (!ec && fs::exists(st)) return ok();
    return common::write_file_atomic(file, launcher_profiles_text(game_version));
}

std::string exit_status_text(int code) {
    auto u = static_cast<std::uint32_t>(code);
    if (u & 0x80000000u) return fmt::format("exit code: 0x{:x}", u);
    return fmt::format("exit code: {}", code);
}

std::vector<ClasspathEntry> walk_forge_libraries(const common::HttpClient& client,
                                                 const std::vector<Library>& libraries,
                                                 const LoaderHooks& hooks) {
    const std::string os_name = hooks.os_name.empty() ? std::string(platform::os_rule_name()) : hooks.os_name;
    const fs::path root = common::libraries_dir();
    std::vector<ClasspathEntry> classpath;
    auto add_if_present = [&](const Library& library, const fs::path& file) {
        std::error_code ec;
        if (fs::exists(file, ec))
            classpath.push_back({library.name, file});
    };
    for (const auto& library : libraries) {
        if (!library_applies(library.rules, os_name)) continue;
        if (library.downloads && library.downloads->artifact) {
            const auto& artifact = *library.downloads->artifact;
            // The path comes from the installer's JSON: the same rule as for the version's own
            // libraries keeps it inside the libraries folder.
            auto relative = relative_below(artifact.path);
            if (!relative) {
                hooks.append_log(fmt::format("Warning: could not download {}: Refused library path: {}", artifact.url,
                                             artifact.path));
                continue;
            }
            const fs::path file = root / *relative;
            std::error_code ec;
            if (!fs::exists(file, ec)) {
                if (auto st = common::download_file(client, {.url = artifact.url, .destination = file,
                                                             .sha1 = artifact.sha1, .size = artifact.size});
                    !st)
                    hooks.append_log(fmt::format("Warning: could not download {}: {}", artifact.url, st.error()));
            }
            add_if_present(library, file);
            continue;
        }
        auto relative = maven_coordinate_path(library.name);
        if (!relative)
            continue;
        const fs::path file = root / *relative;
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            // One from a repository of its own is checked against the digests its profile lists,
            // or else against the repository's ".sha1" where it serves one. A library naming no
            // repository is one of the vendor's own (launchwrapper, asm-all, lzma and the newer guava
            // of the launchwrapper era): the vanilla libraries' host serves it, with a ".sha1" beside
            // most files.
            if (library.url) {
                const std::string url = maven_file_url(*library.url, *relative);
                const Status st = library.checksums && !library.checksums->empty()
                                      ? download_listed_jar(client, url, file, *library.checksums)
                                      : download_maven_jar(client, url, file);
                if (!st) hooks.append_log(fmt::format("Warning: could not download {}: {}", url, st.error()));
            } else {
                const std::string url = maven_file_url(common::settings().library_base_url, *relative);
                if (auto st = download_maven_jar(client, url, file); !st)
                    hooks.append_log(fmt::format("Warning: could not download {}: {}", url, st.error()));
            }
        }
        add_if_present(library, file);
    }
    return classpath;
}

std::optional<std::string> profile_client_jar(const LoaderInstallProfile& profile,
                                              std::string_view game_version) {
    const bool forge = std::ranges::any_of(
        profile.libraries, [](const Library& l) { return l.name.starts_with("net.minecraftforge:"); });
    // Forge from 1.13 on loads the game from its own patched jars and must not find the vanilla
    // client beside them; launchwrapper loads the game's classes from the classpath.
    if (forge && !profile.minecraftArguments)
        return std::nullopt;
    if (profile.jar)
        return *profile.jar;
    if (profile.inheritsFrom)
        return *profile.inheritsFrom;
    return std::string(game_version);
}

LoaderSetup loader_setup_from_profile(const common::HttpClient& client, const LoaderInstallProfile& profile,
                                      std::string name, std::string profile_id, std::string_view game_version,
                                      const LoaderHooks& hooks) {
    LoaderSetup setup{.name = std::move(name), .main_class = profile.mainClass};
    setup.classpath = walk_forge_libraries(client, profile.libraries, hooks);
    if (profile.arguments) {
        if (profile.arguments->jvm)
            setup.jvm_args = *profile.arguments->jvm;
        if (profile.arguments->game)
            setup.game_args = *profile.arguments->game;
    }
    setup.minecraft_arguments = profile.minecraftArguments;
    setup.profile_id = std::move(profile_id);
    setup.client_jar_version = profile_client_jar(profile, game_version);
    return setup;
}

Result<LoaderSetup> prepare_forge_loader(const common::HttpClient& client, const fs::path& java,
                                         std::string_view game_version, const LoaderHooks& hooks) {
    if (find_installed_loader_version("forge", game_version)) {
        hooks.set_status("launching", "Forge already installed, loading profile\u2026", 0.2f);
    } else {
        if (auto st = install_forge(client, java, game_version, hooks); !st) return fail(st.error());
    }
    auto profile_path = find_installed_loader_version("forge", game_version);
    if (!profile_path) return fail(profile_path.error());
    hooks.append_log(fmt::format("Forge profile: {}", profile_path->string()));
    auto text = common::read_file(*profile_path);
    if (!text) return fail(text.error().message);
    auto profile = json::read_document<LoaderInstallProfile>(*text);
    if (!profile) return fail(fmt::format("Could not parse Forge launch profile: {}", profile.error()));

    // The installer names the folder after the profile's id; a profile without one goes by it.
    std::string id = profile->id.value_or(profile_path->parent_path().filename().string());
    LoaderSetup setup =
        loader_setup_from_profile(client, *profile, "Forge", std::move(id), game_version, hooks);
    hooks.append_log(fmt::format("Forge libraries on classpath: {}", setup.classpath.size()));
    return setup;
}

} // namespace tolvex::versions
