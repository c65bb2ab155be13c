#include "core/servers/caches.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/json.hpp"
#include "core/common/path_lock.hpp"
#include "core/servers/base64.hpp"
#include "core/servers/text.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace tolvex::servers {
namespace fs = std::filesystem;

namespace {

fs::path cache_path(std::string_view name) { return common::app_data_dir() / std::string(name); }

struct Loaded {
    ServerCache map;
    std::string raw; // the file's bytes as read ("" when missing)
};

Loaded load_raw(const fs::path& path) {
    Loaded out;
    // A file past the cap is not one this code wrote: it reads as missing, and the next store
    // replaces it with one within the cap.
    auto text = common::read_file(path, ServerCacheMaxBytes);
    if (!text) return out;
    out.raw = std::move(*text);
    // A key written twice keeps its last value; failing would empty the cache at the next store.
    auto doc = json::parse_keep_last(out.raw);
    if (!doc || !doc->is_object()) return out;
    ServerCache map;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        if (!it->is_string()) return out;
        map.emplace(it.key(), it->get<std::string>());
    }
    out.map = std::move(map);
    return out;
}

// The icon as the cache keeps it: valid and within the cap of one icon.
std::optional<std::string> cacheable_icon(std::string_view icon) {
    auto valid = valid_icon_data_url(icon);
    if (!valid || valid->size() > IconMaxBytes) return std::nullopt;
    return valid;
}

void drop_invalid_icons(ServerCache& map) {
    for (auto it = map.begin(); it != map.end();) {
        auto valid = cacheable_icon(it->second);
        if (!valid) {
            it = map.erase(it);
        } else {
            it->second = std::move(*valid);
            ++it;
        }
    }
}

std::string serialise(const ServerCache& map) {
    json::Value doc = json::Value::object();
    for (const auto& [k, v] : map) doc[k] = v;
    return json::write_compact(doc);
}

// Keeps the written file within ServerCacheMaxBytes: entries other than the ones just stored go,
// in key order, until the rest fits (each entry costs its key, its value and the JSON around them).
void bound_cache(ServerCache& map, const ServerCache& fresh) {
    const auto cost = [](const auto& entry) { return entry.first.size() + entry.second.size() + 6; };
    std::uint64_t total = 2;
    for (const auto& entry : map) total += cost(entry);
    for (auto it = map.begin(); total > ServerCacheMaxBytes && it != map.end();) {
        if (fresh.contains(it->first)) {
            ++it;
            continue;
        }
        total -= cost(*it);
        it = map.erase(it);
    }
}

// Sets `entries` in the cache file under its lock and writes it back when the bytes differ.
void update(std::string_view name, bool icons, const ServerCache& entries) {
    const fs::path path = cache_path(name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    auto lock = common::lock_path(path);
    Loaded loaded = load_raw(path);
    if (icons) drop_invalid_icons(loaded.map);
    for (const auto& [address, value] : entries) loaded.map[address] = value;
    bound_cache(loaded.map, entries);
    std::string bytes = serialise(loaded.map);
    // Escapes can make the text longer than the estimate; a file past the cap would read as empty.
    while (bytes.size() > ServerCacheMaxBytes) {
        auto older = std::find_if(loaded.map.begin(), loaded.map.end(),
                                  [&](const auto& entry) { return !entries.contains(entry.first); });
        if (older == loaded.map.end()) return;
        loaded.map.erase(older);
        bytes = serialise(loaded.map);
    }
    if (bytes == loaded.raw) return;
    (void)common::write_file_atomic(path, bytes);
}

} // namespace

std::optional<std::string> valid_icon_data_url(std::string_view text) {
    std::string_view s = trim_space(text);
    if (s.size() < 11 || !s.starts_with("data:image/")) return std::nullopt;
    if (s.find(";base64,") == std::string_view::npos) return std::nullopt;
    auto comma = s.find(',');
    auto data = s.substr(comma + 1);
    if (data.empty() || !base64_decode_strict(data)) return std::nullopt;
    return std::string(s);
}

ServerCache load_icon_cache() {
    // The list reads the cache on every refresh and checking each icon's Base64 is most of the
    // cost: the checked map is kept for as long as the file keeps its identity (every store
    // replaces the file, which gives it a new one).
    struct Memo {
        fs::path path;
        common::FileIdentity identity;
        ServerCache map;
    };
    static std::mutex memo_mutex;
    static std::optional<Memo> memo;
    const fs::path path = cache_path(IconCacheFile);
    const auto identity = common::regular_file_identity(path);
    if (identity) {
        std::lock_guard lock(memo_mutex);
        if (memo && memo->path == path && memo->identity == *identity) return memo->map;
    }
    Loaded loaded = load_raw(path);
    drop_invalid_icons(loaded.map);
    if (identity) {
        std::lock_guard lock(memo_mutex);
        memo = Memo{path, *identity, loaded.map};
    }
    return std::move(loaded.map);
}

ServerCache load_version_cache() { return load_raw(cache_path(VersionCacheFile)).map; }

void store_icon_cache(const std::string& address, std::string_view icon) {
    auto valid = cacheable_icon(icon);
    if (!valid) return;
    update(IconCacheFile, true, ServerCache{{address, std::move(*valid)}});
}

void store_icon_cache_entries(const ServerCache& entries) {
    ServerCache valid;
    for (const auto& [address, icon] : entries)
        if (auto v = cacheable_icon(icon)) valid[address] = std::move(*v);
    if (valid.empty()) return;
    update(IconCacheFile, true, valid);
}

void store_version_cache(const std::string& address, const std::string& version) {
    if (trim_space(version).empty()) return;
    update(VersionCacheFile, false, ServerCache{{address, version}});
}

} // namespace tolvex::servers
