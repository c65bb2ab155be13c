#pragma once
// The quick-join list of the home screen: the worlds of the game's saves folder and the servers of
// its servers.dat, with icons and versions from the ping caches and last-played times from the
// recent servers, newest first and without duplicates.
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/servers/worlds.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::servers {

// What to join right after the game starts, taken from the item the user clicked. Read from an
// object {"kind", "ipOrFolder"} (both required strings) or from an array of two strings.
struct QuickJoinTarget {
    std::string kind;        // "world" or "server"
    std::string ipOrFolder;  // the world's folder name or the server's address
};

constexpr auto describe(std::type_identity<QuickJoinTarget>) {
    return json::record<QuickJoinTarget>("QuickJoinTarget", json::field("kind", &QuickJoinTarget::kind),
                                         json::field("ipOrFolder", &QuickJoinTarget::ipOrFolder));
}

// The rows of a servers.dat in file order (entries with an empty name or address left out). Fails
// with the read's text or "servers.dat NBT error: {}". Any thread.
[[nodiscard]] Result<std::vector<QuickJoinItem>> read_server_items(const std::filesystem::path& servers_dat);

// The most bytes of icons in one list answer (each icon is bounded too, IconMaxBytes). The list is
// asked for every 5 s; a servers.dat of a thousand large icons would otherwise make each answer
// tens of MiB. The newest items keep their icons; from the first icon that no longer fits on, items
// have none and the interface shows their letter.
inline constexpr std::size_t QuickJoinIconsMaxBytes = 8u << 20;
// The most bytes of one list answer as JSON text, icons included. Each name is bounded
// (DisplayNameMaxChars) and each address (RecentAddressMaxBytes), but a list can hold 10,000
// servers and any number of worlds: from the first row that no longer fits on, the rows (the ones
// played longest ago) are left out.
inline constexpr std::size_t QuickJoinAnswerMaxBytes = 16u << 20;

// The whole list for the launcher's data folder and its game folder "minecraft". Never fails:
// problems are reported on the standard error stream with the prefix "[QuickJoin]" and leave their
// rows out. Writes the recent-server state and the caches only when their content changes, each at
// most once. Names are shown as display_name makes them, a server whose address is longer than
// RecentAddressMaxBytes is left out, the icons are bounded by QuickJoinIconsMaxBytes in sum and the
// whole by QuickJoinAnswerMaxBytes. Any thread.
[[nodiscard]] std::vector<QuickJoinItem> build_quickjoin_items();

// The list for a caller that keeps the last list it was given and its token: `unchanged` (and no
// items) when `since` is the token of the list as it stands, else the list. The token names one
// list within this process; any other text (an empty one, a token of an earlier run) names none.
// Nothing that was read is read again for it while its file keeps its identity (servers.dat, each
// level.dat and icon.png, the icon cache), so a call when nothing changed costs a look at each
// file. Any thread.
struct QuickJoinAnswer {
    std::string token;
    bool unchanged = false;
    std::vector<QuickJoinItem> items;
};
[[nodiscard]] QuickJoinAnswer build_quickjoin_answer(std::string_view since);

} // namespace tolvex::servers
