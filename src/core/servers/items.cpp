#include "core/servers/items.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/json_text.hpp"
#include "core/common/text_case.hpp"
#include "core/servers/address.hpp"
#include "core/servers/caches.hpp"
#include "core/servers/identity_memo.hpp"
#include "core/servers/nbt.hpp"
#include "core/servers/recents.hpp"
#include "core/servers/servers_file.hpp"
#include "core/servers/text.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <set>

namespace tolvex::servers {
namespace fs = std::filesystem;

namespace {

bool is_local_default(std::string_view lowered) { return lowered == "localhost" || lowered == "localhost:25565"; }

void report(const std::string& line) { std::fputs(line.c_str(), stderr); }

// What a row adds to the answer's text at most: its texts as JSON writes them, and the keys, the
// numbers, the literals and the commas around them (151 bytes at most).
std::size_t row_json_bytes(const QuickJoinItem& row) {
    constexpr std::size_t Frame = 160;
    std::size_t bytes = Frame + json::string_size(row.id) + json::string_size(row.kind) +
                        json::string_size(row.name) + json::string_size(row.ip_or_folder);
    if (row.icon_base64)
        bytes += json::string_size(*row.icon_base64);
    if (row.mc_version)
        bytes += json::string_size(*row.mc_version);
    return bytes;
}

} // namespace

namespace {

Result<std::vector<QuickJoinItem>> read_server_items_uncached(const fs::path& servers_dat) {
    // A list whose write-through was cut short is read (and written again) from its copy.
    auto dat = read_servers_dat_file(servers_dat);
    if (!dat) return fail(dat.error());
    std::vector<QuickJoinItem> rows;
    for (auto& server : dat->servers) {
        if (server.name.empty() || server.ip.empty()) continue;
        // An address longer than any host name and port is no server's (the recents pass it over
        // too); it would only swell the answer, where it stands twice.
        if (server.ip.size() > RecentAddressMaxBytes)
            continue;
        QuickJoinItem row;
        row.id = fmt::format("server:{}", server.ip);
        row.kind = "server";
        row.name = display_name(server.name);
        row.ip_or_folder = std::move(server.ip);
        if (server.icon) row.icon_base64 = valid_icon_data_url(*server.icon);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

Result<std::vector<QuickJoinItem>> read_server_items(const fs::path& servers_dat) {
    // The list is asked for every few seconds and servers.dat rarely changes: its rows (with their
    // icons checked) are kept for as long as the file keeps its identity.
    static IdentityMemo<std::vector<QuickJoinItem>> memo(1, SIZE_MAX, [](const auto&) { return std::size_t{0}; });
    const std::string key = platform::path_to_utf8(servers_dat);
    const auto identity = common::regular_file_identity(servers_dat);
    if (identity)
        if (auto known = memo.find(key, *identity)) return std::move(*known);
    auto rows = read_server_items_uncached(servers_dat);
    if (rows && identity) memo.put(key, *identity, *rows);
    return rows;
}

std::vector<QuickJoinItem> build_quickjoin_items() {
    const fs::path game_dir = common::minecraft_dir();
    auto recents = update_recent_servers(common::app_data_dir(), game_dir);

    std::vector<QuickJoinItem> rows;
    if (auto worlds = read_world_items(game_dir / "saves"); worlds) rows = std::move(*worlds);
    else report(fmt::format("[QuickJoin] read_worlds error: {}\n", worlds.error()));

    const fs::path servers_dat = game_dir / "servers.dat";
    std::error_code ec;
    (void)fs::status(servers_dat, ec);
    if (!ec) {
        auto servers = read_server_items(servers_dat);
        if (!servers) {
            report(fmt::format("[QuickJoin] servers.dat parse failed ({}): {}\n", servers_dat.string(), servers.error()));
        } else {
            std::set<std::string> seen;
            for (auto& row : *servers) {
                std::string lowered = common::unicode_lower(row.ip_or_folder);
                if (is_local_default(lowered) || !seen.insert(lowered).second) continue;
                rows.push_back(std::move(row));
            }
        }
    }

    const ServerCache icons = load_icon_cache();
    const ServerCache versions = load_version_cache();
    ServerCache to_store;
    for (auto& row : rows) {
        if (row.kind != "server") continue;
        if (!row.icon_base64)
            if (auto it = icons.find(row.ip_or_folder); it != icons.end()) row.icon_base64 = it->second;
        // Both sources hand out checked data URLs (servers.dat's icons are checked as they are
        // read, the cache's as it is loaded).
        // Stored only when the cache does not hold this icon already, so an unchanged list does
        // not rewrite the cache on every refresh.
        if (row.icon_base64) {
            auto cached = icons.find(row.ip_or_folder);
            if (cached == icons.end() || cached->second != *row.icon_base64) to_store[row.ip_or_folder] = *row.icon_base64;
        }
        if (auto it = recents.find(recent_server_key(row.ip_or_folder)); it != recents.end())
            row.last_played_ms = it->second.last_played_ms;
        if (!row.mc_version)
            if (auto it = versions.find(row.ip_or_folder); it != versions.end()) row.mc_version = it->second;
    }
    // What pings found since the last write is written with the list's own icons: one write of
    // each cache at most per call, and at most once a minute.
    flush_server_caches_when_due(to_store);

    std::stable_sort(rows.begin(), rows.end(),
                     [](const QuickJoinItem& a, const QuickJoinItem& b) { return a.last_played_ms > b.last_played_ms; });

    std::set<std::string> keys;
    std::vector<QuickJoinItem> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        std::string key;
        if (row.kind == "server") {
            auto parsed = parse_server_address(common::unicode_lower(row.ip_or_folder));
            key = fmt::format("server:{}:{}", trim_space(parsed.host), parsed.port);
        } else {
            key = fmt::format("world:{}", common::unicode_lower(row.ip_or_folder));
        }
        if (keys.insert(std::move(key)).second) out.push_back(std::move(row));
    }
    std::size_t icon_bytes = 0;
    bool icons_full = false;
    for (auto& row : out) {
        if (!row.icon_base64) continue;
        if (!icons_full && row.icon_base64->size() <= QuickJoinIconsMaxBytes - icon_bytes) {
            icon_bytes += row.icon_base64->size();
            continue;
        }
        icons_full = true;
        row.icon_base64.reset();
    }
    std::size_t answer_bytes = 2;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t bytes = row_json_bytes(out[i]);
        if (bytes > QuickJoinAnswerMaxBytes - answer_bytes) {
            out.resize(i);
            break;
        }
        answer_bytes += bytes;
    }
    return out;
}

QuickJoinAnswer build_quickjoin_answer(std::string_view since) {
    auto rows = build_quickjoin_items();
    // The last list answered and its token. Tokens carry a number drawn once per process, so a
    // token kept from another run of the launcher never names a list of this one.
    struct Last {
        std::string token;
        std::vector<QuickJoinItem> rows;
    };
    static std::mutex mutex;
    static std::optional<Last> last;
    static std::uint64_t generation = 0;
    static const std::uint32_t run = std::random_device{}();
    std::lock_guard lock(mutex);
    if (!last || last->rows != rows)
        last = Last{fmt::format("{:08x}-{}", run, ++generation), rows};
    if (since == last->token)
        return {.token = last->token, .unchanged = true, .items = {}};
    return {.token = last->token, .unchanged = false, .items = std::move(rows)};
}

} // namespace tolvex::servers
