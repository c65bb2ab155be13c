#pragma once
// Putting one game version on disk (version JSON, client jar, libraries with their natives, asset
// index and objects) and taking it off again.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/common/transfer.hpp"
#include "core/versions/version_json.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

struct AssetObject {
    std::string hash; // SHA-1 of the content; names its storage path and download URL
    // The content's length; a file on disk counts as the object only when its length matches.
    std::optional<std::uint64_t> size;
};
constexpr auto describe(std::type_identity<AssetObject>) {
    return json::record<AssetObject>("AssetObject", json::field("hash", &AssetObject::hash),
                                     json::extra_field("size", &AssetObject::size));
}

// assets/indexes/<id>.json: logical asset name to object. The games of before 1.7.3 read their
// assets by name: a `virtual` index is laid out by name in assets/virtual/<id>, one that maps to
// resources (before 1.6) in the game folder's "resources" as well.
struct AssetIndex {
    std::map<std::string, AssetObject> objects;
    std::optional<bool> is_virtual;
    std::optional<bool> map_to_resources;
};
constexpr auto describe(std::type_identity<AssetIndex>) {
    return json::record<AssetIndex>("AssetIndex", json::field("objects", &AssetIndex::objects),
                                    json::extra_field("virtual", &AssetIndex::is_virtual),
                                    json::extra_field("map_to_resources", &AssetIndex::map_to_resources));
}

// Where an installation reports. `status` receives (stage, message, progress) exactly as the launch
// status takes them; `warn` receives each non-fatal failure line (with its line break).
struct InstallOptions {
    std::function<void(const std::string& stage, const std::string& message, float progress)> status;
    std::function<void(const std::string& line)> warn; // empty: the standard error stream
    // The system name that library rules and natives are chosen for; empty: the platform's.
    std::string os_name;
    // Downloads in flight at once; 0: the download_concurrency setting.
    std::size_t concurrency = 0;
};

// Installs version `id` with `client` (one client, so one connection pool, for the whole install).
// Blocking; not on the GUI thread; reports through `options`. Fails with "Version {} not found", the
// client's, the download's, the file system's or the JSON reader's text; files written before a
// failure stay and the last status set stays as it was.
[[nodiscard]] Status install_version(const common::HttpClient& client, std::string_view id,
                                     const InstallOptions& options);

// Removes versions/<id> and natives/<id>; libraries and assets stay. A version that is not
// installed is removed successfully. Blocking; any thread except the GUI thread. Fails for an id
// that is not a plain name, or with the file system's text when versions/<id> cannot be removed.
[[nodiscard]] Status uninstall_version(std::string_view id);

// The most bytes the natives jars of one version may unpack to, all jars together.
constexpr std::uint64_t NativesLimit = std::uint64_t{512} << 20;

// Unpacks a natives jar into `target`: every file entry except those whose name starts with one of
// `exclude` (byte prefix), folder entries, and names that are absolute or climb out of the target.
// Entries are streamed to their files; an entry may hold no more than its declared size, and all
// entries together no more than `budget`, which is reduced by what is written. The first failure
// stops this jar and is returned (files written before it stay; the entry that failed leaves
// nothing). Any thread.
// With `written`, every file unpacked is added to it (to be flushed with the install).
[[nodiscard]] Status extract_natives(const std::filesystem::path& jar, const std::filesystem::path& target,
                                     const std::vector<std::string>& exclude, std::uint64_t& budget,
                                     common::WrittenFiles* written = nullptr);
// The same with a budget of NativesLimit for this jar alone; failures are silent.
void extract_natives(const std::filesystem::path& jar, const std::filesystem::path& target,
                     const std::vector<std::string>& exclude);

// Where a version's logging configuration is kept: assets/log_configs/<file id> (the id is a plain
// name, see logging_client). Any thread.
[[nodiscard]] std::filesystem::path logging_config_path(const LoggingClient& logging);

// The logging configuration on disk and matching its SHA-1, fetched with `client` when it is
// missing or does not match; its path. Blocking; not on the GUI thread. Fails with the download's
// message, or refuse_linked_folder's when assets/log_configs is a link.
[[nodiscard]] Result<std::filesystem::path> fetch_logging_config(const common::HttpClient& client,
                                                                 const LoggingClient& logging);

// What laying out an asset index by name did.
struct LegacyAssets {
    // The folder the game reads its assets from by name (assets/virtual/<id>); empty for an index
    // that is neither virtual nor maps to resources, which is left as it is.
    std::filesystem::path virtual_dir;
    std::size_t placed = 0;  // files copied now
    std::size_t present = 0; // files already there
    std::size_t refused = 0; // names that would leave their folder, or pass through a link
    std::size_t failed = 0;  // missing objects and files that could not be written
};

// Why laying out by name failed: `linked_folder` when a folder of the lay-out is a link (the message
// is refuse_linked_folder's), which the caller reports rather than starting a game without its assets.
struct LayOutFailure {
    std::string message;
    bool linked_folder = false;
};

// Lays out the index assets/indexes/<index_id>.json by name when it is `virtual` or maps to
// resources: each name becomes a file in assets/virtual/<index_id> and, for the latter, in
// `game_dir`/resources too, a copy of its object (never a hard link: a program that writes the
// game folder's file in place would write into the shared object). A file already there is kept
// only when its bytes are the object's by length and SHA-1, and an object is copied only when its
// own bytes match its digest (a damaged one is removed from the store, so the next install fetches
// it). The names come from the index, so a name that is empty, absolute or climbs with "..", and
// one whose way passes through a link or a file, is refused. Each refused name and failure goes to
// `note`. Blocking; not on the GUI thread. Fails when the index cannot be read, when assets/virtual,
// assets/virtual/<index_id> or (for the latter) `game_dir`/resources is a link (refuse_linked_folder),
// or when the folders cannot be made.
[[nodiscard]] std::expected<LegacyAssets, LayOutFailure>
lay_out_legacy_assets(std::string_view index_id, const std::filesystem::path& game_dir,
                      const std::function<void(const std::string&)>& note);

// Fails, naming the folder, when `folder` itself is a link (a junction on Windows): the launcher
// writes the game's files into folders of its own, never through a link to wherever it points.
// Nothing for a folder that is not there. Any thread.
[[nodiscard]] Status refuse_linked_folder(const std::filesystem::path& folder);

// `relative` ('/' or '\\' separated) as a path below a folder, or nothing when it is empty, absolute
// or rooted, has a drive prefix, or holds a ".." component. Pure; any thread.
[[nodiscard]] std::optional<std::filesystem::path> relative_below(std::string_view relative);

} // namespace tolvex::versions
