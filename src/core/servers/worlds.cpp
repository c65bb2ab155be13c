#include "core/servers/worlds.hpp"

#include "core/common/files.hpp"
#include "core/common/utf8.hpp"
#include "core/servers/base64.hpp"
#include "core/servers/nbt.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace tolvex::servers {
namespace fs = std::filesystem;

namespace {

// The icon as a data URL, or nothing when icon.png is missing, unreadable, not a regular file or
// larger than the cap. Its bytes are not checked to be a PNG image.
std::optional<std::string> world_icon(const fs::path& folder) {
    const fs::path icon = folder / "icon.png";
    std::error_code ec;
    auto status = fs::status(icon, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    auto size = fs::file_size(icon, ec);
    if (ec || size > WorldIconMaxBytes) return std::nullopt;
    auto bytes = common::read_file(icon);
    if (!bytes || bytes->size() > WorldIconMaxBytes) return std::nullopt;
    return fmt::format("data:image/png;base64,{}", base64_encode(*bytes));
}

Result<LevelDat> read_level(const fs::path& level) {
    auto bytes = common::read_file(level);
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
        (void)fs::symlink_status(level, ec);
        if (ec) {
            ec.clear();
            continue;
        }
        std::string name = platform::path_to_utf8(folder.filename());
        if (name.empty() || !common::is_valid_utf8(name)) continue;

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
