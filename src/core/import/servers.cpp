#include "core/import/servers.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/path_lock.hpp"
#include "core/import/status.hpp"
#include "core/library/mod_folders.hpp"
#include "core/library/text.hpp"
#include "core/servers/nbt.hpp"
#include "core/servers/servers_file.hpp"
#include "core/servers/text.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <system_error>
#include <vector>

namespace tolvex::import {
namespace fs = std::filesystem;

namespace {

fs::path own_servers_file() { return common::minecraft_dir() / "servers.dat"; }

Result<servers::ServersDat> read_servers(const fs::path& file) {
    auto bytes = servers::read_maybe_gzipped_file(file);
    if (!bytes) return fail(bytes.error());
    auto dat = servers::parse_servers_dat(*bytes);
    if (!dat) return fail(fmt::format("servers.dat NBT error: {}", dat.error()));
    return dat;
}

bool named(const servers::NbtServer& s) { return !s.name.empty() && !s.ip.empty(); }

enum class Entries { All, Named };

// The lowercased addresses of `wanted` that the entries past the records of `own` hold (`which`:
// all of them, as the merge index takes them, or those with a name and an address, as the plan
// does), each with the last of its entries there (by file order, as the merge index keeps the last
// entry of an address). Only these are kept: a list past the records can hold millions of entries.
std::map<std::string, servers::UnreadServer> unread_matches(const servers::ServersDat& own,
                                                            const std::set<std::string>& wanted, Entries which) {
    std::map<std::string, servers::UnreadServer> found;
    if (wanted.empty()) return found;
    servers::for_each_unread_server(own, [&](const servers::UnreadServer& entry) {
        if (which == Entries::Named && !named(entry.server)) return;
        std::string lower = library::unicode_lower(entry.server.ip);
        if (wanted.contains(lower)) found.insert_or_assign(std::move(lower), entry);
    });
    return found;
}

// A data URL becomes the bare Base64 text the game stores; any other text stays as it is.
std::string stored_icon(const std::string& icon) {
    constexpr std::string_view Marker = ";base64,";
    if (auto at = icon.find(Marker); at != std::string::npos) return icon.substr(at + Marker.size());
    return icon;
}

// The most bytes an NBT string can hold in its encoding.
constexpr std::size_t MaxNbtStringBytes = 0xFFFF;

} // namespace

Result<std::vector<ImportPlanItem>> plan_import_servers(const fs::path& source) {
    auto theirs = read_servers(source);
    if (!theirs) return fail(theirs.error());
    std::set<std::string> own_ips;
    // A list whose write-through was cut short is read from its copy.
    if (auto own = servers::read_servers_dat_file(own_servers_file())) {
        for (const auto& s : own->servers)
            if (named(s)) own_ips.insert(library::unicode_lower(s.ip));
        // The servers past the records conflict as well: a second import of one source would
        // otherwise offer them as new, and add them again.
        std::set<std::string> theirs_ips;
        for (const auto& s : theirs->servers)
            if (named(s)) theirs_ips.insert(library::unicode_lower(s.ip));
        for (auto& [lower, entry] : unread_matches(*own, theirs_ips, Entries::Named)) own_ips.insert(lower);
    }
    std::vector<ImportPlanItem> rows;
    for (const auto& s : theirs->servers) {
        if (!named(s)) continue;
        rows.push_back({.key = s.ip,
                        .label = servers::display_name(s.name),
                        .conflict = own_ips.contains(library::unicode_lower(s.ip)),
                        .sizeBytes = std::nullopt});
    }
    return rows;
}

Result<std::uint64_t> merge_import_servers(const fs::path& source, const std::vector<ItemDecision>& decisions) {
    set_import_message("Merging saved servers");
    // A servers.dat that is a link to a list shared with another game folder is read and replaced
    // where it leads: the link stays, and the shared list gets the merge.
    const fs::path own_file = common::write_target(own_servers_file());
    // Read, merge and write are one step for every merge of this file, in any process: two merges
    // that each read the old list would otherwise keep only one of the two additions.
    auto lock = common::ProcessLock::acquire(own_file);
    if (!lock) return fail(lock.error());
    servers::ServersDat own;
    if (library::path_exists(own_file)) {
        // A list whose write-through was cut short is read, and written again, from its copy.
        auto read = servers::read_servers_dat_file(own_servers_file(), servers::LockHeld::Yes);
        if (!read) return fail(read.error());
        own = std::move(*read);
    }
    // A source that does not decode is a failure, not an empty list: answering 0 after rewriting the
    // own file would report a broken import as done.
    auto theirs = read_servers(source);
    if (!theirs) return fail(theirs.error());

    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < own.servers.size(); ++i) index[library::unicode_lower(own.servers[i].ip)] = i;
    // The entries past the records are in the index too, after them: an "overwrite" of a server
    // held there replaces it where it stands instead of adding it once more.
    std::set<std::string> overwritten;
    for (const auto& d : decisions)
        if (d.resolution == ImportResolution::Overwrite) overwritten.insert(library::unicode_lower(d.key));
    std::map<std::string, servers::UnreadServer> unread = unread_matches(own, overwritten, Entries::All);
    std::map<std::size_t, servers::UnreadServer> unread_replaced; // by offset
    // Servers added to a list that already holds ServersDatMaxEntries records: they go after the
    // entries past the cap, as those are kept, so the game lists them at the end like any other
    // addition. A later "overwrite" of one of them replaces it here.
    std::vector<servers::NbtServer> past_cap;
    std::map<std::string, std::size_t> past_cap_index;

    std::uint64_t count = 0;
    for (const auto& d : decisions) {
        if (d.resolution == ImportResolution::Skip) continue;
        const servers::NbtServer* found = nullptr;
        for (const auto& s : theirs->servers) {
            if (s.ip == d.key) {
                found = &s;
                break;
            }
        }
        if (!found) continue;
        // The name as the list shows it: another launcher's file can hold 65,535 bytes of control
        // characters under a name the game would show on one short line.
        servers::NbtServer entry{.name = servers::display_name(found->name),
                                 .ip = found->ip,
                                 .icon = std::nullopt,
                                 .other_tags = found->other_tags};
        if (found->icon) {
            std::string icon = stored_icon(*found->icon);
            // An icon the format cannot hold is left out rather than written with a cut length.
            if (servers::encode_modified_utf8(icon).size() <= MaxNbtStringBytes) entry.icon = std::move(icon);
        }
        const bool full = own.servers.size() >= servers::ServersDatMaxEntries;
        const std::string lower = library::unicode_lower(d.key);
        if (d.resolution == ImportResolution::Overwrite) {
            if (auto it = unread.find(lower); it != unread.end()) {
                // The entry's own other tags stay, as for a record.
                entry.other_tags = it->second.server.other_tags;
                unread_replaced.insert_or_assign(
                    it->second.offset, servers::UnreadServer{it->second.offset, it->second.size, std::move(entry)});
                ++count;
                continue;
            }
            if (auto it = index.find(lower); it != index.end()) {
                // The entry's own other tags (the player's flags for that server) stay.
                auto& old = own.servers[it->second];
                entry.other_tags = std::move(old.other_tags);
                old = std::move(entry);
                ++count;
                continue;
            }
            if (auto it = past_cap_index.find(lower); it != past_cap_index.end()) {
                past_cap[it->second] = std::move(entry);
                ++count;
                continue;
            }
        }
        if (!full) {
            own.servers.push_back(std::move(entry));
            if (d.resolution == ImportResolution::Overwrite)
                index[lower] = own.servers.size() - 1;
        } else {
            past_cap.push_back(std::move(entry));
            if (d.resolution == ImportResolution::Overwrite)
                past_cap_index[lower] = past_cap.size() - 1;
        }
        ++count;
    }

    std::vector<servers::UnreadServer> replacements;
    for (auto& [offset, replacement] : unread_replaced) replacements.push_back(std::move(replacement));
    if (auto replaced = servers::replace_unread_servers(own, std::move(replacements)); !replaced)
        return fail(replaced.error());
    for (const auto& entry : past_cap)
        if (auto added = servers::append_unread_server(own, entry); !added)
            return fail(added.error());
    // Serialised before anything touches the disk: a name or address too long for the format
    // refuses the merge with the writer's text.
    auto bytes = servers::write_servers_dat(own);
    if (!bytes) return fail(bytes.error());
    std::error_code ec;
    fs::create_directories(own_servers_file().parent_path(), ec);
    if (ec) return fail(common::os_error_text(ec));
    // The list keeps its mode, and one hard-linked with another game folder's is written through,
    // after a copy of the list as it was is kept beside its name: the reader undoes from it a write
    // that was cut short.
    if (auto written = common::write_file_keeping(own_file, *bytes, servers::servers_dat_copy(own_servers_file()));
        !written)
        return fail(written.error());
    return count;
}

} // namespace tolvex::import
