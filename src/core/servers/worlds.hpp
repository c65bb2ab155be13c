#pragma once
// The quick-join row and the world list: every world folder of a saves folder becomes one row with
// its level.dat facts and its icon.
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/servers/caches.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::servers {

// One world or server that can be joined directly. JSON: exactly these nine keys in this order,
// absent optionals written as null.
struct QuickJoinItem {
    std::string id;                         // "world:{folder}" or "server:{address}"
    std::string kind;                       // "world" or "server"
    std::string name;
    std::string ip_or_folder;               // the world's folder name or the server's address
    std::optional<std::string> icon_base64; // a data URL
    std::int64_t last_played_ms = 0;
    std::optional<std::int32_t> game_type;  // worlds only
    bool is_hardcore = false;
    std::optional<std::string> mc_version;
    bool operator==(const QuickJoinItem&) const = default;
};

constexpr auto describe(std::type_identity<QuickJoinItem>) {
    return json::record<QuickJoinItem>(
        "QuickJoinItem", json::field("id", &QuickJoinItem::id), json::field("kind", &QuickJoinItem::kind),
        json::field("name", &QuickJoinItem::name), json::field("ipOrFolder", &QuickJoinItem::ip_or_folder),
        json::field("iconBase64", &QuickJoinItem::icon_base64),
        json::field("lastPlayedMs", &QuickJoinItem::last_played_ms),
        json::field("gameType", &QuickJoinItem::game_type), json::field("isHardcore", &QuickJoinItem::is_hardcore),
        json::field("mcVersion", &QuickJoinItem::mc_version));
}

// An icon.png larger than this counts as no icon, so one odd file cannot swell every list answer.
// A world icon is a 64 x 64 PNG of a few KiB; the cap is the most bytes whose data URL stays within
// a server icon's cap (IconMaxBytes, 64 KiB), so worlds and servers are bounded alike.
inline constexpr std::uintmax_t WorldIconMaxBytes =
    (IconMaxBytes - std::string_view("data:image/png;base64,").size()) / 4 * 3;

// The rows of the worlds in `saves_dir`, in the order of the folder listing. A missing folder gives
// an empty list; a folder that cannot be listed, or an entry that cannot be read, fails with the
// system's error text. A world whose level.dat cannot be read or parsed is left out with the line
// "[QuickJoin] Skipping world '{}': {}" on the standard error stream. Entries that are links to
// folders are not followed. Reads files only; any thread.
[[nodiscard]] Result<std::vector<QuickJoinItem>> read_world_items(const std::filesystem::path& saves_dir);

} // namespace tolvex::servers
