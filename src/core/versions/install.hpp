#pragma once
// Putting one game version on disk (version JSON, client jar, libraries with their natives, asset
// index and objects) and taking it off again.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/common/transfer.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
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

// assets/indexes/<id>.json: logical asset name to object.
struct AssetIndex {
    std::map<std::string, AssetObject> objects;
};
constexpr auto describe(std::type_identity<AssetIndex>) {
    return json::record<AssetIndex>("AssetIndex", json::field("objects", &AssetIndex::objects));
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

// `relative` ('/' or '\\' separated) as a path below a folder, or nothing when it is empty, absolute
// or rooted, has a drive prefix, or holds a ".." component. Pure; any thread.
[[nodiscard]] std::optional<std::filesystem::path> relative_below(std::string_view relative);

} // namespace tolvex::versions
