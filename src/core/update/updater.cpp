#include "core/update/updater.hpp"

#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/common/zip.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvex::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view InvalidFormat = "invalid updater binary format";

[[maybe_unused]] std::string errno_text(int err) { return common::os_error_text(std::error_code(err, std::generic_category())); }

bool is_success(int status) { return status >= 200 && status <= 299; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A new folder for the installer the application leaves behind when it ends.
Result<fs::path> fresh_temp_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail(common::os_error_text(ec));
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = base / fmt::format("tolvex-update-{:08x}", random());
        // create_directory answers false for a folder that exists: someone else's, try another name.
        if (fs::create_directory(folder, ec)) return folder;
        if (ec) return fail(common::os_error_text(ec));
    }
    return fail("cannot create a temporary folder for the update");
}

} // namespace

UpdaterConfig default_config(std::string_view current_version) {
    const auto& s = common::settings();
    UpdaterConfig c;
    c.endpoint = s.update_manifest_url;
    c.public_key = s.update_public_key;
    c.current_version = std::string(current_version);
    if (const char* root = std::getenv("SYSTEMROOT")) c.system_root = root;
    return c;
}

Result<std::optional<UpdateInfo>> check_for_update(const common::HttpClient& client, const UpdaterConfig& config) {
    auto current = parse_semver(config.current_version);
    if (!current) return fail(current.error());
    if (!config.endpoint.starts_with("https://"))
        return fail(fmt::format("The update endpoint must use the `https` protocol: {}", config.endpoint));
    auto response = client.send(common::HttpRequest{
        .url = config.endpoint,
        .headers = {{"Accept", "application/json"}},
        .schemes = common::Schemes::HttpsOnly,
        .max_body_bytes = common::SmallReplyLimit,
    });
    if (!response) return fail(response.error().message);
    if (response->status == 204) return std::optional<UpdateInfo>{};
    if (!is_success(response->status)) return fail("Could not fetch a valid release JSON from the remote");
    auto manifest = read_manifest(response->body);
    if (!manifest) return fail(manifest.error());
    auto offered = parse_semver(manifest->version);
    if (!offered) return fail("invalid value for `version`: " + offered.error());
    if (compare(*offered, *current) != std::strong_ordering::greater) return std::optional<UpdateInfo>{};
    auto package = choose_package(*manifest, config.targets);
    if (!package) return fail(package.error());
    return std::optional<UpdateInfo>(UpdateInfo{
        .version = manifest->version,
        .current_version = config.current_version,
        .date = manifest->pub_date,
        .notes = manifest->notes,
        .package = std::move(*package),
    });
}

Result<std::string> download_package(const common::HttpClient& client, const UpdateInfo& update,
                                     const UpdaterConfig& config, const DownloadEvents& events) {
    // The key is read first: a broken setting must not cost the user a download.
    auto key = parse_public_key(config.public_key);
    if (!key) return fail(key.error());
    if (!update.package.url.starts_with("https://"))
        return fail(fmt::format("The update package address must use the `https` protocol: {}", update.package.url));
    const std::string too_large =
        fmt::format("The update package is larger than the limit of {} MiB", config.max_package_bytes / (1024 * 1024));
    std::string body;
    auto response = client.send(
        common::HttpRequest{
            .url = update.package.url,
            .headers = {{"Accept", "application/octet-stream"}},
            .schemes = common::Schemes::HttpsOnly,
            .on_head = [&](const common::HttpResponse& head) -> Status {
                std::optional<std::uint64_t> length;
                if (auto text = head.header("Content-Length"); !text.empty()) {
                    std::uint64_t n = 0;
                    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                    if (ec == std::errc{} && p == text.data() + text.size()) length = n;
                }
                if (length && *length > config.max_package_bytes) return fail(too_large);
                if (length) body.reserve(static_cast<std::size_t>(*length));
                if (events.started) events.started(length);
                return ok();
            },
            .on_chunk = [&](std::string_view chunk) -> Status {
                if (body.size() + chunk.size() > config.max_package_bytes) return fail(too_large);
                body.append(chunk);
                if (events.progress) events.progress(chunk.size());
                return ok();
            },
        },
        common::TimeLimit::Stall, common::BodyOnError::Skip);
    if (!response) return fail(response.error().message);
    if (!is_success(response->status))
        return fail(fmt::format("Download request failed with status: {}", common::status_text(response->status)));
    if (events.finished) events.finished();
    if (auto verified = verify_package(*key, update.package.signature, body); !verified) return fail(verified.error());
    return body;
}

Result<PackageKind> package_kind(std::string_view b) {
    if (b.size() < 4) return fail(std::string(InvalidFormat));
    if (b.starts_with(std::string_view("PK\x03\x04", 4)) || b.starts_with(std::string_view("PK\x05\x06", 4)) ||
        b.starts_with(std::string_view("PK\x07\x08", 4)))
        return PackageKind::Zip;
    if (b.starts_with("MZ")) return PackageKind::Nsis;
    if (b.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return PackageKind::Msi;
    if (b.starts_with(std::string_view("\x7F" "ELF", 4))) return PackageKind::Elf;
    return fail(std::string(InvalidFormat));
}

InstallerLaunch nsis_launch(const fs::path& installer, const UpdaterConfig& config) {
    InstallerLaunch l{.program = installer.string(), .args = {}};
    if (config.mode == InstallMode::Passive) l.args = {"/P", "/R"};
    else if (config.mode == InstallMode::Quiet) l.args = {"/S", "/R"};
    l.args.push_back("/UPDATE");
    l.args.push_back("/ARGS");
    l.args.insert(l.args.end(), config.app_args.begin(), config.app_args.end());
    l.args.insert(l.args.end(), config.extra_installer_args.begin(), config.extra_installer_args.end());
    return l;
}

InstallerLaunch msi_launch(const fs::path& package, const UpdaterConfig& config) {
    InstallerLaunch l{.program = config.system_root + "\\System32\\msiexec.exe", .args = {"/i", package.string()}};
    l.args.push_back(config.mode == InstallMode::Passive ? "/passive"
                     : config.mode == InstallMode::Quiet ? "/quiet"
                                                         : "/qb+");
    l.args.push_back("/promptrestart");
    l.args.insert(l.args.end(), config.extra_installer_args.begin(), config.extra_installer_args.end());
    l.args.push_back("AUTOLAUNCHAPP=True");
    std::string joined;
    for (const auto& a : config.app_args) joined += (joined.empty() ? "" : " ") + a;
    l.args.push_back("LAUNCHAPPARGS=\"" + joined + "\"");
    return l;
}

#ifdef _WIN32
Status replace_executable(const fs::path&, std::string_view) {
    // A running program cannot be renamed over on Windows; its installer replaces it instead.
    return fail(std::string(InvalidFormat));
}
#else
Status replace_executable(const fs::path& target, std::string_view bytes) {
    mode_t mode = 0755;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path tmp = dir / fmt::format(".{}.update-{}", target.filename().string(), ::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0) return fail(errno_text(errno));
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    };
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The mode is set on the descriptor, so the umask cannot take the execute bits away.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    }
    // The running program keeps its own (now unnamed) file; the name points at the new one.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    }
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return ok();
}
#endif

Result<fs::path> unpack_installer(const fs::path& zip, const fs::path& folder) {
    std::optional<fs::path> written;
    std::string error;
    auto walked = common::for_each_zip_entry(zip, [&](const common::ZipEntry& entry, const auto& read) {
        if (entry.is_directory) return true;
        // Only the entry's base name is used: a path inside the archive ("../x.exe", "C:\x.exe")
        // never decides where the installer is written.
        std::string name = entry.name;
        if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
        if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos) return true;
        const std::string ext = lower(fs::path(name).extension().string());
        if (ext != ".exe" && ext != ".msi") return true;
        auto bytes = read();
        if (!bytes) {
            error = bytes.error();
            return false;
        }
        const fs::path out = folder / name;
        if (auto w = common::write_file_atomic(out, *bytes); !w) {
            error = w.error();
            return false;
        }
        written = out;
        return false;
    });
    if (!walked) return fail(walked.error());
    if (!error.empty()) return fail(error);
    if (!written) return fail(std::string(InvalidFormat));
    return *written;
}

Result<Installed> install_package(std::string_view bytes, const UpdaterConfig& config, InstallerStarter& starter) {
    auto kind = package_kind(bytes);
    if (!kind) return fail(kind.error());
    if (config.os == HostOs::Linux) {
        if (*kind != PackageKind::Elf) return fail(std::string(InvalidFormat));
        if (auto replaced = replace_executable(config.executable, bytes); !replaced) return fail(replaced.error());
        return Installed::ExecutableReplaced;
    }
    if (*kind == PackageKind::Elf) return fail(std::string(InvalidFormat));
    auto folder = fresh_temp_folder();
    if (!folder) return fail(folder.error());
    fs::path installer;
    if (*kind == PackageKind::Zip) {
        const fs::path zip = *folder / "update.zip";
        if (auto w = common::write_file_atomic(zip, bytes); !w) return fail(w.error());
        auto unpacked = unpack_installer(zip, *folder);
        if (!unpacked) return fail(unpacked.error());
        installer = *unpacked;
    } else {
        installer = *folder / (*kind == PackageKind::Msi ? "tolvex-launcher-update.msi" : "tolvex-launcher-update.exe");
        if (auto w = common::write_file_atomic(installer, bytes); !w) return fail(w.error());
    }
    const bool msi = lower(installer.extension().string()) == ".msi";
    // The installer must have started before the application ends for it; a refusal of the shell
    // is reported and the application stays as it is.
    if (auto started = starter.start(msi ? msi_launch(installer, config) : nsis_launch(installer, config)); !started)
        return fail(started.error());
    return Installed::InstallerStarted;
}

} // namespace tolvex::update
