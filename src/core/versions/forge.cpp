#include "core/versions/forge.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/names.hpp"
#include "core/common/settings.hpp"
#include "core/common/zip.hpp"
#include "core/versions/install.hpp"
#include "core/versions/manifest.hpp"
#include "core/versions/maven.hpp"
#include "core/versions/rules.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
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

// The shape of an installer's install_profile.json: the installers of 1.6 to 1.12.2 (before
// 14.23.5) hold `install` and `versionInfo`, and offer no client install into a folder that a
// launcher names, so the launcher lays them out itself; the later ones hold `spec`, `processors`
// and `data` and are run.
struct InstallerProfileShape {
    std::optional<json::Value> install;
    std::optional<json::Value> versionInfo;
    std::optional<json::Value> spec;
    std::optional<json::Value> processors;
    std::optional<json::Value> data;
    std::optional<json::Value> version;
};
constexpr auto describe(std::type_identity<InstallerProfileShape>) {
    return json::record<InstallerProfileShape>(
        "InstallProfile", json::field("install", &InstallerProfileShape::install),
        json::field("versionInfo", &InstallerProfileShape::versionInfo),
        json::field("spec", &InstallerProfileShape::spec),
        json::field("processors", &InstallerProfileShape::processors),
        json::field("data", &InstallerProfileShape::data), json::field("version", &InstallerProfileShape::version));
}

// `install` of an old installer: the version id to write, the Maven coordinate of Forge's own jar
// and that jar's name inside the installer.
struct LegacyInstall {
    std::string target;
    std::string path;
    std::string filePath;
};
constexpr auto describe(std::type_identity<LegacyInstall>) {
    return json::record<LegacyInstall>("LegacyInstall", json::field("target", &LegacyInstall::target),
                                       json::field("path", &LegacyInstall::path),
                                       json::field("filePath", &LegacyInstall::filePath));
}

// install_profile.json is a few KiB; the bound keeps a hostile installer from filling the memory.
constexpr std::uint64_t InstallProfileLimit = std::uint64_t{4} << 20;
// Forge's own jar inside an old installer is a few MiB.
constexpr std::uint64_t BundledJarLimit = std::uint64_t{256} << 20;

Status invalid_profile(const fs::path& installer, std::string_view why) {
    return fail(fmt::format("The Forge installer {} cannot be installed: {}", installer.filename().string(), why));
}

// Copies the entry `name` of `archive` to `file`: written under a temporary name beside it and put
// in place only whole and opening as a ZIP archive.
Status copy_bundled_jar(const fs::path& archive, const std::string& name, const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(common::os_error_text(ec));
    const fs::path temp = common::temp_path_beside(file);
    bool found = false;
    Status copied = ok();
    auto walked = common::for_each_zip_entry_streamed(archive, [&](const common::ZipEntry& entry, const auto& copy) {
        if (entry.name != name || entry.is_directory) return true;
        found = true;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            copied = fail(fmt::format("{} cannot be written", temp.string()));
            return false;
        }
        copied = copy(
            [&](std::string_view chunk) -> Status {
                if (!out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())))
                    return fail(fmt::format("{} cannot be written", temp.string()));
                return ok();
            },
            BundledJarLimit);
        out.close();
        if (!out && copied) copied = fail(fmt::format("{} cannot be written", temp.string()));
        return false;
    });
    auto done = [&](Status st) {
        (void)common::remove_own_file(temp);
        return st;
    };
    if (!walked) return done(fail(walked.error()));
    if (!found) return done(fail(fmt::format("it holds no {}", name)));
    if (!copied) return done(copied);
    if (!common::reads_as_zip(temp)) return done(fail(fmt::format("its {} is not a Java archive", name)));
    fs::rename(temp, file, ec);
    if (ec) return done(fail(common::os_error_text(ec)));
    return ok();
}

// Lays out an old installer as a launcher does: Forge's own jar at its library path, then
// `versionInfo` as the version file of `install.target`, written last, so that a version file
// stands only for a finished install. The launch's library walk fetches the other libraries.
Status lay_out_legacy_installer(const fs::path& installer, const InstallerProfileShape& shape,
                                std::string_view profile_text, const LoaderHooks& hooks) {
    auto install = json::from_value<LegacyInstall>(*shape.install);
    if (!install) return invalid_profile(installer, fmt::format("invalid `install`: {}", install.error()));
    if (!common::is_plain_name(install->target))
        return invalid_profile(installer, fmt::format("invalid version id {}", install->target));
    auto jar_path = maven_coordinate_path(install->path);
    if (!jar_path) return invalid_profile(installer, jar_path.error());
    if (!shape.versionInfo->is_object()) return invalid_profile(installer, "`versionInfo` is not an object");
    if (auto read = json::from_value<LoaderInstallProfile>(*shape.versionInfo); !read)
        return fail(fmt::format("Could not parse Forge launch profile: {}", read.error()));

    hooks.set_status("launching", "Installing Forge\u2026", 0.25f);
    hooks.append_log(fmt::format("Forge installer of the old form: laying out {} without running it", install->target));
    const fs::path jar = common::libraries_dir() / *jar_path;
    if (auto st = copy_bundled_jar(installer, install->filePath, jar); !st) return invalid_profile(installer, st.error());

    // Written in the document's own key order (the strict reader above has checked the text).
    const std::string version_text = json::write_pretty(json::Ordered::parse(profile_text)["versionInfo"]);
    const fs::path folder = common::versions_dir() / platform::path_from_utf8(install->target);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(common::os_error_text(ec));
    if (auto st = common::write_file_atomic(folder / platform::path_from_utf8(install->target + ".json"), version_text);
        !st)
        return st;
    // A marker an earlier, failed install left in the folder no longer holds.
    fs::remove(folder / InstallIncompleteMarker, ec);
    if (ec) return fail(common::os_error_text(ec));
    return ok();
}

// Runs a later installer, whose profile names the version it writes: that folder is marked
// unfinished until the installer has ended well, so an installer that wrote its version file and
// then failed (or was stopped) leaves no version that counts as installed.
Status run_modern_installer(const fs::path& java, const fs::path& installer, const std::string& version_id,
                            std::string_view game_version, const LoaderHooks& hooks) {
    if (auto st = write_launcher_profiles(game_version); !st) return fail(st.error());
    const fs::path folder = common::versions_dir() / platform::path_from_utf8(version_id);
    const fs::path marker = folder / InstallIncompleteMarker;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(common::os_error_text(ec));
    if (auto st = common::write_file_atomic(marker, "installing\n"); !st) return st;

    hooks.set_status("launching", "Running Forge installer\u2026", 0.25f);
    const fs::path game_dir = common::minecraft_dir();
    platform::RunOptions options;
    options.working_dir = game_dir;
    options.timeout = hooks.installer_timeout;
    // The installer is a Java program like the game: on Windows it reads its command line in the
    // system's code page, so the paths it is given take the form that page can carry (the same
    // decision as the game's start; an installer is always given its arguments on its command line).
    const auto form = platform::java_argument_form(8);
    auto program = platform::java_readable_path(form, java);
    if (!program) return fail(program.error());
    auto args = platform::java_readable_arguments(
        form, {"-jar", platform::path_to_utf8(installer), "--installClient", platform::path_to_utf8(game_dir)},
        common::app_data_dir(), game_dir);
    if (!args) return fail(args.error());
    auto run = platform::run_process(*program, *args, options);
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
    fs::remove(marker, ec);
    if (ec) return fail(common::os_error_text(ec));
    return ok();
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

    // Which installer it is shows in its profile, not in the version number.
    auto profile_text = common::read_zip_entry(installer, "install_profile.json", InstallProfileLimit);
    if (!profile_text) return invalid_profile(installer, profile_text.error());
    if (!*profile_text) return invalid_profile(installer, "it holds no install_profile.json");
    auto shape = json::read_document<InstallerProfileShape>(**profile_text);
    if (!shape) return invalid_profile(installer, fmt::format("its install_profile.json does not read: {}", shape.error()));
    if (shape->install && shape->versionInfo) return lay_out_legacy_installer(installer, *shape, **profile_text, hooks);
    if (shape->spec || shape->processors || shape->data) {
        if (!shape->version || !shape->version->is_string() || !common::is_plain_name(shape->version->get<std::string>()))
            return invalid_profile(installer, "its install_profile.json names no version id");
        return run_modern_installer(java, installer, shape->version->get<std::string>(), game_version, hooks);
    }
    return invalid_profile(installer, "its install_profile.json is of no known form");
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
        // An install that failed or was cut short is not an installed version.
        std::error_code marker_ec;
        if (fs::exists(fs::symlink_status(it->path() / InstallIncompleteMarker, marker_ec))) continue;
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

namespace {

// "scheme://authority" of a URL, or the whole text when it has no "://".
std::string origin_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, url.find('/', scheme + 3)));
}

// Whether each host a walk downloads from answers at all, asked once per host with one request
// that is not retried: a host that cannot be reached fails the first library it should give at
// once, where the verified download would spend its whole retry schedule on it.
class HostCheck {
public:
    explicit HostCheck(const common::HttpClient& client) : m_client(client) {}
    Status reachable(std::string_view url) {
        const std::string origin = origin_of(url);
        auto [it, fresh] = m_answers.try_emplace(origin, ok());
        if (fresh) {
            common::HttpRequest probe{.method = "HEAD", .url = origin + "/"};
            auto response = m_client.send(probe);
            if (!response && response.error().kind == common::HttpFailure::NoResponse)
                it->second = fail(fmt::format("{} cannot be reached: {}", origin, response.error().message));
        }
        return it->second;
    }

private:
    const common::HttpClient& m_client;
    std::map<std::string, Status> m_answers;
};

} // namespace

Result<std::vector<ClasspathEntry>> walk_forge_libraries(const common::HttpClient& client,
                                                         const std::vector<Library>& libraries,
                                                         const LoaderHooks& hooks) {
    const std::string os_name = hooks.os_name.empty() ? std::string(platform::os_rule_name()) : hooks.os_name;
    const fs::path root = common::libraries_dir();
    std::vector<ClasspathEntry> classpath;
    HostCheck hosts(client);
    auto missing = [](const Library& library, std::string_view why) {
        return fail(fmt::format("Library {} could not be downloaded: {}", library.name, why));
    };
    // Every file on the classpath opens as a ZIP archive; a library that cannot be had stops the
    // launch, since the game would fail later and less clearly without it.
    auto fetch = [&](const Library& library, const std::string& url, const fs::path& file,
                     const std::function<Status()>& download) -> Status {
        if (url.empty()) {
            std::error_code ec;
            return missing(library, fs::exists(file, ec) ? "the file on disk is not a Java archive, and the profile names no address for it"
                                                         : "the profile names no address for it");
        }
        if (auto st = hosts.reachable(url); !st) return missing(library, st.error());
        if (auto st = download(); !st) return missing(library, st.error());
        if (!common::reads_as_zip(file)) {
            (void)common::remove_own_file(file);
            return missing(library, not_an_archive_text(url));
        }
        return ok();
    };
    for (const auto& library : libraries) {
        if (!library_applies(library.rules, os_name)) continue;
        const bool has_artifact = library.downloads && library.downloads->artifact;
        // A natives library without a main artifact holds native code only (its classifiers): the
        // game's natives folder has it, and no plain jar of that name exists to be fetched.
        if (library.natives && !has_artifact) continue;
        if (has_artifact) {
            const auto& artifact = *library.downloads->artifact;
            // The path comes from the installer's JSON: the same rule as for the version's own
            // libraries keeps it inside the libraries folder.
            auto relative = relative_below(artifact.path);
            if (!relative) return missing(library, fmt::format("Refused library path: {}", artifact.path));
            const fs::path file = root / *relative;
            std::error_code ec;
            if (!fs::exists(file, ec) || !common::reads_as_zip(file)) {
                auto st = fetch(library, artifact.url, file, [&] {
                    return common::download_file(client, {.url = artifact.url, .destination = file,
                                                          .sha1 = artifact.sha1, .size = artifact.size});
                });
                if (!st) return fail(st.error());
            }
            classpath.push_back({library.name, file});
            continue;
        }
        auto relative = maven_coordinate_path(library.name);
        if (!relative) return missing(library, relative.error());
        const fs::path file = root / *relative;
        // One from a repository of its own is checked against the digests its profile lists, or
        // else against the repository's ".sha1" where it serves one. A library naming no repository
        // is one of the vendor's own (launchwrapper, asm-all, lzma and the newer guava of the
        // launchwrapper era): the vanilla libraries' host serves it, with a ".sha1" beside most
        // files.
        const bool listed = library.url && library.checksums && !library.checksums->empty();
        const std::string url = maven_file_url(library.url ? *library.url : common::settings().library_base_url, *relative);
        std::error_code ec;
        if (!fs::exists(file, ec) || !common::reads_as_zip(file)) {
            auto st = fetch(library, url, file, [&] {
                return listed ? download_listed_jar(client, url, file, *library.checksums)
                              : download_maven_jar(client, url, file);
            });
            if (!st) return fail(st.error());
        }
        classpath.push_back({library.name, file});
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

Result<LoaderSetup> loader_setup_from_profile(const common::HttpClient& client, const LoaderInstallProfile& profile,
                                              std::string name, std::string profile_id, std::string_view game_version,
                                              const LoaderHooks& hooks) {
    LoaderSetup setup{.name = std::move(name), .main_class = profile.mainClass};
    auto classpath = walk_forge_libraries(client, profile.libraries, hooks);
    if (!classpath) return fail(classpath.error());
    setup.classpath = std::move(*classpath);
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

namespace {

// The keys that tell a loader profile from a game version's own file.
struct ProfileMarks {
    std::optional<std::string> inheritsFrom;
    std::optional<json::Value> downloads;
};
constexpr auto describe(std::type_identity<ProfileMarks>) {
    return json::record<ProfileMarks>("VersionJson", json::field("inheritsFrom", &ProfileMarks::inheritsFrom),
                                      json::field("downloads", &ProfileMarks::downloads));
}

} // namespace

Result<std::optional<ProfileOnGame>> read_loader_profile(std::string_view text, std::string_view version_id) {
    auto marks = json::read_document<ProfileMarks>(text);
    if (!marks) return fail(marks.error());
    if (!marks->inheritsFrom && marks->downloads) return std::optional<ProfileOnGame>{};
    auto profile = json::read_document<LoaderInstallProfile>(text);
    if (marks->inheritsFrom) {
        if (!profile) return fail(profile.error());
        return std::optional<ProfileOnGame>{ProfileOnGame{std::move(*profile), *marks->inheritsFrom}};
    }
    // No `downloads`: a standalone profile, or a damaged game version file, whose own reading then
    // names what is missing.
    if (!profile) return std::optional<ProfileOnGame>{};
    std::string game = profile->jar.value_or(std::string(version_id.substr(0, version_id.find('-'))));
    if (game.empty() || game == version_id) return std::optional<ProfileOnGame>{};
    return std::optional<ProfileOnGame>{ProfileOnGame{std::move(*profile), std::move(game)}};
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
    auto setup = loader_setup_from_profile(client, *profile, "Forge", std::move(id), game_version, hooks);
    if (!setup) return fail(setup.error());
    hooks.append_log(fmt::format("Forge libraries on classpath: {}", setup->classpath.size()));
    return setup;
}

} // namespace tolvex::versions
