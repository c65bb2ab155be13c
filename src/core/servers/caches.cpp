#include "core/servers/caches.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/json.hpp"
#include "core/common/json_text.hpp"
#include "core/common/path_lock.hpp"
#include "core/servers/base64.hpp"
#include "core/servers/clock.hpp"
#include "core/servers/identity_memo.hpp"
#include "core/servers/text.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tolvex::servers {
namespace fs = std::filesystem;

namespace {

fs::path cache_path(std::string_view name) { return common::app_data_dir() / std::string(name); }

// One entry and its age: the order in which entries were stored, the oldest first. The file keeps
// its entries in that order, so the age lasts from one store to the next.
struct Slot {
    std::uint64_t age = 0;
    std::string value;
};

struct Loaded {
    std::map<std::string, Slot> slots;
    std::uint64_t next_age = 0; // the age the next stored entry gets
    std::string raw;            // the file's bytes as read ("" when missing)

    [[nodiscard]] ServerCache map() const {
        ServerCache out;
        for (const auto& [key, slot] : slots) out.emplace_hint(out.end(), key, slot.value);
        return out;
    }
};

// Where the JSON string that starts at `start` (its opening '"') ends: the position of its closing
// '"'. The text has been read as JSON already, so every string is closed.
std::size_t string_end(std::string_view text, std::size_t start) {
    for (std::size_t i = start + 1;;) {
        const std::size_t at = text.find_first_of("\"\\", i);
        if (at == std::string_view::npos || text[at] == '"') return at;
        i = at + 2; // an escape: the character after the backslash is never the end
    }
}

// The keys of the cache's one object of strings, in file order, repeats included. `text` has been
// read as such an object already; a key written with escapes is read through the JSON reader.
std::vector<std::string> keys_in_file_order(std::string_view text) {
    std::vector<std::string> keys;
    constexpr std::string_view Blanks = " \t\n\r";
    std::size_t at = text.find('{');
    bool key = true;
    while (at != std::string_view::npos) {
        at = text.find_first_not_of(Blanks, at + 1);
        if (at == std::string_view::npos || text[at] != '"') break;
        const std::size_t end = string_end(text, at);
        if (end == std::string_view::npos) break;
        if (key) {
            std::string_view raw = text.substr(at, end - at + 1);
            if (raw.find('\\') == std::string_view::npos) {
                keys.emplace_back(raw.substr(1, raw.size() - 2));
            } else if (auto decoded = json::parse(raw); decoded && decoded->is_string()) {
                keys.push_back(decoded->get<std::string>());
            }
        }
        key = !key;
        // Past the ':' after a key, or the ',' (or the closing '}') after a value.
        at = text.find_first_not_of(Blanks, end + 1);
        if (at == std::string_view::npos || text[at] == '}') break;
    }
    return keys;
}

Loaded load_raw(const fs::path& path) {
    Loaded out;
    // A file past the cap is not one this code wrote: it reads as missing, and the next store
    // replaces it with one within the cap.
    auto text = common::read_file(path, ServerCacheMaxBytes);
    if (!text) return out;
    out.raw = std::move(*text);
    // A key written twice keeps its last value, and its age is that of its last place; failing
    // would empty the cache at the next store.
    auto doc = json::parse_keep_last(out.raw);
    if (!doc || !doc->is_object()) return out;
    std::map<std::string, Slot> slots;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        if (!it->is_string()) return out;
        slots.emplace_hint(slots.end(), it.key(), Slot{0, std::move(it->get_ref<std::string&>())});
    }
    const auto keys = keys_in_file_order(out.raw);
    for (std::size_t age = 0; age < keys.size(); ++age)
        if (auto it = slots.find(keys[age]); it != slots.end()) it->second.age = age;
    out.slots = std::move(slots);
    out.next_age = keys.size();
    return out;
}

// The icon as the cache keeps it: valid and within the cap of one icon.
std::optional<std::string> cacheable_icon(std::string_view icon) {
    auto valid = valid_icon_data_url(icon);
    if (!valid || valid->size() > IconMaxBytes) return std::nullopt;
    return valid;
}

void drop_invalid_icons(std::map<std::string, Slot>& slots) {
    for (auto it = slots.begin(); it != slots.end();) {
        auto valid = cacheable_icon(it->second.value);
        if (!valid) {
            it = slots.erase(it);
        } else {
            it->second.value = std::move(*valid);
            ++it;
        }
    }
}

ServerCache cacheable_icons(const ServerCache& entries) {
    ServerCache valid;
    for (const auto& [address, icon] : entries)
        if (auto v = cacheable_icon(icon))
            valid[address] = std::move(*v);
    return valid;
}

// What one entry adds to the file: its key and value as JSON strings, the ':' and the ','.
std::uint64_t entry_bytes(const std::string& key, const Slot& slot) {
    return json::string_size(key) + json::string_size(slot.value) + 2;
}
// The file's length for entries that add `sum` bytes in all: the braces, less the last entry's ','.
std::uint64_t file_bytes(std::uint64_t sum, std::size_t entries) { return entries == 0 ? 2 : sum + 1; }

// The entries oldest first.
std::vector<std::pair<std::uint64_t, const std::string*>> by_age(const std::map<std::string, Slot>& slots) {
    std::vector<std::pair<std::uint64_t, const std::string*>> out;
    out.reserve(slots.size());
    for (const auto& [key, slot] : slots) out.emplace_back(slot.age, &key);
    std::sort(out.begin(), out.end());
    return out;
}

std::string serialise(const std::map<std::string, Slot>& slots, std::uint64_t size) {
    std::string out = "{";
    out.reserve(static_cast<std::size_t>(size));
    for (const auto& [age, key] : by_age(slots)) {
        if (out.size() > 1) out += ',';
        json::append_string(out, *key);
        out += ':';
        json::append_string(out, slots.at(*key).value);
    }
    out += '}';
    return out;
}

// How a store makes room in a full cache.
enum class Room {
    Evict,    // the oldest entries go, never the ones of this store (a ping: the newest news)
    FillOnly, // only what fits in the room left goes in (the list's icons, which servers.dat holds
              // anyway: evicting for them would rewrite the whole cache on every refresh)
};

struct Batch {
    const ServerCache& entries;
    Room room;
};

// Sets the batches' entries in the cache file under its lock, in order, and writes it back when
// the bytes differ. An entry stored with the value it has keeps its age. Answers whether the file
// was written.
bool update(std::string_view name, bool icons, std::initializer_list<Batch> batches) {
    const fs::path path = cache_path(name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    auto lock = common::lock_path(path);
    Loaded loaded = load_raw(path);
    if (icons) drop_invalid_icons(loaded.slots);
    std::uint64_t sum = 0;
    for (const auto& [key, slot] : loaded.slots) sum += entry_bytes(key, slot);
    std::set<std::string_view> fresh;
    for (const Batch& batch : batches) {
        for (const auto& [address, value] : batch.entries) {
            auto it = loaded.slots.find(address);
            if (it != loaded.slots.end() && it->second.value == value)
                continue;
            Slot slot{loaded.next_age, value};
            const std::uint64_t old_bytes = it != loaded.slots.end() ? entry_bytes(address, it->second) : 0;
            const std::uint64_t new_bytes = entry_bytes(address, slot);
            const std::size_t count = loaded.slots.size() + (it == loaded.slots.end() ? 1 : 0);
            if (batch.room == Room::FillOnly &&
                file_bytes(sum - old_bytes + new_bytes, count) > ServerCacheMaxBytes)
                continue;
            ++loaded.next_age;
            sum = sum - old_bytes + new_bytes;
            loaded.slots[address] = std::move(slot);
            fresh.insert(address);
        }
    }
    if (file_bytes(sum, loaded.slots.size()) > ServerCacheMaxBytes) {
        std::vector<std::string> oldest;
        for (const auto& [age, key] : by_age(loaded.slots))
            if (!fresh.contains(*key)) oldest.push_back(*key);
        for (const auto& key : oldest) {
            if (file_bytes(sum, loaded.slots.size()) <= ServerCacheMaxBytes) break;
            auto it = loaded.slots.find(key);
            sum -= entry_bytes(key, it->second);
            loaded.slots.erase(it);
        }
        // Only entries of this store are left and they do not fit: nothing is written.
        if (file_bytes(sum, loaded.slots.size()) > ServerCacheMaxBytes) return false;
    }
    std::string bytes = serialise(loaded.slots, file_bytes(sum, loaded.slots.size()));
    if (bytes == loaded.raw) return false;
    return static_cast<bool>(common::write_file_atomic(path, bytes));
}

// What pings found and no list call has written yet. A ping into a full cache made the cache drop
// its oldest entry and rewrote all of its 4 MiB: a round of pings over a list of large icons wrote
// hundreds of MiB. The findings wait here instead, and a list call writes them with its own icons
// in one write of each file, at most once a minute per file (the panel pings every 20 s and asks
// for the list every 5 s; past the cache's room every ping changes the file).
struct Pending {
    std::mutex mutex;
    ServerCache icons;
    ServerCache versions;
    std::uint64_t bytes = 0;
    // When a list call last wrote each cache file, by the monotonic clock (steady_now).
    std::map<fs::path, std::chrono::steady_clock::time_point> written;
};

Pending& pending() {
    static Pending p;
    return p;
}

// The findings waiting are written once they reach this much, so that they always fit in the cache
// beside older entries and a long run of pings without a list call holds little memory.
constexpr std::uint64_t PendingMaxBytes = ServerCacheMaxBytes / 2;

enum class Flush {
    Now, // the application ends, or what waits has grown large
    Due, // a list call: each file at most once per CacheWriteSpacing
};

// What a waiting entry costs in memory.
std::uint64_t waiting_bytes(const ServerCache& entries) {
    std::uint64_t bytes = 0;
    for (const auto& [address, value] : entries) bytes += address.size() + value.size();
    return bytes;
}

// Writes and clears what is waiting, with the list's own icons, for each file that is due. The
// caller holds the mutex, so a load in the meantime waits and never misses an entry on its way to
// the file. What waits for a file that is not due stays; the list's icons come again with the next
// list call.
void flush_locked(Pending& p, const ServerCache& list_icons, Flush when) {
    const auto now = steady_now();
    auto write = [&](std::string_view name, auto&& store) {
        const fs::path path = cache_path(name);
        if (when == Flush::Due)
            if (auto it = p.written.find(path); it != p.written.end() && now - it->second < CacheWriteSpacing)
                return false;
        if (store()) p.written[path] = now;
        return true;
    };
    if ((!p.icons.empty() || !list_icons.empty()) &&
        write(IconCacheFile, [&] { return update(IconCacheFile, true, {{p.icons, Room::Evict}, {list_icons, Room::FillOnly}}); }))
        p.icons.clear();
    if (!p.versions.empty() && write(VersionCacheFile, [&] { return update(VersionCacheFile, false, {{p.versions, Room::Evict}}); }))
        p.versions.clear();
    p.bytes = waiting_bytes(p.icons) + waiting_bytes(p.versions);
}

// `map` with the waiting entries of `waiting` over it.
ServerCache with_waiting(ServerCache map, const ServerCache Pending::*waiting) {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    for (const auto& [address, value] : p.*waiting)
        map[address] = value;
    return map;
}

ServerCache load_icon_file() {
    // The list reads the cache on every refresh and checking each icon's Base64 is most of the
    // cost: the checked map is kept for as long as the file keeps its identity (every store
    // replaces the file, which gives it a new one).
    static IdentityMemo<ServerCache> memo(1, SIZE_MAX, [](const ServerCache&) { return std::size_t{0}; });
    const fs::path path = cache_path(IconCacheFile);
    const std::string key = platform::path_to_utf8(path);
    const auto identity = common::regular_file_identity(path);
    if (identity)
        if (auto known = memo.find(key, *identity)) return std::move(*known);
    Loaded loaded = load_raw(path);
    drop_invalid_icons(loaded.slots);
    ServerCache map = loaded.map();
    if (identity) memo.put(key, *identity, map);
    return map;
}

} // namespace

std::optional<std::string> valid_icon_data_url(std::string_view text) {
    std::string_view s = trim_space(text);
    if (s.size() < 11 || !s.starts_with("data:image/"))
        return std::nullopt;
    if (s.find(";base64,") == std::string_view::npos)
        return std::nullopt;
    auto comma = s.find(',');
    auto data = s.substr(comma + 1);
    if (data.empty() || !base64_decode_strict(data))
        return std::nullopt;
    return std::string(s);
}

ServerCache load_icon_cache() {
    return with_waiting(load_icon_file(), &Pending::icons);
}

ServerCache load_version_cache() {
    return with_waiting(load_raw(cache_path(VersionCacheFile)).map(), &Pending::versions);
}

void store_icon_cache(const std::string& address, std::string_view icon) {
    auto valid = cacheable_icon(icon);
    if (!valid) return;
    update(IconCacheFile, true, {{ServerCache{{address, std::move(*valid)}}, Room::Evict}});
}

void store_icon_cache_entries(const ServerCache& entries) {
    const ServerCache valid = cacheable_icons(entries);
    if (valid.empty()) return;
    update(IconCacheFile, true, {{valid, Room::FillOnly}});
}

void store_version_cache(const std::string& address, const std::string& version) {
    if (trim_space(version).empty()) return;
    update(VersionCacheFile, false, {{ServerCache{{address, version}}, Room::Evict}});
}

void remember_ping(const std::string& address, const std::optional<std::string>& icon,
                   const std::optional<std::string>& version) {
    std::optional<std::string> valid_icon = icon ? cacheable_icon(*icon) : std::nullopt;
    const bool valid_version = version && !trim_space(*version).empty();
    if (!valid_icon && !valid_version)
        return;
    std::uint64_t cost = 0;
    if (valid_icon)
        cost += address.size() + valid_icon->size();
    if (valid_version)
        cost += address.size() + version->size();
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    if (p.bytes + cost > PendingMaxBytes)
        flush_locked(p, {}, Flush::Now);
    if (valid_icon)
        p.icons[address] = std::move(*valid_icon);
    if (valid_version)
        p.versions[address] = *version;
    p.bytes += cost;
}

void flush_server_caches(const ServerCache& list_icons) {
    const ServerCache valid = cacheable_icons(list_icons);
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    flush_locked(p, valid, Flush::Now);
}

void flush_server_caches_when_due(const ServerCache& list_icons) {
    const ServerCache valid = cacheable_icons(list_icons);
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    flush_locked(p, valid, Flush::Due);
}

} // namespace tolvex::servers
