#include "core/versions/java_runtime.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/names.hpp"
#include "core/common/settings.hpp"
#include "core/common/transfer.hpp"
#include "core/versions/java_discovery.hpp"
#include "platform/platform.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace tolvex::versions {
namespace fs = std::filesystem;

namespace {

// Written into a runtime folder once every file of a release is in place; it tells a complete
// runtime from one a failed download left half done, so it can be used while offline.
constexpr const char* CompleteMarker = ".tolvex-runtime-complete";

// Two launches that need one component would otherwise write the same folder at once.
std::mutex& component_lock(const std::string& component) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& m = locks[component];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

bool joinable_component(std::string_view component) {
    return common::is_plain_name(component) && component.find(':') == std::string_view::npos;
}

// A link target that, seen from the link's folder, stays inside the runtime folder.
bool link_stays_inside(std::string_view link_path, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos ||
        target.find('\0') != std::string_view::npos)
        return false;
    fs::path resolved = (platform::path_from_utf8(link_path).parent_path() / platform::path_from_utf8(target)).lexically_normal();
    if (resolved.empty() || resolved.is_absolute()) return false;
    auto first = resolved.begin();
    return first == resolved.end() || *first != "..";
}

void report_status(const JavaStepReporter& r, const std::string& message, float progress) {
    if (r.status) r.status("launching", message, progress);
}
void report_log(const JavaStepReporter& r, const std::string& line) {
    if (r.log) r.log(line);
}

enum class FetchFailure { Request, Read };
struct FetchError {
    FetchFailure kind;
    std::string message;
};

// One metadata document: the body, a request failure (no response or a 400-599 status: the
// client's own text) or a read failure.
std::expected<std::string, FetchError> fetch_document(const common::HttpClient& client, const std::string& url) {
    auto response = client.get(url);
    if (!response) {
        auto kind = response.error().kind == common::HttpFailure::NoResponse ? FetchFailure::Request : FetchFailure::Read;
        return std::unexpected(FetchError{kind, response.error().message});
    }
    if (response->status >= 400 && response->status <= 599)
        return std::unexpected(FetchError{FetchFailure::Request, common::status_error_text(response->status, url)});
    return std::move(response->body);
}

// Whether a component of `relative` below `root` is a link, up to the first one that does not
// exist yet (`with_last`: the last component counts too). A write through such a component would
// land wherever the link leads.
bool passes_through_link(const fs::path& root, const fs::path& relative, bool with_last) {
    fs::path at = root;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        if (!with_last && std::next(it) == relative.end()) break;
        at /= *it;
        std::error_code ec;
        auto type = fs::symlink_status(at, ec).type();
        if (ec || type == fs::file_type::not_found) return false;
        if (type == fs::file_type::symlink || platform::is_link_or_reparse_point(at)) return true;
    }
    return false;
}

// Whether `path` lies inside `root` component by component (both canonical or weakly canonical).
bool lies_inside(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

// Where the link would lead on disk: its folder as it is on disk (earlier links resolved), the
// target joined to it, and every link along that path resolved too.
bool link_target_stays_inside(const fs::path& root, const fs::path& link, const fs::path& target) {
    std::error_code ec;
    const fs::path physical_root = fs::canonical(root, ec);
    if (ec) return false;
    const fs::path folder = fs::weakly_canonical(link.parent_path(), ec);
    if (ec) return false;
    const fs::path resolved = fs::weakly_canonical(folder / target, ec);
    if (ec) return false;
    return lies_inside(physical_root, resolved);
}

void make_executable(const fs::path& file) {
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                    ec);
}

} // namespace

bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    if (path.size() >= 2 && path[1] == ':') return false; // a drive prefix
    std::string_view rest = path;
    while (true) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part == ".." || part == ".") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

std::vector<JavaRuntimeFile> collect_java_runtime_files(const std::map<std::string, JavaFileEntry>& files) {
    std::vector<JavaRuntimeFile> out;
    for (const auto& [path, entry] : files) {
        if (entry.type != "file" || !entry.downloads || !is_safe_relative_path(path)) continue;
        out.push_back({path, *entry.downloads, entry.executable.value_or(false)});
    }
    return out;
}

std::optional<JavaRuntimeManifestEntry> find_runtime_entry(const JavaRuntimeIndex& index, std::string_view platform_key,
                                                           std::string_view component) {
    auto platform = index.find(std::string(platform_key));
    if (platform == index.end()) return std::nullopt;
    auto releases = platform->second.find(std::string(component));
    if (releases == platform->second.end() || releases->second.empty()) return std::nullopt;
    return releases->second.front();
}

Result<fs::path> download_java_runtime(const common::HttpClient& client, const std::optional<JavaVersionSpec>& spec,
                                       std::uint32_t required_major, const JavaStepReporter& reporter) {
    const std::string component = java_runtime_component(spec, required_major);
    const std::string platform_key(platform::java_runtime_platform_key());
    std::lock_guard serial(component_lock(component));

    report_status(reporter, fmt::format("Downloading Java ({})…", component), 0.03f);
    report_log(reporter, fmt::format("Downloading Java runtime component: {}", component));
    const std::string not_offered = fmt::format("No Java runtime available for component {} on {}", component, platform_key);
    const bool joinable = joinable_component(component);
    const fs::path folder = joinable ? common::runtime_dir(component) : fs::path();
    const fs::path program = folder / "bin" / std::string(platform::java_program_name());

    // A failed request is not the end when an earlier download left a complete runtime here.
    auto offline = [&](const std::string& error) -> Result<fs::path> {
        std::error_code ec;
        if (joinable && fs::exists(folder / CompleteMarker, ec) && fs::exists(program, ec)) {
            report_log(reporter, fmt::format("Could not reach the Java runtime service ({}); using the runtime downloaded "
                                             "earlier: {}",
                                             error, program.string()));
            return program;
        }
        return fail(error);
    };

    const std::string index_url = common::settings().java_runtime_index_url;
    auto index_text = fetch_document(client, index_url);
    if (!index_text) {
        if (index_text.error().kind == FetchFailure::Request) return offline(index_text.error().message);
        return fail(fmt::format("Could not read Mojang's Java runtime manifest: {}", index_text.error().message));
    }
    auto index = json::read_document<JavaRuntimeIndex>(*index_text);
    if (!index) return fail(fmt::format("Could not read Mojang's Java runtime manifest: {}", index.error()));
    auto entry = joinable ? find_runtime_entry(*index, platform_key, component) : std::nullopt;
    if (!entry) return fail(not_offered);
    report_log(reporter, fmt::format("Java runtime {} resolved to version {}", component, entry->version.name));

    auto list_text = fetch_document(client, entry->manifest.url);
    if (!list_text) {
        if (list_text.error().kind == FetchFailure::Request) return offline(list_text.error().message);
        return fail(fmt::format("Could not read Java runtime file list: {}", list_text.error().message));
    }
    auto manifest = json::read_document<JavaFilesManifest>(*list_text);
    if (!manifest) return fail(fmt::format("Could not read Java runtime file list: {}", manifest.error()));

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(common::os_error_text(ec));

    for (const auto& [path, e] : manifest->files)
        if (!is_safe_relative_path(path))
            report_log(reporter, fmt::format("Skipping Java runtime entry outside the runtime folder: {}", path));

    const auto files = collect_java_runtime_files(manifest->files);
    const std::size_t total = files.size();
    // Every missing file is queued on the client's transfer engine at once, so many are in flight
    // on kept connections; the count moves as files are found present or arrive, in any order.
    // The runtime counts as complete only once the files written here are flushed. The step waits
    // on the network far more than on the disk, so each file's write-back starts as it is put in
    // place: the final flush then finds little left to write (0.045-0.051 s instead of
    // 0.069-0.078 s for 600 files of 1-60 KB).
    std::mutex progress_mutex;
    std::size_t settled = 0;                          // guarded by progress_mutex
    std::vector<std::optional<std::string>> failures(total); // by file; written once per file
    auto settle = [&] {
        std::lock_guard lock(progress_mutex);
        const std::size_t i = settled++;
        if ((i + 1) % 25 == 0 || i + 1 == total) {
            const double progress = 0.03 + 0.12 * static_cast<double>(i) / static_cast<double>(total);
            report_status(reporter, fmt::format("Downloading Java {}/{}", i + 1, total), static_cast<float>(progress));
        }
    };
    common::WrittenFiles written;
    std::optional<std::string> refused;
    {
        common::TransferGroup group(client.transfers(), &written);
        // The folders already found free of links and made: most files share a folder, so each
        // is checked and made once rather than once per file.
        std::set<fs::path> checked_folders, made_folders;
        for (std::size_t i = 0; i < total; ++i) {
            const auto& file = files[i];
            const fs::path relative = platform::path_from_utf8(file.path);
            const fs::path target = folder / relative;
            const fs::path parent = target.parent_path();
            if (!checked_folders.contains(parent)) {
                if (passes_through_link(folder, relative, false)) {
                    // Nothing more is queued; what is in flight ends before the step does.
                    refused = fmt::format("Failed downloading Java runtime file {}: a folder on its path is a link", file.path);
                    break;
                }
                checked_folders.insert(parent);
            }
            // Only presence is tested: a file once here is never fetched or hashed again.
            std::error_code exists_ec;
            if (fs::exists(target, exists_ec)) {
                settle();
                continue;
            }
            if (!made_folders.contains(parent)) {
                std::error_code dir_ec;
                fs::create_directories(parent, dir_ec);
                if (dir_ec) {
                    failures[i] = common::os_error_text(dir_ec);
                    settle();
                    continue;
                }
                made_folders.insert(parent);
            }
            group.submit({.url = file.downloads.raw.url, .destination = target, .sha1 = file.downloads.raw.sha1,
                          .size = file.downloads.raw.size, .durability = common::Durability::Deferred,
                          .early_write_back = true},
                         [&, i](Status st) {
                             if (!st) failures[i] = st.error();
                             settle();
                         });
        }
        group.wait();
    }
    if (refused) return fail(*refused);
    // The first file of the list that failed names the failure, as a walk in order would.
    for (std::size_t i = 0; i < total; ++i)
        if (failures[i]) return fail(fmt::format("Failed downloading Java runtime file {}: {}", files[i].path, *failures[i]));
    for (const auto& file : files) {
        // A link in the file's place is left as it is: changing its mode would change its target's.
        if (file.executable && !passes_through_link(folder, platform::path_from_utf8(file.path), true))
            make_executable(folder / platform::path_from_utf8(file.path));
    }
    if (auto flushed = written.flush(); !flushed) return fail(flushed.error());

    // Links after files, so that each points at something that is there; none may lead outside.
    for (const auto& [path, e] : manifest->files) {
        if (e.type != "link" || !e.target || !is_safe_relative_path(path)) continue;
        if (!link_stays_inside(path, *e.target)) {
            report_log(reporter, fmt::format("Skipping Java runtime link that leads outside the runtime folder: {} -> {}",
                                             path, *e.target));
            continue;
        }
        const fs::path link = folder / platform::path_from_utf8(path);
        std::error_code link_ec;
        if (fs::exists(fs::symlink_status(link, link_ec))) continue;
        // The text check above ignores links made before this one; the target is checked again
        // where it leads on disk, and the link is never made through an earlier link.
        if (passes_through_link(folder, platform::path_from_utf8(path), false) || !link_target_stays_inside(folder, link, *e.target)) {
            report_log(reporter, fmt::format("Skipping Java runtime link that leads outside the runtime folder: {} -> {}",
                                             path, *e.target));
            continue;
        }
        fs::create_directories(link.parent_path(), link_ec);
        fs::create_symlink(platform::path_from_utf8(*e.target), link, link_ec);
        if (link_ec)
            report_log(reporter, fmt::format("Could not create Java runtime link {}: {}", path, common::os_error_text(link_ec)));
    }

    // A link checked before a later one existed may lead outside through it; with every link in
    // place, each one of the list is resolved once more and removed when it leaves the folder.
    for (const auto& [path, e] : manifest->files) {
        if (e.type != "link" || !is_safe_relative_path(path)) continue;
        const fs::path link = folder / platform::path_from_utf8(path);
        std::error_code link_ec;
        if (!platform::is_link_or_reparse_point(link)) continue;
        if (passes_through_link(folder, platform::path_from_utf8(path), false)) continue; // reached only through another link
        const fs::path target = fs::read_symlink(link, link_ec);
        if (!link_ec && link_target_stays_inside(folder, link, target)) continue;
        fs::remove(link, link_ec);
        report_log(reporter, fmt::format("Removed Java runtime link that leads outside the runtime folder: {}", path));
    }

    if (!fs::exists(program, ec)) return fail(fmt::format("Java runtime downloaded but {} is missing", program.string()));
    (void)common::write_file_atomic(folder / CompleteMarker, entry->version.name + "\n");
    report_log(reporter, fmt::format("Java runtime ready: {}", program.string()));
    return program;
}

JavaRequirement java_requirement(const VersionJson& version) {
    JavaRequirement need{.spec = version.javaVersion};
    const bool old_arguments = version.minecraftArguments && !version.arguments;
    const bool launchwrapper = version.mainClass == "net.minecraft.launchwrapper.Launch";
    need.java8_only = required_java_major(need.spec) <= 8 && (old_arguments || launchwrapper);
    return need;
}

namespace {

void report_warning(const JavaStepReporter& r, const std::string& text) {
    report_log(r, "[WARN] " + text);
    if (r.warn) r.warn(text);
}

// What the machine has that may start the game when no runtime could be downloaded, best first:
// the required major though narrower than the machine, then (not for a Java 8 only game) a newer
// one. The warning says which and why.
std::optional<std::pair<FoundJava, std::string>> last_resort(const JavaSurvey& survey, const JavaRequirement& need,
                                                            std::uint32_t required, std::string_view version_id,
                                                            const std::string& download_error) {
    const std::string memory = fmt::format(
        "; a 32-bit Java cannot reserve a larger heap, so the game gets at most {} MiB of memory. A 64-bit Java {} "
        "lifts this limit",
        Java32MaxHeapMb, required);
    if (survey.exact_narrow)
        return std::pair{*survey.exact_narrow,
                         fmt::format("No 64-bit Java {} was found and none could be downloaded ({}): Minecraft {} "
                                     "starts on the 32-bit Java {} at {}{}.",
                                     required, download_error, version_id, required,
                                     platform::path_to_utf8(survey.exact_narrow->program), memory)};
    if (need.java8_only) return std::nullopt;
    for (const auto* newer : {&survey.newer, &survey.newer_narrow}) {
        if (!*newer) continue;
        const bool narrow = newer == &survey.newer_narrow;
        return std::pair{**newer, fmt::format("Minecraft {} asks for Java {}, and none was found or could be "
                                              "downloaded ({}): it starts on {}Java {} at {}, on which it may not run{}.",
                                              version_id, required, download_error, narrow ? "the 32-bit " : "",
                                              (*newer)->major, platform::path_to_utf8((*newer)->program),
                                              narrow ? memory : "")};
    }
    return std::nullopt;
}

} // namespace

Result<PreparedJava> prepare_java_runtime(const common::HttpClient& client, const JavaRequirement& need,
                                          std::string_view version_id, const JavaStepReporter& reporter) {
    const std::optional<JavaVersionSpec>& spec = need.spec;
    const std::uint32_t required = required_java_major(spec);
    const JavaSurvey survey = survey_java(spec);
    fs::path program;
    if (auto found = find_java(survey, required)) {
        program = *found;
    } else {
        report_log(reporter, fmt::format("No usable Java found ({}) — downloading a runtime instead", found.error()));
        auto downloaded = download_java_runtime(client, spec, required, reporter);
        if (downloaded) {
            program = *downloaded;
        } else if (auto stand_in = last_resort(survey, need, required, version_id, downloaded.error())) {
            report_warning(reporter, stand_in->second);
            program = stand_in->first.program;
        } else if (need.java8_only) {
            // Such a game cannot start on a newer Java at all: refused here rather than left to fail
            // inside the game.
            return fail(fmt::format("Minecraft {} runs only on Java 8, and no Java 8 was found or could be downloaded "
                                    "({}). Install Java 8 (from {}), or launch once while online so that the launcher "
                                    "downloads it.",
                                    version_id, downloaded.error(), common::settings().java_vendor_site));
        } else {
            return fail(downloaded.error());
        }
    }
    PreparedJava out{.program = program, .console_twin = platform::path_from_utf8(java_console_twin(platform::path_to_utf8(program)))};
    const std::uint32_t found_major = java_major_version(out.console_twin);
    if (found_major < required)
        return fail(fmt::format("Minecraft {} requires Java {} but only Java {} was found/downloaded.\nFix: install it from {}",
                                version_id, required, found_major, common::settings().java_vendor_site));
    if (java_bits(out.console_twin) == JavaBits::Bits32) out.max_heap_mb = Java32MaxHeapMb;
    return out;
}

Result<PreparedJava> prepare_java_runtime(const common::HttpClient& client, const std::optional<JavaVersionSpec>& spec,
                                          std::string_view version_id, const JavaStepReporter& reporter) {
    return prepare_java_runtime(client, JavaRequirement{.spec = spec}, version_id, reporter);
}

} // namespace tolvex::versions
