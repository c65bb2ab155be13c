#pragma once
// Mods from another launcher: which jars of its mods folder the catalogue knows (looked up by
// SHA-1, one request at a time), for which loader and game version the set was built, and the
// copy of the chosen jars into a module layer with catalogue records for the identified ones.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::import {

struct JarHash {
    std::string filename;
    std::optional<std::string> sha1; // none when the file could not be read
    // The loaders the jar's own descriptors name (library::jar_loader_marks); empty without a digest.
    std::vector<std::string> loader_marks;
};

// The entries of `folder` (not its sub-folders) whose extension is exactly "jar" and whose name is
// exactly UTF-8, in listing order, each hashed by streaming its content and looked into for its
// loader descriptors. Never fails (a folder that cannot be listed gives none). Blocking pool.
[[nodiscard]] std::vector<JarHash> hash_import_mod_jars(const std::filesystem::path& folder);

struct ImportedModCandidate {
    std::string filename;
    bool matched = false;
    std::optional<std::string> projectId;
    std::optional<std::string> title;
    std::optional<std::string> iconUrl;
    std::optional<std::string> author;
    std::optional<std::string> loader;
    std::vector<std::string> loaders;
    std::optional<std::string> versionId;
    std::optional<std::string> versionNumber;
    std::optional<std::string> datePublished;
    bool loaderMismatch = false;

    bool operator==(const ImportedModCandidate&) const = default;
};

// Written with all twelve keys in this order; read back from an object (filename, matched, loaders
// and loaderMismatch required) or from an array of the twelve values.
constexpr auto describe(std::type_identity<ImportedModCandidate>) {
    using C = ImportedModCandidate;
    return json::record<C>("ImportedModCandidate", json::field("filename", &C::filename),
                           json::field("matched", &C::matched), json::field("projectId", &C::projectId),
                           json::field("title", &C::title), json::field("iconUrl", &C::iconUrl),
                           json::field("author", &C::author), json::field("loader", &C::loader),
                           json::field("loaders", &C::loaders), json::field("versionId", &C::versionId),
                           json::field("versionNumber", &C::versionNumber),
                           json::field("datePublished", &C::datePublished),
                           json::field("loaderMismatch", &C::loaderMismatch));
}

struct ModIdentifyResult {
    std::vector<ImportedModCandidate> candidates;
    std::optional<std::string> detectedLoader;
    std::optional<std::string> detectedVersion;
};

constexpr auto describe(std::type_identity<ModIdentifyResult>) {
    using R = ModIdentifyResult;
    return json::record<R>("ModIdentifyResult", json::field("candidates", &R::candidates),
                           json::field("detectedLoader", &R::detectedLoader),
                           json::field("detectedVersion", &R::detectedVersion));
}

// The most a catalogue reply of the identification may carry; a longer one counts as no answer.
inline constexpr std::size_t MaxCatalogueReplyBytes = 4 * 1024 * 1024;

// Looks each jar up in the catalogue ("/version_file/{sha1}?algorithm=sha1", then "/project/{id}"
// for a match), strictly one request at a time, writing "Checking '{}' against Modrinth" progress.
// A failed lookup only leaves its jar unmatched. The loader and the game version are the known
// ones when given, else the values listed most often by the matched versions (on a tie, the one
// that reached the top count first in jar order). A matched jar's `loaders` are its catalogue
// version's; an unmatched jar's are those its own descriptors name, so that a Forge-only jar found
// nowhere in the catalogue is still told apart from one the loader can run: either is a mismatch
// when a loader was detected and its `loaders`, not empty, leave it out. Blocking; any thread but
// the GUI thread.
[[nodiscard]] ModIdentifyResult identify_import_mods(const common::HttpClient& client,
                                                     const std::vector<JarHash>& jars,
                                                     const std::optional<std::string>& known_loader,
                                                     const std::optional<std::string>& known_version);

// Copies the chosen jars from `source` into the layer folder `target` (created) and records every
// identified one in the folder's metadata file. File names that are not plain, missing or not
// regular files are passed over. An existing metadata file that cannot be read fails the call
// before anything is copied. Answers the number of files copied. Blocking pool.
[[nodiscard]] Result<std::uint64_t> copy_import_mods(const std::filesystem::path& source,
                                                     const std::filesystem::path& target,
                                                     const std::vector<ImportedModCandidate>& candidates,
                                                     const std::vector<std::string>& filenames);

// The command body: checks the ids ("Invalid version id: {}", ...) before anything is created,
// then copies into the layer's enabled folder.
[[nodiscard]] Result<std::uint64_t> copy_import_mods_to_layer(const std::filesystem::path& source,
                                                              std::string_view version_id,
                                                              std::string_view module_id, std::string_view layer_id,
                                                              const std::vector<ImportedModCandidate>& candidates,
                                                              const std::vector<std::string>& filenames);

} // namespace tolvex::import
