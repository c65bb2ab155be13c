#include "core/import/mods.hpp"

#include "core/catalogue/catalogue.hpp"
#include "core/common/files.hpp"
#include "core/common/path_lock.hpp"
#include "core/common/sha1.hpp"
#include "core/common/utf8.hpp"
#include "core/import/apply.hpp"
#include "core/import/sources.hpp"
#include "core/import/status.hpp"
#include "core/library/library.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

namespace tolvex::import {
namespace fs = std::filesystem;

namespace {

// One GET of the catalogue through the command's client with the reply capped; none for any
// failure, an error status or an over-long body.
std::optional<std::string> catalogue_body(const common::HttpClient& client, const std::string& path,
                                          bool* not_found = nullptr) {
    auto url = catalogue::catalogue_url(path);
    if (!url) return std::nullopt;
    common::HttpRequest request{.url = *url, .max_body_bytes = MaxCatalogueReplyBytes};
    auto response = client.send(request, common::TimeLimit::WholeRequest, common::BodyOnError::Skip);
    if (!response) return std::nullopt;
    if (response->status >= 400 && response->status <= 599) {
        if (not_found) *not_found = response->status == 404;
        return std::nullopt;
    }
    return std::move(response->body);
}

// Counts values in the order they are met; the value that first reached the highest count wins.
class Tally {
public:
    void add(const std::string& value) {
        std::size_t n = ++m_counts[value];
        if (n > m_best_count) {
            m_best_count = n;
            m_best = value;
        }
    }
    [[nodiscard]] std::optional<std::string> best() const { return m_best; }

private:
    std::map<std::string, std::size_t> m_counts;
    std::size_t m_best_count = 0;
    std::optional<std::string> m_best;
};

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The folder's records, failing when a file is there but does not read: writing over it would
// lose every record it held.
Result<std::vector<library::DownloadedMod>> read_records_strictly(const fs::path& folder) {
    const fs::path file = folder / library::MetadataFileName;
    auto text = common::read_file(file);
    if (!text) {
        if (text.error().kind == common::ReadError::Missing) return std::vector<library::DownloadedMod>{};
        return fail(fmt::format("Could not read {}: {}", path_text(file), text.error().message));
    }
    if (is_blank(*text)) return std::vector<library::DownloadedMod>{};
    auto records = library::parse_modrinth_metadata(*text);
    if (!records) return fail(fmt::format("Could not read {}: {}", path_text(file), records.error()));
    return records;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

// The digest of a jar in another launcher's folder, or nothing: only a regular file of at most
// ForeignJarCap bytes is hashed (a FIFO would never end, a device never stop).
std::optional<std::string> jar_digest(const fs::path& jar) {
    auto file = common::ForeignFile::open(jar, common::ForeignJarCap);
    if (!file) return std::nullopt;
    common::Sha1Stream digest;
    if (!file->read_chunks([&](std::string_view piece) { digest.update(piece); })) return std::nullopt;
    return digest.finish();
}

} // namespace

std::vector<JarHash> hash_import_mod_jars(const fs::path& folder) {
    std::vector<JarHash> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end;) {
        const std::optional<std::string> exact = common::exact_name_text(it->path());
        const std::string name = exact.value_or("");
        if (exact && library::is_jar_name(name)) {
            JarHash jar{.filename = name};
            jar.sha1 = jar_digest(it->path());
            // Only a file that could be hashed (a regular file within the cap) is opened again.
            if (jar.sha1) jar.loader_marks = library::jar_loader_marks(it->path());
            out.push_back(std::move(jar));
        }
        it.increment(ec);
        if (ec) break;
    }
    return out;
}

ModIdentifyResult identify_import_mods(const common::HttpClient& client, const std::vector<JarHash>& jars,
                                       const std::optional<std::string>& known_loader,
                                       const std::optional<std::string>& known_version) {
    struct Match {
        catalogue::ModVersion version;
        std::optional<catalogue::ProjectInfo> project;
    };
    std::vector<std::optional<Match>> matches;
    matches.reserve(jars.size());
    set_import_progress("", 0, 0);
    const std::uint64_t total = jars.size();
    std::uint64_t position = 0;
    for (const auto& jar : jars) {
        ++position;
        set_import_progress(fmt::format("Checking '{}' against Modrinth", jar.filename), position, total);
        std::optional<Match> match;
        if (jar.sha1) {
            auto body = catalogue_body(client, fmt::format("/version_file/{}?algorithm=sha1",
                                                           common::encode_path_segment(*jar.sha1)));
            if (body) {
                if (auto version = catalogue::deserialize_mod_version(*body)) {
                    match = Match{.version = std::move(*version)};
                    auto project_body = catalogue_body(
                        client, fmt::format("/project/{}", common::encode_path_segment(match->version.project_id)));
                    if (project_body) {
                        if (auto project = catalogue::deserialize_project_info(*project_body))
                            match->project = std::move(*project);
                    }
                }
            }
        }
        matches.push_back(std::move(match));
    }

    ModIdentifyResult result;
    result.detectedLoader = known_loader;
    result.detectedVersion = known_version;
    if (!known_loader || !known_version) {
        Tally loaders;
        Tally versions;
        for (const auto& m : matches) {
            if (!m) continue;
            for (const auto& l : m->version.loaders) loaders.add(l);
            for (const auto& v : m->version.game_versions) versions.add(v);
        }
        if (!known_loader) result.detectedLoader = loaders.best();
        if (!known_version) result.detectedVersion = versions.best();
    }

    for (std::size_t i = 0; i < jars.size(); ++i) {
        ImportedModCandidate c{.filename = jars[i].filename};
        if (const auto& m = matches[i]) {
            c.matched = true;
            c.projectId = m->version.project_id;
            if (m->project) {
                c.title = m->project->title;
                c.iconUrl = m->project->icon_url;
                c.author = m->project->author;
            }
            c.loader = result.detectedLoader;
            c.loaders = m->version.loaders;
            c.versionId = m->version.id;
            c.versionNumber = m->version.version_number;
            c.datePublished = m->version.date_published;
            if (result.detectedLoader) {
                bool listed = false;
                for (const auto& l : c.loaders) listed = listed || l == *result.detectedLoader;
                c.loaderMismatch = !listed;
            }
        } else {
            // The catalogue does not know the jar; its descriptors still say which loader runs it
            // (the launch leaves a jar marked only for another loader out of the game).
            c.loaders = jars[i].loader_marks;
            if (result.detectedLoader && !c.loaders.empty())
                c.loaderMismatch = std::find(c.loaders.begin(), c.loaders.end(), *result.detectedLoader) == c.loaders.end();
        }
        result.candidates.push_back(std::move(c));
    }
    return result;
}

Result<std::uint64_t> copy_import_mods(const fs::path& source, const fs::path& target,
                                       const std::vector<ImportedModCandidate>& candidates,
                                       const std::vector<std::string>& filenames) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(common::os_error_text(ec));
    // Checked before the first copy, so an unreadable file fails the call with nothing changed.
    if (auto readable = read_records_strictly(target); !readable) return fail(readable.error());
    for (const auto& name : filenames) {
        if (!library::is_plain_file_name(name)) continue;
        if (auto sized = check_import_file_size(source / platform::path_from_utf8(name), name); !sized)
            return fail(sized.error());
    }

    // What each copied file does to the records: drop the old record of its name, then add the new
    // one when the catalogue identified the file.
    struct Change {
        std::string filename;
        std::optional<library::DownloadedMod> record;
    };
    std::vector<Change> changes;
    set_import_progress("", 0, 0);
    const std::uint64_t total = filenames.size();
    std::uint64_t position = 0;
    std::uint64_t count = 0;
    for (const auto& name : filenames) {
        ++position;
        // A name from the wizard is one plain file name; "../x" or an absolute path names no mod.
        if (!library::is_plain_file_name(name)) continue;
        const fs::path from = source / platform::path_from_utf8(name);
        if (!is_file(from)) continue;
        set_import_progress(fmt::format("Copying mod '{}'", name), position, total);
        // The layer's own folder picked as the source: the file stays as it is, and so does its
        // record (dropping it would lose what the catalogue said about the file).
        std::error_code same_ec;
        if (fs::equivalent(from, target / platform::path_from_utf8(name), same_ec) && !same_ec) {
            ++count;
            continue;
        }
        if (auto copied = copy_file_atomic(from, target / platform::path_from_utf8(name)); !copied) return fail(copied.error());
        Change change{.filename = name};
        for (const auto& c : candidates) {
            if (c.filename != name) continue;
            if (c.matched && c.projectId && c.loader) {
                change.record = library::DownloadedMod{
                    .filename = name,
                    .project_id = *c.projectId,
                    .title = c.title.value_or(name),
                    .author = c.author,
                    .icon_url = c.iconUrl,
                    .loader = *c.loader,
                    .loaders = c.loaders,
                    .required_deps = {},
                    .version_id = c.versionId,
                    .version_number = c.versionNumber,
                    .date_published = c.datePublished,
                };
            }
            break;
        }
        changes.push_back(std::move(change));
        ++count;
    }

    // The records are read again under the folder's lock and written back at once, so a library
    // command that changed them meanwhile, in this process or another, keeps its change.
    auto lock = library::lock_metadata({target});
    if (!lock) return fail(lock.error());
    auto records = read_records_strictly(target);
    if (!records) return fail(records.error());
    for (auto& change : changes) {
        // The file of that name was replaced; a record of the old file no longer describes it.
        std::erase_if(*records, [&](const library::DownloadedMod& r) { return r.filename == change.filename; });
        if (change.record) records->push_back(std::move(*change.record));
    }
    if (auto written = library::write_modrinth_metadata(target, *records); !written) return fail(written.error());
    return count;
}

Result<std::uint64_t> copy_import_mods_to_layer(const fs::path& source, std::string_view version_id,
                                                std::string_view module_id, std::string_view layer_id,
                                                const std::vector<ImportedModCandidate>& candidates,
                                                const std::vector<std::string>& filenames) {
    // The ids come from other launchers' files and the catalogue; one that is no plain name must
    // not decide where folders are created.
    if (auto checked = library::check_scope_ids(version_id, module_id, layer_id); !checked) return fail(checked.error());
    return copy_import_mods(source, library::layer_enabled_dir(version_id, module_id, layer_id), candidates, filenames);
}

} // namespace tolvex::import
