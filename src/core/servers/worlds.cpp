#include "core/servers/worlds.hpp"

#include "core/common/files.hpp"
#include "core/common/utf8.hpp"
#include "core/servers/base64.hpp"
#include "core/servers/nbt.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace tolvex::servers {
namespace fs = std::filesystem;

namespace {

// The encoded icons, by path, with the identity (size, modification time) of the file they were
// made from. The list is asked for every few seconds and its icons rarely change, so each icon is
// encoded once per identity and the data URL reused.
struct CachedIcon {
    common::FileIdentity identity;
    std::optional<std::string> data_url;
};

std::mutex& icon_cache_mutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, CachedIcon>& icon_cache() {
    static std::unordered_map<std::string, CachedIcon> cache;
    return cache;
}

// Enough for every world of a large saves folder; past either bound the cache starts again.
constexpr std::size_t IconCacheMaxEntries = 4096;
constexpr std::size_t IconCacheMaxBytes = 32u << 20;

std::size_t& icon_cache_bytes() {
    static std::size_t bytes = 0;
    return bytes;
}

// The icon as a data URL, or nothing when icon.png is missing, unreadable, not a regular file or
// larger than the cap. Its bytes are not checked to be a PNG image.
std::optional<std::string> world_icon(const fs::path& folder) {
    const fs::path icon = folder / "icon.png";
    auto seen = common::regular_file_identity(icon);
    if (!seen) return std::nullopt;
    {
        std::lock_guard lock(icon_cache_mutex());
        auto it = icon_cache().find(platform::path_to_utf8(icon));
        if (it != icon_cache().end() && it->second.identity == *seen)
            return it->second.data_url;
    }
    auto file = common::ForeignFile::open(icon, WorldIconMaxBytes);
    if (!file) return std::nullopt;
    auto bytes = file->read_all();
    CachedIcon made{.identity = file->identity()};
    if (bytes && bytes->size() == file->size())
        made.data_url = fmt::format("data:image/png;base64,{}", base64_encode(*bytes));
    else if (!bytes && bytes.error().kind == common::ReadError::Missing)
        return std::nullopt;
    std::optional<std::string> out = made.data_url;
    const std::size_t cost = made.data_url ? made.data_url->size() : 0;
    std::lock_guard lock(icon_cache_mutex());
    if (icon_cache().size() >= IconCacheMaxEntries || icon_cache_bytes() + cost > IconCacheMaxBytes) {
        icon_cache().clear();
        icon_cache_bytes() = 0;
    }
    auto& slot = icon_cache()[platform::path_to_utf8(icon)];
    if (slot.data_url) icon_cache_bytes() -= slot.data_url->size();
    slot = std::move(made);
    icon_cache_bytes() += cost;
    return out;
}

Result<LevelDat> read_level(const fs::path& level) {
    // A FIFO, a device or a huge file under this name fails this world only.
    auto bytes = common::read_foreign_file(level, common::ForeignNbtCap);
    if (!bytes) return fail(bytes.error().message);
    // level.dat is always gzip-compressed; an uncompressed one fails here with the codec's text.
    auto plain = gunzip(*bytes);
    if (!plain) return fail(plain.error());
    auto parsed = parse_level_dat(*plain);
    if (!parsed) return fail(fmt::format("level.dat NBT error at {}: {}", level.string(), parsed.error()));
    return parsed;
}

} // namespace

Result<std::vector<QuickJoinItem>> read_world_items(const fs::path& saves_dir) {
    std::error_code ec;
    (void)fs::status(saves_dir, ec);
    if (ec) return std::vector<QuickJoinItem>{};
    fs::directory_iterator it(saves_dir, ec);
    if (ec) return fail(common::os_error_text(ec));
    std::vector<QuickJoinItem> rows;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(common::os_error_text(ec));
        const fs::path& folder = it->path();
        // A link to a folder elsewhere is not followed: the list shows the worlds of this folder.
        auto own = it->symlink_status(ec);
        if (ec || !fs::is_directory(own) || platform::is_link_or_reparse_point(folder)) {
            ec.clear();
            continue;
        }
        const fs::path level = folder / "level.dat";
        // "Exists" as the file system describes the path, links followed: a dangling link is no
        // level.dat.
        (void)fs::status(level, ec);
        if (ec) {
            ec.clear();
            continue;
        }
        std::string name = platform::path_to_utf8(folder.filename());
        if (name.empty() || !common::is_valid_utf8(name)) continue;
        // An import's unfinished or old copy of a world, beside the world itself.
        if (common::is_own_temp_name(name)) continue;

        auto dat = read_level(level);
        if (!dat) {
            std::fputs(fmt::format("[QuickJoin] Skipping world '{}': {}\n", name, dat.error()).c_str(), stderr);
            continue;
        }
        const LevelData& data = dat->data;
        QuickJoinItem row;
        row.id = fmt::format("world:{}", name);
        row.kind = "world";
        row.name = data.level_name.empty() ? name : data.level_name;
        row.ip_or_folder = name;
        row.icon_base64 = world_icon(folder);
        row.last_played_ms = data.last_played;
        row.game_type = data.game_type;
        row.is_hardcore = data.hardcore != 0;
        if (data.version && !data.version->name.empty()) row.mc_version = data.version->name;
        rows.push_back(std::move(row));
    }
    if (ec) return fail(common::os_error_text(ec));
    return rows;
}

} // namespace tolvex::servers
