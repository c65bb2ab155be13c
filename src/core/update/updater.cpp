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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view InvalidFormat = "invalid updater binary format";

std::string errno_text(int err) { return common::os_error_text(std::error_code(err, std::generic_category())); }

bool is_success(int status) { return status >= 200 && status <= 299; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A new folder, readable by its owner only, for the downloaded package and for the installer the
// application leaves behind when it ends.
Result<fs::path> fresh_temp_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail(common::os_error_text(ec));
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = base / fmt::format("tolvex-update-{:08x}", random());
#ifdef _WIN32
        // create_directory answers false for a folder that exists: someone else's, try another name.
        if (fs::create_directory(folder, ec)) return folder;
        if (ec) return fail(common::os_error_text(ec));
#else
        // Created with its final mode, so no other user can open the unverified package in it.
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) return fail(errno_text(errno));
#endif
    }
    return fail("cannot create a temporary folder for the update");
}

// Removes the package file and then its folder, when nothing else is left in it.
void discard_package(const fs::path& package) {
    std::error_code ec;
    fs::remove(package, ec);
    if (package.has_parent_path()) fs::remove(package.parent_path(), ec);
}

// The first bytes of the package file, enough to tell its kind.
Result<std::string> package_head(const fs::path& package) {
    auto file = common::ForeignFile::open(package, common::StreamedFileCap, common::Links::Refuse);
    if (!file) return fail(std::move(file.error().message));
    std::string head;
    auto read = file->read_chunks([&](std::string_view piece) { head.append(piece); }, 0, 8);
    if (!read) return fail(std::move(read.error().message));
    return head;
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

Result<fs::path> download_package(const common::HttpClient& client, const UpdateInfo& update,
                                  const UpdaterConfig& config, const DownloadEvents& events) {
    // The key is read first: a broken setting must not cost the user a download.
    auto key = parse_public_key(config.public_key);
    if (!key) return fail(key.error());
    if (!update.package.url.starts_with("https://"))
        return fail(fmt::format("The update package address must use the `https` protocol: {}", update.package.url));
    const std::string too_large =
        fmt::format("The update package is larger than the limit of {} MiB", config.max_package_bytes / (1024 * 1024));
    auto folder = fresh_temp_folder();
    if (!folder) return fail(folder.error());
    // The body goes to a file as it arrives (a package can be hundreds of MiB); the file is
    // removed, with its folder, on every failure.
    const fs::path package = common::temp_path_beside(*folder / "package");
    int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const std::string error = errno_text(errno);
        discard_package(package);
        return fail(error);
    }
    auto failed = [&](std::string message) -> Result<fs::path> {
        if (fd >= 0) ::close(fd);
        discard_package(package);
        return fail(std::move(message));
    };
    std::uint64_t received = 0;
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
                if (events.started) events.started(length);
                return ok();
            },
            // The cap holds for the bytes as they arrive, whatever length the host declared.
            .on_chunk = [&](std::string_view chunk) -> Status {
                if (received + chunk.size() > config.max_package_bytes) return fail(too_large);
                if (auto written = common::write_all(fd, chunk); !written) return written;
                received += chunk.size();
                if (events.progress) events.progress(chunk.size());
                return ok();
            },
        },
        common::TimeLimit::Stall, common::BodyOnError::Skip);
    if (!response) return failed(response.error().message);
    if (!is_success(response->status))
        return failed(fmt::format("Download request failed with status: {}", common::status_text(response->status)));
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    fd = -1;
    if (!synced || !closed) return failed(errno_text(synced ? close_error : sync_error));
    if (events.finished) events.finished();
    // The signature is checked over what the file holds, the bytes the install then uses.
    if (auto verified = verify_package_file(*key, update.package.signature, package, config.max_package_bytes);
        !verified)
        return failed(verified.error());
    return package;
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
Status replace_executable(const fs::path&, const fs::path&) {
    // A running program cannot be renamed over on Windows; its installer replaces it instead.
    return fail(std::string(InvalidFormat));
}
#else
Status replace_executable(const fs::path& target, const fs::path& package) {
    mode_t mode = 0755;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    auto sync_dir = [&] {
        if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
            (void)::fsync(dfd);
            ::close(dfd);
        }
    };
    // On the same file system the verified file itself is renamed into place, given the mode first.
    // The running program keeps its own (now unnamed) file; the name points at the new one.
    if (::chmod(package.c_str(), mode) != 0) return fail(errno_text(errno));
    if (::rename(package.c_str(), target.c_str()) == 0) {
        sync_dir();
        return ok();
    }
    if (errno != EXDEV) return fail(errno_text(errno));
    // Another file system: the package is copied beside the target, then renamed over it. A random
    // name created exclusively: a name others can guess (one from the pid) could already be a link
    // placed there to make this write land elsewhere.
    auto source = common::ForeignFile::open(package, common::StreamedFileCap, common::Links::Refuse);
    if (!source) return fail(std::move(source.error().message));
    std::random_device random;
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir / fmt::format(".tolvex-update-{:08x}{:08x}", random(), random());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
    }
    if (fd < 0) return fail(errno_text(EEXIST));
    Status written = ok();
    auto read = source->read_chunks([&](std::string_view piece) {
        if (written) written = common::write_all(fd, piece);
    });
    if (!read) written = fail(std::move(read.error().message));
    // The mode is set on the descriptor, so the umask cannot take the execute bits away.
    if (written && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) written = fail(errno_text(errno));
    if (::close(fd) != 0 && written) written = fail(errno_text(errno));
    if (written && ::rename(tmp.c_str(), target.c_str()) != 0) written = fail(errno_text(errno));
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    sync_dir();
    return ok();
}
#endif

Result<fs::path> unpack_installer(const fs::path& zip, const fs::path& folder, std::uint64_t limit) {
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
        // The installer is no larger than a package may be (an installer barely compresses); an
        // entry that inflates past that is refused before it fills the memory.
        auto bytes = read(limit);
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

Result<Installed> install_package(const fs::path& package, const UpdaterConfig& config, InstallerStarter& starter) {
    // Every failure removes the package and whatever was written beside it in its folder (the
    // package can be hundreds of MiB); only a started installer keeps its folder.
    std::vector<fs::path> written{package};
    auto failed = [&](std::string message) -> Result<Installed> {
        for (auto it = written.rbegin(); it != written.rend(); ++it) discard_package(*it);
        return fail(std::move(message));
    };
    auto head = package_head(package);
    if (!head) return failed(head.error());
    auto kind = package_kind(*head);
    if (!kind) return failed(kind.error());
    if (config.os == HostOs::Linux) {
        if (*kind != PackageKind::Elf) return failed(std::string(InvalidFormat));
        if (auto replaced = replace_executable(config.executable, package); !replaced) return failed(replaced.error());
        discard_package(package); // only the empty folder is left after a rename
        return Installed::ExecutableReplaced;
    }
    if (*kind == PackageKind::Elf) return failed(std::string(InvalidFormat));
    const fs::path folder = package.parent_path();
    fs::path installer;
    if (*kind == PackageKind::Zip) {
        auto unpacked = unpack_installer(package, folder, config.max_package_bytes);
        if (!unpacked) return failed(unpacked.error());
        installer = *unpacked;
        written.push_back(installer);
    } else {
        installer = folder / (*kind == PackageKind::Msi ? "tolvex-launcher-update.msi" : "tolvex-launcher-update.exe");
        std::error_code ec;
        fs::rename(package, installer, ec);
        if (ec) return failed(common::os_error_text(ec));
        written = {installer};
    }
    const bool msi = lower(installer.extension().string()) == ".msi";
    // The installer must have started before the application ends for it; a refusal of the shell
    // is reported and the application stays as it is.
    if (auto started = starter.start(msi ? msi_launch(installer, config) : nsis_launch(installer, config)); !started)
        return failed(started.error());
    return Installed::InstallerStarted;
}

} // namespace tolvex::update
