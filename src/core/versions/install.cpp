#include "core/versions/install.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/handoff.hpp"
#include "core/common/names.hpp"
#include "core/common/sha1.hpp"
#include "core/common/transfer.hpp"
#include "core/common/settings.hpp"
#include "core/common/utf8.hpp"
#include "core/common/zip.hpp"
#include "core/versions/manifest.hpp"
#include "core/versions/rules.hpp"
#include "core/versions/version_json.hpp"
#include "platform/links.hpp"
#include "platform/platform.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <variant>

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

// The files of the version that could not be had: the install does not succeed while one is
// missing, since the game would start without it. Any thread.
class MissingFiles {
public:
    void add(const std::string& error) {
        std::lock_guard lock(m_mutex);
        if (m_count++ == 0)
            m_first = error;
    }
    // "{} files of version {} could not be downloaded; the first: {}", or nothing when none is missing.
    [[nodiscard]] Status outcome(const std::string& version_id) const {
        std::lock_guard lock(m_mutex);
        if (m_count == 0)
            return ok();
        return fail(fmt::format("{} {} of version {} could not be downloaded; the first: {}", m_count,
                                m_count == 1 ? "file" : "files", version_id, m_first));
    }

private:
    mutable std::mutex m_mutex;
    std::size_t m_count = 0;
    std::string m_first;
};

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

// A library's downloads, queued on the engine as they are met; the natives jars are unpacked once
// every download has ended, in library order, so that a file two jars hold ends as the later one
// wrote it, as in a one-at-a-time walk.
struct NativesJar {
    std::filesystem::path jar;
    const std::vector<std::string>* exclude = nullptr;
    bool downloaded = false; // written by the engine's callback, read after the group's wait
};

void queue_library(const Library& library, const std::string& os_name, common::TransferGroup& group,
                   Reporter& reporter, MissingFiles& missing,
                   std::vector<std::unique_ptr<NativesJar>>& natives) {
    if (!library_applies(library.rules, os_name)) return;
    if (!library.downloads) return;
    const fs::path libraries = common::libraries_dir();
    // Queues one verified file; `failed` is called with the message when it cannot be had, `fetched`
    // once it is in place.
    auto queue = [&](const LibraryArtifact& artifact, std::function<void(const std::string&)> failed,
                     std::function<void()> fetched) {
        auto rel = relative_below(artifact.path);
        if (!rel) return failed("Invalid library path: " + artifact.path);
        const fs::path file = libraries / *rel;
        auto needed = common::needs_download(file, artifact.sha1);
        if (!needed) return failed(needed.error());
        if (!*needed) return fetched();
        group.submit({.url = artifact.url, .destination = file, .sha1 = artifact.sha1, .size = artifact.size,
                      .durability = common::Durability::Deferred},
                     [failed = std::move(failed), fetched = std::move(fetched)](Status st) {
                         if (st) fetched();
                         else failed(st.error());
                     });
    };
    if (const auto& artifact = library.downloads->artifact) {
        const std::string url = artifact->url;
        queue(
            *artifact,
            [&reporter, &missing, url](const std::string& error) {
                reporter.warn(fmt::format("Library download failed (non-fatal): {} \u2014 {}\n", url, error));
                missing.add(error);
            },
            [] {});
    }
    auto classifier = natives_classifier(library, os_name);
    if (!classifier || !library.downloads->classifiers) return;
    auto it = library.downloads->classifiers->find(*classifier);
    if (it == library.downloads->classifiers->end()) return;
    const LibraryArtifact& native = it->second;
    static const std::vector<std::string> NoExclusions;
    auto entry = std::make_unique<NativesJar>();
    entry->exclude = library.extract && library.extract->exclude ? &*library.extract->exclude : &NoExclusions;
    if (auto rel = relative_below(native.path)) entry->jar = libraries / *rel;
    NativesJar* slot = entry.get();
    natives.push_back(std::move(entry));
    queue(
        native,
        [&reporter, &missing](const std::string& error) {
            reporter.warn(fmt::format("Native download failed (non-fatal): {}\n", error));
            missing.add(error);
        },
        [slot] { slot->downloaded = true; });
}

// The prefix folder of an object is the first two characters of its hash; a hash that cannot give
// one, or that is not a plain name, is never joined into a path.
bool usable_asset_hash(const std::string& h) {
    return common::is_plain_name(h) && h.size() >= 2 && static_cast<unsigned char>(h[0]) < 0x80 &&
           static_cast<unsigned char>(h[1]) < 0x80;
}

struct AssetGroup {
    std::string hash;
    std::size_t names = 0; // index entries sharing this hash
    std::optional<std::uint64_t> size;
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

namespace {

// Writes one entry to a temporary file beside its place and renames it there, so a file is either
// whole or absent; the bytes are handed on in pieces and never held whole.
Status write_entry(const fs::path& out, const common::ZipEntryCopy& copy, std::uint64_t limit, std::uint64_t& written) {
    const fs::path tmp = common::temp_path_beside(out);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(common::os_error_text(std::error_code(errno, std::generic_category())));
    Status st = copy(
        [&](std::string_view chunk) -> Status {
            for (std::size_t off = 0; off < chunk.size();) {
                ssize_t n = ::write(fd, chunk.data() + off, chunk.size() - off);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return fail(common::os_error_text(std::error_code(errno, std::generic_category())));
                }
                off += static_cast<std::size_t>(n);
            }
            written += chunk.size();
            return ok();
        },
        limit);
    if (::close(fd) != 0 && st) st = fail(common::os_error_text(std::error_code(errno, std::generic_category())));
    if (st && ::rename(tmp.c_str(), out.c_str()) != 0)
        st = fail(common::os_error_text(std::error_code(errno, std::generic_category())));
    if (!st) ::unlink(tmp.c_str());
    return st;
}

} // namespace

Status extract_natives(const fs::path& jar, const fs::path& target, const std::vector<std::string>& exclude,
                       std::uint64_t& budget, common::WrittenFiles* written_files) {
    std::error_code ec;
    if (!fs::exists(jar, ec)) return ok();
    fs::create_directories(target, ec);
    if (ec) return fail(common::os_error_text(ec));
    Status failure = ok();
    auto walked = common::for_each_zip_entry_streamed(jar, [&](const common::ZipEntry& entry, const auto& copy) {
        const std::string& name = entry.name;
        if (!name.empty() && name.back() == '/') return true;
        for (const auto& prefix : exclude)
            if (name.starts_with(prefix)) return true;
        auto rel = relative_below(name);
        if (!rel) return true;
        fs::path out = target / *rel;
        std::error_code dir_ec;
        fs::create_directories(out.parent_path(), dir_ec);
        if (dir_ec) {
            failure = fail(common::os_error_text(dir_ec));
            return false;
        }
        // An entry may hold what it declares and no more, and never more than the version has left.
        std::uint64_t limit = entry.size_known ? std::min(entry.size, budget) : budget;
        std::uint64_t written = 0;
        failure = write_entry(out, copy, limit, written);
        budget -= std::min(written, budget);
        if (failure && written_files)
            written_files->add(out, false, written);
        return static_cast<bool>(failure);
    });
    if (!walked) return fail(walked.error());
    return failure;
}

void extract_natives(const fs::path& jar, const fs::path& target, const std::vector<std::string>& exclude) {
    std::uint64_t budget = NativesLimit;
    (void)extract_natives(jar, target, exclude, budget);
}

Status install_version(const common::HttpClient& client, std::string_view id, const InstallOptions& options) {
    const std::string version_id(id);
    if (!common::is_plain_name(version_id)) return fail(fmt::format("Invalid version id: {}", version_id));
    const std::string os_name = options.os_name.empty() ? std::string(platform::os_rule_name()) : options.os_name;
    Reporter reporter(options);

    reporter.status(Downloading, fmt::format("Fetching version info for {}\u2026", version_id), 0.03f);
    auto manifest = fetch_manifest(client);
    if (!manifest) return fail(manifest.error());
    auto entry = std::find_if(manifest->versions.begin(), manifest->versions.end(),
                              [&](const VersionEntry& e) { return e.id == version_id; });
    if (entry == manifest->versions.end()) return fail(fmt::format("Version {} not found", version_id));

    std::error_code ec;
    const fs::path version_dir = common::versions_dir() / platform::path_from_utf8(version_id);
    fs::create_directories(version_dir, ec);
    if (ec) return fail(common::os_error_text(ec));
    // Until the last step below succeeds the folder is marked unfinished, so a failure or a killed
    // process leaves a version the listing does not count as installed.
    const fs::path marker = version_dir / InstallIncompleteMarker;
    if (auto st = common::write_file_atomic(marker, "installing\n"); !st) return st;
    const fs::path json_path = version_dir / platform::path_from_utf8(version_id + ".json");
    // Verified by the manifest's digest where it gives one; without one, a version JSON on disk is
    // kept only while it still parses, so a torn or foreign body is fetched again.
    if (auto st = common::download_file(client, entry->url, json_path, entry->sha1, common::reads_as_json); !st)
        return st;

    reporter.status(Downloading, "Parsing version data\u2026", 0.08f);
    auto json_text = read_text(json_path);
    if (!json_text) return fail(json_text.error());
    auto version = deserialize_version_json(*json_text);
    if (!version) return fail(version.error());

    // Every file from here on goes through one engine, so the client jar, the libraries and the
    // asset index transfer while the next ones are queued, and the assets follow on the same
    // connections. No flush per file: the files this install writes are flushed together before the
    // version counts as installed, and nothing else on the file system is waited for.
    std::unique_ptr<common::TransferEngine> own_engine;
    if (options.concurrency) own_engine = std::make_unique<common::TransferEngine>(client, options.concurrency);
    common::TransferEngine& engine = own_engine ? *own_engine : client.transfers();
    std::vector<std::unique_ptr<NativesJar>> natives;
    std::mutex outcome_mutex;
    Status client_jar = ok(); // guarded by outcome_mutex until the group's wait
    // The client jar is still being fetched (its retries can outlast every other file): guarded by
    // the reporter's lock, so the status names the jar exactly while it is.
    bool client_jar_pending = false;
    MissingFiles missing_files;
    common::WrittenFiles written;
    common::TransferGroup group(engine, &written);
    // Every exit waits for what was queued: the callbacks refer to this frame. A failed install
    // stays marked unfinished, so what it wrote is checked again by the next one and needs no flush.
    auto end_with = [&](Status st) {
        group.wait();
        return st;
    };

    reporter.status(Downloading, "Downloading client JAR\u2026", 0.12f);
    {
        const fs::path jar = version_dir / platform::path_from_utf8(version_id + ".jar");
        auto needed = common::needs_download(jar, version->downloads.client.sha1);
        if (!needed) return end_with(fail(needed.error()));
        if (*needed) {
            client_jar_pending = true;
            group.submit({.url = version->downloads.client.url, .destination = jar,
                          .sha1 = version->downloads.client.sha1, .size = version->downloads.client.size,
                          .durability = common::Durability::Deferred},
                         [&](Status st) {
                             {
                                 std::lock_guard lock(reporter.mutex());
                                 client_jar_pending = false;
                             }
                             std::lock_guard lock(outcome_mutex);
                             client_jar = std::move(st);
                         });
        }
    }

    // The game's logging configuration is part of the version: a game that names one is never
    // started without it, so a failure to fetch it fails the install as the client jar's does.
    Status logging_config = ok(); // guarded by outcome_mutex until the group's wait
    {
        auto logging = logging_client(*version);
        if (!logging) return end_with(fail(logging.error()));
        if (*logging) {
            const fs::path path = logging_config_path(**logging);
            if (auto refused = refuse_linked_folder(path.parent_path()); !refused) return end_with(refused);
            auto needed = common::needs_download(path, (*logging)->file.sha1);
            if (!needed) return end_with(fail(needed.error()));
            if (*needed)
                group.submit({.url = (*logging)->file.url, .destination = path, .sha1 = (*logging)->file.sha1,
                              .size = (*logging)->file.size, .durability = common::Durability::Deferred},
                             [&](Status st) {
                                 std::lock_guard lock(outcome_mutex);
                                 logging_config = std::move(st);
                             });
        }
    }

    const auto& libraries = version->libraries;
    const std::uint64_t n = libraries.size();
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        reporter.status(Downloading, fmt::format("Libraries {}/{}", i + 1, n), 0.15f + 0.40f * fraction(i, n));
        queue_library(libraries[i], os_name, group, reporter, missing_files, natives);
    }

    reporter.status(Downloading, "Downloading asset index\u2026", 0.57f);
    const auto& info = version->assetIndex;
    if (!common::is_plain_name(info.id)) return end_with(fail(fmt::format("Invalid asset index id: {}", info.id)));
    const fs::path index_path = common::assets_dir() / "indexes" / (info.id + ".json");
    {
        auto needed = common::needs_download(index_path, info.sha1);
        if (!needed) return end_with(fail(needed.error()));
        if (*needed) {
            common::Handoff<Status> fetched;
            group.submit({.url = info.url, .destination = index_path, .sha1 = info.sha1, .size = info.size,
                          .durability = common::Durability::Deferred},
                         fetched.answer());
            if (auto st = fetched.wait(); !st) {
                // The client jar's failure came first in the order of the steps.
                group.wait();
                if (!client_jar) return end_with(client_jar);
                return end_with(st);
            }
        }
    }
    auto index_text = read_text(index_path);
    if (!index_text) return end_with(fail(index_text.error()));
    auto index = json::read_document<AssetIndex>(*index_text);
    if (!index) return end_with(fail(index.error()));

    // Objects sharing a hash are fetched once; the later names then find the file present, as
    // they would in a one-at-a-time walk (or try it again, one after the other, when it failed).
    std::vector<AssetGroup> groups;
    {
        std::unordered_map<std::string, std::size_t> by_hash;
        for (const auto& [name, object] : index->objects) {
            auto [it, fresh] = by_hash.try_emplace(object.hash, groups.size());
            if (fresh) groups.push_back({object.hash, 0, object.size});
            ++groups[it->second].names;
        }
    }
    const std::uint64_t total = index->objects.size();
    std::uint64_t done = 0, failed = 0; // guarded by the reporter's lock
    const fs::path objects_dir = common::assets_dir() / "objects";
    const std::string& store = common::settings().asset_base_url;

    // Once every asset is counted, what the install still waits for is the client jar, if it is
    // not in yet: the status says so instead of the last asset count. Under the reporter's lock.
    auto assets_counted_locked = [&] {
        if (done + failed == total && client_jar_pending)
            reporter.status_locked(Downloading, "Downloading client JAR\u2026", 0.12f);
    };
    auto downloaded = [&](const std::string& hash, const Status& st) {
        if (!st) {
            reporter.warn(fmt::format("Asset failed (non-fatal): {} \u2014 {}\n", hash, st.error()));
            missing_files.add(st.error());
        }
        std::lock_guard lock(reporter.mutex());
        if (st)
            ++done;
        else
            ++failed;
        std::string message = failed == 0 ? fmt::format("Assets {}/{}", done, total)
                                          : fmt::format("Assets {}/{} ({} failed)", done, total, failed);
        reporter.status_locked(Downloading, message, 0.57f + 0.40f * fraction(done + failed, total));
        assets_counted_locked();
    };
    auto present = [&] {
        std::lock_guard lock(reporter.mutex());
        ++done;
        if (done % 50 == 0 || done + failed == total)
            reporter.status_locked(Downloading, fmt::format("Assets {}/{}", done, total),
                                   0.57f + 0.40f * fraction(done, total));
        assets_counted_locked();
    };
    // Fetches name k (of group.names) of one hash; on success the remaining names are present,
    // on failure the next name tries again.
    std::function<void(const AssetGroup&, std::size_t)> fetch_object = [&](const AssetGroup& g, std::size_t k) {
        const std::string& h = g.hash;
        const std::string prefix = h.substr(0, 2);
        const fs::path object_path = objects_dir / prefix / h;
        group.submit({.url = fmt::format("{}/{}/{}", store, prefix, h), .destination = object_path, .sha1 = h,
                      .size = g.size, .durability = common::Durability::Deferred},
                     [&, k](Status st) {
                         downloaded(h, st);
                         if (st) {
                             for (std::size_t rest = k + 1; rest < g.names; ++rest) present();
                         } else if (k + 1 < g.names) {
                             fetch_object(g, k + 1);
                         }
                     });
    };
    // Present objects are counted before the first download is queued, so every download's message
    // already holds them: the count never depends on how fast the first downloads come back.
    std::vector<const AssetGroup*> missing;
    for (const AssetGroup& g : groups) {
        const std::string& h = g.hash;
        if (!usable_asset_hash(h)) {
            for (std::size_t k = 0; k < g.names; ++k) downloaded(h, fail(fmt::format("Invalid asset hash: {}", h)));
            continue;
        }
        const std::string prefix = h.substr(0, 2);
        const fs::path object_path = objects_dir / prefix / h;
        // A present object counts when its length is the index's (one lstat gives both, no read): a
        // file left empty or short by a crash is fetched again.
#ifndef _WIN32
        struct stat st{};
        bool is_present = ::lstat(object_path.c_str(), &st) == 0;
        if (is_present && g.size)
            is_present = S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == *g.size;
#else
        std::error_code stat_ec;
        auto st = fs::symlink_status(object_path, stat_ec);
        bool is_present = fs::exists(st);
        if (is_present && g.size) {
            std::error_code size_ec;
            is_present = fs::is_regular_file(st) && fs::file_size(object_path, size_ec) == *g.size && !size_ec;
        }
#endif
        if (is_present) {
            for (std::size_t k = 0; k < g.names; ++k) present();
            continue;
        }
        missing.push_back(&g);
    }
    std::unordered_map<std::string, bool> made_prefix;
    for (const AssetGroup* missing_group : missing) {
        const AssetGroup& g = *missing_group;
        const std::string& h = g.hash;
        const std::string prefix = h.substr(0, 2);
        if (auto [it, fresh] = made_prefix.try_emplace(prefix, true); fresh) {
            std::error_code dir_ec;
            fs::create_directories(objects_dir / prefix, dir_ec);
            if (dir_ec) {
                for (std::size_t k = 0; k < g.names; ++k) downloaded(h, fail(common::os_error_text(dir_ec)));
                continue;
            }
        }
        fetch_object(g, 0);
    }
    group.wait();
    {
        std::lock_guard lock(outcome_mutex);
        if (!client_jar) return end_with(client_jar);
        if (!logging_config) return end_with(logging_config);
    }
    // A version with a file missing is no installed version: it stays marked unfinished, and the
    // next install fetches what is still missing.
    if (auto complete = missing_files.outcome(version_id); !complete)
        return end_with(complete);

    // Natives, unpacked in library order now that their jars are here; one budget for the version.
    const fs::path natives_target = common::natives_dir(version_id);
    std::uint64_t budget = NativesLimit;
    for (const auto& jar : natives) {
        if (!jar->downloaded || jar->jar.empty()) continue;
        if (auto st = extract_natives(jar->jar, natives_target, *jar->exclude, budget, &written); !st)
            reporter.warn(fmt::format("Natives extraction failed (non-fatal): {} \u2014 {}\n", jar->jar.string(), st.error()));
    }

    if (auto flushed = written.flush(); !flushed) return flushed;
    fs::remove(marker, ec);
    if (ec) return fail(common::os_error_text(ec));
    reporter.status("idle", fmt::format("Version {} installed ({} assets)", version_id, done), 1.0f);
    return ok();
}

fs::path logging_config_path(const LoggingClient& logging) {
    return common::assets_dir() / "log_configs" / platform::path_from_utf8(logging.file.id);
}

Result<fs::path> fetch_logging_config(const common::HttpClient& client, const LoggingClient& logging) {
    fs::path path = logging_config_path(logging);
    if (auto refused = refuse_linked_folder(path.parent_path()); !refused) return fail(refused.error());
    if (auto st = common::download_file(client, {.url = logging.file.url, .destination = path,
                                                 .sha1 = logging.file.sha1, .size = logging.file.size});
        !st)
        return fail(st.error());
    return path;
}

Status refuse_linked_folder(const fs::path& folder) {
    if (!platform::is_link_or_reparse_point(folder)) return ok();
    return fail(fmt::format("The folder {} is a link: the launcher does not write the game's files through a link, "
                            "which would replace the files where it points. Remove the link (the launcher makes the "
                            "folder anew) and try again",
                            platform::path_to_utf8(folder)));
}

namespace {

// What became of one name's file below one folder.
struct Placement {
    enum class Kind { Placed, Present, Refused, Failed } kind;
    std::string why; // for Refused and Failed
};

// Makes the folders of `relative` below `root` one by one, refusing a way that passes through a
// link or a file: the names come from the index, and a link planted on the way would carry the
// writes out of the folder. The folder holding the file, or what stopped it.
std::variant<fs::path, Placement> folder_on_the_way(const fs::path& root, const fs::path& relative) {
    using Kind = Placement::Kind;
    fs::path dir = root;
    for (const auto& part : relative.parent_path()) {
        dir /= part;
        if (platform::is_link_or_reparse_point(dir)) return Placement{Kind::Refused, "its way passes through a link"};
        std::error_code ec;
        auto st = fs::symlink_status(dir, ec);
        if (!fs::exists(st)) {
            fs::create_directory(dir, ec);
            if (ec) return Placement{Kind::Failed, common::os_error_text(ec)};
        } else if (!fs::is_directory(st)) {
            return Placement{Kind::Refused, "its way passes through a file"};
        }
    }
    return dir;
}

// One object of the store, checked against its digest once, when a name first needs a copy of it:
// the store is shared by every version, and a damaged object must not be spread into the game's
// folders.
class StoredObject {
public:
    StoredObject(fs::path path, std::string hash, std::uint64_t length)
        : m_path(std::move(path)), m_hash(std::move(hash)), m_length(length) {}
    [[nodiscard]] const fs::path& path() const { return m_path; }
    [[nodiscard]] const std::string& hash() const { return m_hash; }
    [[nodiscard]] std::uint64_t length() const { return m_length; }
    // Nothing when the object's bytes are those of its digest; else why no copy is made of it.
    [[nodiscard]] const std::optional<std::string>& fault() {
        if (!m_checked) {
            m_checked = true;
            auto digest = common::sha1_file(m_path);
            if (!digest) {
                m_fault = fmt::format("its object {} cannot be read: {}", m_hash, digest.error());
            } else if (*digest != m_hash) {
                m_damaged = true;
                m_fault = fmt::format("its object {} does not match its digest", m_hash);
            }
        }
        return m_fault;
    }
    // Checked, and its bytes are not its digest's.
    [[nodiscard]] bool damaged() const { return m_damaged; }

private:
    fs::path m_path;
    std::string m_hash;
    std::uint64_t m_length;
    bool m_checked = false;
    bool m_damaged = false;
    std::optional<std::string> m_fault;
};

// One name's file: kept when it is a regular file of its own whose bytes are the object's (by
// length, then digest); else a copy of the object is made under a temporary name and renamed into
// place, which replaces a link standing at the name rather than writing through it. It is a copy,
// never a hard link: the game folder is the user's, and a program that writes a file there in place
// would otherwise write into the shared object, and with it into every version that uses it. A
// hard link that an earlier launcher made is replaced so.
Placement place_asset(const fs::path& root, const fs::path& relative, StoredObject& object) {
    using Kind = Placement::Kind;
    auto way = folder_on_the_way(root, relative);
    if (auto* stopped = std::get_if<Placement>(&way)) return std::move(*stopped);
    const fs::path target = std::get<fs::path>(way) / relative.filename();
    std::error_code ec;
    if (!platform::is_link_or_reparse_point(target)) {
        auto st = fs::symlink_status(target, ec);
        if (fs::is_regular_file(st)) {
            const bool shares_object = common::node_id(target) == common::node_id(object.path());
            if (!shares_object && fs::file_size(target, ec) == object.length() && !ec) {
                auto digest = common::sha1_file(target);
                if (digest && *digest == object.hash()) return {Kind::Present, {}};
            }
        } else if (fs::exists(st)) {
            return {Kind::Failed, "a folder stands at its name"};
        }
    }
    if (const auto& fault = object.fault()) return {Kind::Failed, *fault};
    const fs::path tmp = common::temp_path_beside(target);
    auto copied = common::copy_file_over(object.path(), tmp);
    if (copied) fs::rename(tmp, target, ec);
    if (!copied || ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return {Kind::Failed, copied ? common::os_error_text(ec) : copied.error()};
    }
    return {Kind::Placed, {}};
}

} // namespace

std::expected<LegacyAssets, LayOutFailure> lay_out_legacy_assets(std::string_view index_id, const fs::path& game_dir,
                                                                 const std::function<void(const std::string&)>& note) {
    auto failed = [](std::string message) { return std::unexpected(LayOutFailure{.message = std::move(message)}); };
    const std::string id(index_id);
    if (!common::is_plain_name(id)) return failed(fmt::format("Invalid asset index id: {}", id));
    const fs::path assets = common::assets_dir();
    auto text = read_text(assets / "indexes" / (id + ".json"));
    if (!text) return failed(text.error());
    auto index = json::read_document<AssetIndex>(*text);
    if (!index) return failed(index.error());
    LegacyAssets out;
    const bool to_resources = index->map_to_resources.value_or(false);
    if (!index->is_virtual.value_or(false) && !to_resources) return out;

    out.virtual_dir = assets / "virtual" / platform::path_from_utf8(id);
    std::vector<fs::path> roots{out.virtual_dir};
    if (to_resources) roots.push_back(game_dir / "resources");
    // A root, or the folder of the by-name folders, that is a link would carry every write to where
    // it points, replacing the files of the same names there.
    std::vector<fs::path> own_folders{assets / "virtual", out.virtual_dir};
    if (to_resources) own_folders.push_back(roots.back());
    for (const auto& folder : own_folders)
        if (auto refused = refuse_linked_folder(folder); !refused)
            return std::unexpected(LayOutFailure{.message = refused.error(), .linked_folder = true});
    for (const auto& root : roots) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) return failed(common::os_error_text(ec));
    }
    const fs::path objects = assets / "objects";
    for (const auto& [name, object] : index->objects) {
        auto relative = relative_below(name);
        if (!relative) {
            ++out.refused;
            note(fmt::format("Asset name refused (it leaves its folder): {}", name));
            continue;
        }
        const std::string& h = object.hash;
        std::error_code ec;
        const fs::path source = usable_asset_hash(h) ? objects / h.substr(0, 2) / h : fs::path();
        const auto length = source.empty() ? 0 : fs::file_size(source, ec);
        if (source.empty() || ec) {
            ++out.failed;
            note(fmt::format("Asset {} not laid out: its object {} is missing", name, h));
            continue;
        }
        StoredObject stored(source, h, length);
        for (const auto& root : roots) {
            Placement placed = place_asset(root, *relative, stored);
            using Kind = Placement::Kind;
            ++(placed.kind == Kind::Placed    ? out.placed
               : placed.kind == Kind::Present ? out.present
               : placed.kind == Kind::Refused ? out.refused
                                              : out.failed);
            if (!placed.why.empty())
                note(fmt::format("Asset {} not laid out in {}: {}", name, platform::path_to_utf8(root), placed.why));
        }
        // A damaged object is taken out of the store, so that the next install fetches it again (it
        // takes an object of the right length as present).
        if (stored.damaged()) {
            if (auto removed = common::remove_own_file(source))
                note(fmt::format("Damaged asset object {} could not be removed: {}", h, common::os_error_text(removed)));
            else
                note(fmt::format("Damaged asset object {} removed; the next install fetches it again", h));
        }
    }
    return out;
}

Status uninstall_version(std::string_view id) {
    const std::string version_id(id);
    if (!common::is_plain_name(version_id)) return fail(fmt::format("Invalid version id: {}", version_id));
    // Nothing there is no failure. A folder link in place of the version (a shared versions folder)
    // goes as the link alone.
    const fs::path version_dir = common::versions_dir() / platform::path_from_utf8(version_id);
    if (auto removed = common::remove_tree(version_dir)) return fail(common::os_error_text(removed));
    (void)common::remove_tree(common::natives_dir(version_id)); // a failure here is ignored
    return ok();
}

} // namespace tolvex::versions
