#include "core/servers/worlds.hpp"

#include "core/common/files.hpp"
#include "core/common/utf8.hpp"
#include "core/servers/base64.hpp"
#include "core/servers/identity_memo.hpp"
#include "core/servers/nbt.hpp"
#include "core/servers/text.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>

namespace tolvex::servers {
namespace fs = std::filesystem;

namespace {

// The list is asked for every few seconds and a world's files rarely change: each icon is encoded,
// and each level.dat read and parsed, once per identity of its file. Enough for every world of a
// large saves folder; past either bound a memo starts again.
constexpr std::size_t WorldMemoMaxEntries = 4096;
constexpr std::size_t IconMemoMaxBytes = 32u << 20;

IdentityMemo<std::optional<std::string>>& icon_memo() {
    static IdentityMemo<std::optional<std::string>> memo(
        WorldMemoMaxEntries, IconMemoMaxBytes, [](const auto& url) { return url ? url->size() : 0; });
    return memo;
}

IdentityMemo<LevelData>& level_memo() {
    static IdentityMemo<LevelData> memo(WorldMemoMaxEntries, SIZE_MAX,
                                        [](const LevelData&) { return std::size_t{0}; });
    return memo;
}

// The icon as a data URL, or nothing when icon.png is missing, unreadable, not a regular file or
// larger than the cap. Its bytes are not checked to be a PNG image.
std::optional<std::string> world_icon(const fs::path& folder) {
    const fs::path icon = folder / "icon.png";
    auto seen = common::regular_file_identity(icon);
    if (!seen) return std::nullopt;
    const std::string key = platform::path_to_utf8(icon);
    if (auto known = icon_memo().find(key, *seen))
        return *known;
    auto file = common::ForeignFile::open(icon, WorldIconMaxBytes);
    if (!file) return std::nullopt;
    auto bytes = file->read_all();
    std::optional<std::string> url;
    if (bytes && bytes->size() == file->size())
        url = fmt::format("data:image/png;base64,{}", base64_encode(*bytes));
    else if (!bytes && bytes.error().kind == common::ReadError::Missing)
        return std::nullopt;
    icon_memo().put(key, file->identity(), url);
    return url;
}

// The world's data. A level.dat that reads and parses is kept by its identity, so a list whose
// worlds did not change opens none of them; one that fails is tried again on every call.
Result<LevelData> read_level(const fs::path& level) {
    const std::string key = platform::path_to_utf8(level);
    if (auto seen = common::regular_file_identity(level))
        if (auto known = level_memo().find(key, *seen))
            return std::move(*known);
    // A FIFO, a device or a huge file under this name fails this world only.
    auto file = common::ForeignFile::open(level, common::ForeignNbtCap);
    if (!file)
        return fail(file.error().message);
    auto bytes = file->read_all();
    if (!bytes) return fail(bytes.error().message);
    // level.dat is always gzip-compressed; an uncompressed one fails here with the codec's text.
    auto plain = gunzip(*bytes);
    if (!plain) return fail(plain.error());
    auto parsed = parse_level_dat(*plain);
    if (!parsed) return fail(fmt::format("level.dat NBT error at {}: {}", level.string(), parsed.error()));
    level_memo().put(key, file->identity(), parsed->data);
    return std::move(parsed->data);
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
        const LevelData& data = *dat;
        QuickJoinItem row;
        row.id = fmt::format("world:{}", name);
        row.kind = "world";
        row.name = display_name(data.level_name.empty() ? name : data.level_name);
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
