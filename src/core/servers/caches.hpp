#pragma once
// The two small caches of what server pings found, in the application data folder:
// "server-icon-cache.json" (address -> validated icon data URL) and "server-version-cache.json"
// (address -> version text). Keys are addresses exactly as the front end passed them. Every update
// is one read-modify-write under the file's process-wide lock, written to a temporary file and
// renamed, so concurrent updates never mix and a reader never sees a torn file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::servers {

using ServerCache = std::map<std::string, std::string>;

inline constexpr std::string_view IconCacheFile = "server-icon-cache.json";
inline constexpr std::string_view VersionCacheFile = "server-version-cache.json";
// The most bytes of one cached icon: a server's icon is a 64 x 64 picture, a few KiB as a data URL.
// A longer icon is still shown when a ping brings it, but never cached.
inline constexpr std::size_t IconMaxBytes = 64 * 1024;
// The most bytes of either cache file; a longer file reads as empty. The file keeps its entries in
// the order they were stored (a store of the value an entry already has leaves it in its place), and
// a ping's store drops the oldest entries to stay within the cap.
inline constexpr std::uint64_t ServerCacheMaxBytes = 4ull << 20;

// The trimmed text when it is a "data:image/..." URL with ";base64," and strict Base64 after its
// first ','; otherwise nothing.
[[nodiscard]] std::optional<std::string> valid_icon_data_url(std::string_view text);

// The maps; empty when the file is missing, unreadable, or not a JSON object of strings. The icon
// map keeps only valid icons, trimmed. What pings found and is still waiting to be written
// (remember_ping) stands over the file's entries. Any thread.
[[nodiscard]] ServerCache load_icon_cache();
[[nodiscard]] ServerCache load_version_cache();

// Update one entry (an invalid icon, one past IconMaxBytes, or a version of only blanks, changes
// nothing). The file is rewritten only when its content changes, and never past
// ServerCacheMaxBytes. Failures are ignored. Any thread.
void store_icon_cache(const std::string& address, std::string_view icon);
void store_version_cache(const std::string& address, const std::string& version);
// Several icon entries in one read-modify-write (the item list's way of storing). They take only
// the room left: the list stores the icons servers.dat already holds, and dropping older entries
// for them would rewrite the cache on every refresh of a list whose icons do not fit.
void store_icon_cache_entries(const ServerCache& entries);

// The least time between two writes of one cache file by the item list (flush_server_caches_when_due).
inline constexpr std::chrono::seconds CacheWriteSpacing{60};

// What a ping of `address` found (an icon past IconMaxBytes or invalid, and a version of only
// blanks, count as none), kept in memory for the item list's flush_server_caches_when_due: a ping
// into a full cache drops an old entry and rewrites the whole file, so a round of pings over a list
// of large icons wrote hundreds of MiB. What waits reaches the file at once when it passes half of
// ServerCacheMaxBytes. Any thread.
void remember_ping(const std::string& address, const std::optional<std::string>& icon,
                   const std::optional<std::string>& version);
// Writes what pings found since the last write (a ping's entries drop the oldest ones of a full
// cache) and `list_icons` as store_icon_cache_entries does, in one read-modify-write of each file
// that has something to write. The application calls it as it ends, so nothing waiting is lost.
// Any thread.
void flush_server_caches(const ServerCache& list_icons = {});
// flush_server_caches for each file that the item list has not written within CacheWriteSpacing
// by the monotonic clock (steady_now); for the others what the pings found waits (the list and its
// loads already show it) and `list_icons` are left for a later call. A file whose content would not
// change is not written and counts as not written. The item list calls it once per call. Any thread.
void flush_server_caches_when_due(const ServerCache& list_icons);

} // namespace tolvex::servers
