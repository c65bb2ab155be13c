#include "core/versions/install.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/names.hpp"
#include "core/common/parallel.hpp"
#include "core/common/settings.hpp"
#include "core/common/utf8.hpp"
#include "core/common/zip.hpp"
#include "core/versions/manifest.hpp"
#include "core/versions/rules.hpp"
#include "core/versions/version_json.hpp"
#include "platform/platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace tolvex::versions {

namespace fs = std::filesystem;

namespace {

// Serialises the status and warning calls of the download workers, and keeps the reported progress
// from ever moving backwards (the present-object formula leaves failed objects out, the downloaded
// one counts them, so taken alone they can step back).
class Reporter {
public:
    explicit Reporter(const InstallOptions& options) : m_options(options) {}

    void status(const std::string& stage, const std::string& message, float progress) {
        std::lock_guard lock(m_mutex);
        status_locked(stage, message, progress);
    }
    void status_locked(const std::string& stage, const std::string& message, float progress) {
        if (progress < m_last) progress = m_last;
        m_last = progress;
        if (m_options.status) m_options.status(stage, message, progress);
    }
    void warn(const std::string& line) {
        std::lock_guard lock(m_warn_mutex);
        if (m_options.warn) m_options.warn(line);
        else std::fputs(line.c_str(), stderr);
    }
    std::mutex& mutex() { return m_mutex; }

private:
    const InstallOptions& m_options;
    std::mutex m_mutex;
    std::mutex m_warn_mutex;
    float m_last = 0.0f;
};

const std::string Downloading = "downloading";

float fraction(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

// The whole file as UTF-8 text; bytes that are not UTF-8 fail like an unreadable file.
Result<std::string> read_text(const fs::path& path) {
    auto text = common::read_file(path);
    if (!text) return fail(text.error().message);
    if (!common::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

// Runs `work(k)` for k in [0, count) on up to `limit` threads; `start(k)` is called for each k in
// increasing order, under the reporter's lock, before its work begins.
void run_bounded(std::size_t count, std::size_t limit, Reporter& reporter,
                 const std::function<void(std::size_t)>& start, const std::function<void(std::size_t)>& work) {
    std::size_t next = 0;
    auto take = [&]() -> std::optional<std::size_t> {
        std::lock_guard lock(reporter.mutex());
        if (next >= count) return std::nullopt;
        std::size_t k = next++;
        start(k);
        return k;
    };
    std::size_t workers = std::clamp<std::size_t>(limit, 1, std::max<std::size_t>(count, 1));
    common::parallel_for(workers, workers, [&](std::size_t) {
        while (auto k = take()) work(*k);
    });
}

void install_library(const Library& library, const std::string& os_name, const fs::path& natives_target,
                     const common::HttpClient& client, Reporter& reporter, std::mutex& extraction) {
    if (!library_applies(library.rules, os_name)) return;
    if (!library.downloads) return;
    const fs::path libraries = common::libraries_dir();
    if (const auto& artifact = library.downloads->artifact) {
        Status st = fail("Invalid library path: " + artifact->path);
        if (auto rel = relative_below(artifact->path))
            st = common::download_file(client, artifact->url, libraries / *rel, artifact->sha1);
        if (!st) reporter.warn(fmt::format("Library download failed (non-fatal): {} \u2014 {}\n", artifact->url, st.error()));
    }
    auto classifier = natives_classifier(library, os_name);
    if (!classifier || !library.downloads->classifiers) return;
    auto it = library.downloads->classifiers->find(*classifier);
    if (it == library.downloads->classifiers->end()) return;
    const LibraryArtifact& native = it->second;
    auto rel = relative_below(native.path);
    Status st = rel ? common::download_file(client, native.url, libraries / *rel, native.sha1)
                    : fail("Invalid library path: " + native.path);
    if (!st) {
        reporter.warn(fmt::format("Native download failed (non-fatal): {}\n", st.error()));
        return;
    }
    static const std::vector<std::string> NoExclusions;
    const auto& exclude = library.extract && library.extract->exclude ? *library.extract->exclude : NoExclusions;
    // Two jars may hold the same file name; one unpacking at a time keeps each file whole.
    std::lock_guard lock(extraction);
    extract_natives(libraries / *rel, natives_target, exclude);
}

struct AssetGroup {
    std::string hash;
    std::size_t names = 0; // index entries sharing this hash
};

} // namespace

std::optional<fs::path> relative_below(std::string_view relative) {
    if (relative.empty() || relative.front() == '/' || relative.front() == '\\') return std::nullopt;
    if (relative.size() >= 2 && relative[1] == ':') return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (part.find('\0') != std::string_view::npos) return std::nullopt;
        if (!part.empty() && part != ".") out /= std::string(part);
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void extract_natives(const fs::path& jar, const fs::path& target, const std::vector<std::string>& exclude) {
    std::error_code ec;
    if (!fs::exists(jar, ec)) return;
    fs::create_directories(target, ec);
    if (ec) return;
    bool failed = false;
    auto walked = common::for_each_zip_entry(jar, [&](const common::ZipEntry& entry, const auto& read) {
        const std::string& name = entry.name;
        if (!name.empty() && name.back() == '/') return true;
        for (const auto& prefix : exclude)
            if (name.starts_with(prefix)) return true;
        auto rel = relative_below(name);
        if (!rel) return true;
        auto bytes = read();
        if (!bytes) {
            failed = true;
            return false;
        }
        fs::path out = target / *rel;
        std::error_code dir_ec;
        fs::create_directories(out.parent_path(), dir_ec);
        if (dir_ec || !common::write_file_atomic(out, *bytes)) {
            failed = true;
            return false;
        }
        return true;
    });
    (void)walked; // every failure stops this jar silently
    (void)failed;
}

Status install_version(const common::HttpClient& client, std::string_view id, const InstallOptions& options) {
    const std::string version_id(id);
    if (!common::is_plain_name(version_id)) return fail(fmt::format("Invalid version id: {}", version_id));
    const std::string os_name = options.os_name.empty() ? std::string(platform::os_rule_name()) : options.os_name;
    const std::size_t limit = std::max<std::size_t>(
        1, options.concurrency ? options.concurrency : common::settings().download_concurrency);
    Reporter reporter(options);

    reporter.status(Downloading, fmt::format("Fetching version info for {}\u2026", version_id), 0.03f);
    auto manifest = fetch_manifest(client);
    if (!manifest) return fail(manifest.error());
    auto entry = std::find_if(manifest->versions.begin(), manifest->versions.end(),
                              [&](const VersionEntry& e) { return e.id == version_id; });
    if (entry == manifest->versions.end()) return fail(fmt::format("Version {} not found", version_id));

    std::error_code ec;
    const fs::path version_dir = common::versions_dir() / version_id;
    fs::create_directories(version_dir, ec);
    if (ec) return fail(common::os_error_text(ec));
    // Until the last step below succeeds the folder is marked unfinished, so a failure or a killed
    // process leaves a version the listing does not count as installed.
    const fs::path marker = version_dir / InstallIncompleteMarker;
    if (auto st = common::write_file_atomic(marker, "installing\n"); !st) return st;
    const fs::path json_path = version_dir / (version_id + ".json");
    // No SHA-1: a version JSON already on disk is kept as it is.
    if (auto st = common::download_file(client, entry->url, json_path, std::nullopt); !st) return st;

    reporter.status(Downloading, "Parsing version data\u2026", 0.08f);
    auto json_text = read_text(json_path);
    if (!json_text) return fail(json_text.error());
    auto version = deserialize_version_json(*json_text);
    if (!version) return fail(version.error());

    reporter.status(Downloading, "Downloading client JAR\u2026", 0.12f);
    if (auto st = common::download_file(client, version->downloads.client.url, version_dir / (version_id + ".jar"),
                                        version->downloads.client.sha1);
        !st)
        return st;

    const auto& libraries = version->libraries;
    const std::uint64_t n = libraries.size();
    const fs::path natives_target = common::natives_dir(version_id);
    std::mutex extraction;
    run_bounded(
        libraries.size(), limit, reporter,
        [&](std::size_t i) {
            reporter.status_locked(Downloading, fmt::format("Libraries {}/{}", i + 1, n),
                                   0.15f + 0.40f * fraction(i, n));
        },
        [&](std::size_t i) { install_library(libraries[i], os_name, natives_target, client, reporter, extraction); });

    reporter.status(Downloading, "Downloading asset index\u2026", 0.57f);
    const auto& info = version->assetIndex;
    if (!common::is_plain_name(info.id)) return fail(fmt::format("Invalid asset index id: {}", info.id));
    const fs::path index_path = common::assets_dir() / "indexes" / (info.id + ".json");
    if (auto st = common::download_file(client, info.url, index_path, info.sha1); !st) return st;
    auto index_text = read_text(index_path);
    if (!index_text) return fail(index_text.error());
    auto index = json::read_document<AssetIndex>(*index_text);
    if (!index) return fail(index.error());

    // Objects sharing a hash are handled together, one after the other, so the later ones find the
    // file the first one fetched, as they would in a one-at-a-time walk.
    std::vector<AssetGroup> groups;
    {
        std::unordered_map<std::string, std::size_t> by_hash;
        for (const auto& [name, object] : index->objects) {
            auto [it, fresh] = by_hash.try_emplace(object.hash, groups.size());
            if (fresh) groups.push_back({object.hash, 0});
            ++groups[it->second].names;
        }
    }
    const std::uint64_t total = index->objects.size();
    std::uint64_t done = 0, failed = 0; // guarded by the reporter's lock
    const fs::path objects_dir = common::assets_dir() / "objects";
    const std::string& store = common::settings().asset_base_url;

    auto downloaded = [&](const std::string& hash, const Status& st) {
        if (!st) reporter.warn(fmt::format("Asset failed (non-fatal): {} \u2014 {}\n", hash, st.error()));
        std::lock_guard lock(reporter.mutex());
        if (st) ++done;
        else ++failed;
        std::string message = failed == 0 ? fmt::format("Assets {}/{}", done, total)
                                          : fmt::format("Assets {}/{} ({} failed)", done, total, failed);
        reporter.status_locked(Downloading, message, 0.57f + 0.40f * fraction(done + failed, total));
    };
    auto present = [&] {
        std::lock_guard lock(reporter.mutex());
        ++done;
        if (done % 50 == 0 || done + failed == total)
            reporter.status_locked(Downloading, fmt::format("Assets {}/{}", done, total),
                                   0.57f + 0.40f * fraction(done, total));
    };
    auto handle_group = [&](const AssetGroup& group) {
        const std::string& h = group.hash;
        // The prefix folder is the first two characters; a hash that cannot give one, or that is not
        // a plain name, is never joined into a path.
        bool usable = common::is_plain_name(h) && h.size() >= 2 && static_cast<unsigned char>(h[0]) < 0x80 &&
                      static_cast<unsigned char>(h[1]) < 0x80;
        for (std::size_t k = 0; k < group.names; ++k) {
            if (!usable) {
                downloaded(h, fail(fmt::format("Invalid asset hash: {}", h)));
                continue;
            }
            const std::string prefix = h.substr(0, 2);
            const fs::path object_path = objects_dir / prefix / h;
            std::error_code exists_ec;
            if (fs::exists(fs::symlink_status(object_path, exists_ec))) {
                present();
                continue;
            }
            downloaded(h, common::download_file(client, fmt::format("{}/{}/{}", store, prefix, h), object_path, h));
        }
    };
    std::atomic<std::size_t> next_group{0};
    common::parallel_for(std::min(limit, std::max<std::size_t>(groups.size(), 1)), limit, [&](std::size_t) {
        for (std::size_t g = next_group++; g < groups.size(); g = next_group++) handle_group(groups[g]);
    });

    fs::remove(marker, ec);
    if (ec) return fail(common::os_error_text(ec));
    reporter.status("idle", fmt::format("Version {} installed ({} assets)", version_id, done), 1.0f);
    return ok();
}

Status uninstall_version(std::string_view id) {
    const std::string version_id(id);
    if (!common::is_plain_name(version_id)) return fail(fmt::format("Invalid version id: {}", version_id));
    std::error_code ec;
    const fs::path version_dir = common::versions_dir() / version_id;
    if (fs::exists(fs::symlink_status(version_dir, ec))) {
        fs::remove_all(version_dir, ec);
        if (ec) return fail(common::os_error_text(ec));
    }
    const fs::path natives = common::natives_dir(version_id);
    if (fs::exists(fs::symlink_status(natives, ec))) fs::remove_all(natives, ec); // a failure here is ignored
    return ok();
}

} // namespace tolvex::versions
