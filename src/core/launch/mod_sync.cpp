#include "core/launch/mod_sync.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/utf8.hpp"
#include "core/common/zip.hpp"
#include "core/catalogue/records.hpp"
#include "core/launch/launch_log.hpp"
#include "core/library/companion.hpp"
#include "core/library/listing.hpp"
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <unordered_map>

namespace tolvex::launch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CompanionPrefix = "tolvex-companion";
// The most bytes of a jar's fabric.mod.json that are read.
constexpr std::uint64_t DescriptorCap = 1ull << 20;

struct Source {
    fs::path folder;
    std::optional<std::string> layer_id;
};

struct Candidate {
    fs::path path;
    std::string filename;
    std::optional<std::string> project_key;
    std::optional<std::string> layer_id;
    std::size_t source = 0;       // position of its source folder
    std::size_t record_index = 0; // its record's position in that folder's metadata plus one; 0: none
};

bool is_jar(const fs::path& p) { return p.extension() == ".jar"; }

// The file name as text; names that are not valid UTF-8 get U+FFFD, as the rest of the mod library
// shows them.
std::string name_text(const fs::path& p) {
    std::string raw = platform::path_to_utf8(p.filename());
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        auto b = static_cast<unsigned char>(raw[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool good = len > 0 && i + len <= raw.size();
        for (std::size_t k = 1; good && k < len; ++k) good = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (good && len > 1 && !common::is_valid_utf8(std::string_view(raw).substr(i, len))) good = false;
        if (good) out.append(raw, i, len), i += len;
        else out += "\xEF\xBF\xBD", ++i;
    }
    return out;
}

// Whether a jar to be copied is the Fabric API: the catalogue's record says so, or (for a jar the
// user brought in himself, which has no record) its descriptor names the mod id "fabric-api".
bool is_fabric_api(const Candidate& c) {
    if (c.project_key == catalogue::FabricApiProjectId) return true;
    // A descriptor is a few KiB; one that inflates past the cap is no Fabric API's.
    auto descriptor = common::read_zip_entry(c.path, "fabric.mod.json", DescriptorCap);
    if (!descriptor || !*descriptor) return false;
    auto doc = json::parse_keep_last(**descriptor);
    if (!doc || !doc->is_object()) return false;
    auto id = doc->find("id");
    return id != doc->end() && id->is_string() && id->get<std::string>() == "fabric-api";
}

// The companion calls the Fabric API as the game starts, so without one the game would stop: a
// companion jar goes into the game only beside a Fabric API jar of the same launch, and otherwise is
// left out with one line in the launch log. Counted nowhere, as a companion switched off.
void leave_out_companion_without_fabric_api(std::vector<Candidate>& copy_list) {
    auto is_companion = [](const Candidate& c) { return c.filename.starts_with(CompanionPrefix); };
    if (std::none_of(copy_list.begin(), copy_list.end(), is_companion)) return;
    if (std::any_of(copy_list.begin(), copy_list.end(), is_fabric_api)) return;
    std::erase_if(copy_list, is_companion);
    append_launch_log("Skipping Tolvex Companion mod (no Fabric API among this launch's mods; the companion needs it)");
}

// Why the game folder could not be rebuilt: a jar there that had to be replaced or removed. A jar
// that a running game holds, a jar whose read-only mark cannot be cleared and any other failure
// each get their own words, so that only the first blames the game.
enum class Blocked { Held, ReadOnly, Other };
std::string blocked_jar_message(Blocked why, std::string_view verb, std::string_view preposition,
                                const fs::path& jar, std::string_view text) {
    const std::string head =
        fmt::format("Cannot {} {} {} the game's mods folder", verb, platform::path_to_utf8(jar), preposition);
    switch (why) {
    case Blocked::Held:
        return fmt::format("{}: {}. The game may still be running; close it and launch again.", head, text);
    case Blocked::ReadOnly:
        return fmt::format("{}: the file is marked read-only and the mark cannot be cleared ({}). Clear its "
                           "read-only attribute and launch again.",
                           head, text);
    case Blocked::Other:
        break;
    }
    return fmt::format("{}: {}.", head, text);
}

// Removes a jar of the game folder, moving it off its name first. Windows lets a reader that shares
// deletion (a virus scanner, a backup tool) keep the file open past the held-open check; deleting
// it by name then only marks it, and the name stays taken until that reader lets go, so the copy
// that follows would find it there. Renamed first, the old file waits for its reader under a
// temporary name that the game never loads (the start-up sweep takes it should it outlive this
// process), and the jar's name is free at once. Where it cannot be renamed it is removed in place.
std::error_code remove_game_jar(const fs::path& jar) {
    if (common::is_link(jar)) return common::remove_own_file(jar);
    const fs::path aside = common::temp_path_beside(jar);
    if (::rename(jar.c_str(), aside.c_str()) != 0) return common::remove_own_file(jar);
    (void)common::remove_own_file(aside);
    return {};
}

// Copies a mod into the game folder under a temporary name and renames it into place, replacing a
// jar of that name (two layers may bring the same name; the later wins), so the name is only ever
// taken by a whole copy. A failure removes the temporary file and names the jar.
Status copy_into_game_folder(const fs::path& from, const fs::path& to) {
    const auto failed = [&](std::string_view text) {
        return fail(fmt::format("Cannot copy {} into the game's mods folder as {}: {}.", platform::path_to_utf8(from),
                                platform::path_to_utf8(to.filename()), text));
    };
    const fs::path tmp = common::temp_path_beside(to);
    if (auto copied = common::copy_file_over(from, tmp); !copied) {
        (void)common::remove_own_file(tmp);
        return failed(copied.error());
    }
    std::error_code there_ec;
    if (fs::exists(fs::symlink_status(to, there_ec)))
        if (auto removed = remove_game_jar(to)) {
            (void)common::remove_own_file(tmp);
            return failed(common::os_error_text(removed));
        }
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        const std::error_code rename_ec(errno, std::generic_category());
        (void)common::remove_own_file(tmp);
        return failed(common::os_error_text(rename_ec));
    }
    return ok();
}

// The sync's last line: how many of the user's mods the game gets, and whether the launcher's
// companion mod goes with them.
std::string mods_given_line(std::uint64_t users_mods, bool companion) {
    return fmt::format("Mods given to the game: {} of the user's{}", users_mods,
                       companion ? ", and the launcher's Tolvex Companion" : "");
}

} // namespace

bool jar_matches_loader(const fs::path& jar, std::string_view loader) {
    const auto marks = library::jar_loader_marks(jar);
    if (marks.empty() || (loader != "fabric" && loader != "forge")) return true;
    return std::find(marks.begin(), marks.end(), loader) != marks.end();
}

Status sync_enabled_mods(const ModSyncRequest& request) {
    const std::string& version = request.version_id;
    const std::string& loader = request.loader;
    // Every id below becomes part of a folder path; one that cannot name a folder stops the sync
    // before anything is touched.
    if (auto st = library::check_version_id(version); !st) return st;
    std::vector<Source> sources;
    if (request.enabled_module_layer_ids && !request.enabled_module_layer_ids->empty()) {
        for (const auto& ref : *request.enabled_module_layer_ids) {
            // A reference without a module id names no module's layer: it contributes nothing, as a
            // layer folder that does not exist yet contributes nothing, and the launch goes on.
            if (ref.module_id.empty()) continue;
            if (auto st = library::check_scope_ids(version, ref.module_id, ref.layer_id); !st) return st;
            sources.push_back({library::layer_enabled_dir(version, ref.module_id, ref.layer_id), ref.layer_id});
        }
    } else {
        sources.push_back({library::mods_dir(version), std::nullopt});
    }
    const bool filter_in_force = request.enabled_mods && !request.enabled_module_layer_ids;

    const fs::path game_mods = common::minecraft_dir() / "mods";
    std::error_code ec;
    fs::create_directories(game_mods, ec);
    if (ec) return fail(common::os_error_text(ec));

    if (loader == "fabric" && request.companion_mod_enabled && library::companion_supported_for_version(version)) {
        for (const auto& source : sources) {
            fs::path disabled = source.folder.filename() == "enabled" ? source.folder.parent_path() / "disabled"
                                                                       : library::mods_disabled_dir(version);
            library::install_companion_mod(version, source.folder, disabled);
        }
    }

    std::set<std::string> enabled_ids, enabled_names;
    if (request.enabled_mods) {
        enabled_ids.insert(request.enabled_mods->project_ids.begin(), request.enabled_mods->project_ids.end());
        enabled_names.insert(request.enabled_mods->filenames.begin(), request.enabled_mods->filenames.end());
        append_launch_log(fmt::format("Syncing enabled mods for loader {} (active modules: {} project_ids, {} filenames)",
                                      loader, enabled_ids.size(), enabled_names.size()));
    } else {
        append_launch_log(fmt::format("Syncing enabled mods for loader {} (no module filter)", loader));
    }

    auto held_open = [&](const fs::path& jar) -> std::optional<std::string> {
        return request.held_open ? request.held_open(jar) : platform::held_open_error(jar);
    };
    auto read_only = [&](const fs::path& jar) -> std::optional<std::string> {
        return request.read_only ? request.read_only(jar) : platform::read_only_error(jar);
    };
    // What keeps a jar of the game folder from being replaced or removed, as the message that
    // stops the launch; nothing when it can go.
    auto blocked = [&](std::string_view verb, std::string_view preposition,
                       const fs::path& jar) -> std::optional<std::string> {
        if (auto held = held_open(jar))
            return blocked_jar_message(Blocked::Held, verb, preposition, jar, *held);
        if (auto marked = read_only(jar))
            return blocked_jar_message(Blocked::ReadOnly, verb, preposition, jar, *marked);
        return std::nullopt;
    };
    // The jars of the game folder, whoever put them there; an unlistable folder holds none.
    auto game_jars = [&] {
        std::vector<fs::path> jars;
        std::error_code list_ec;
        for (fs::directory_iterator it(game_mods, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
            std::error_code entry_ec;
            if (is_jar(it->path()) && !it->is_directory(entry_ec)) jars.push_back(it->path());
        }
        return jars;
    };
    // Every jar the clearing must remove, checked before the first one goes.
    auto check_game_jars = [&]() -> Status {
        for (const auto& jar : game_jars())
            if (auto message = blocked("remove", "from", jar))
                return fail(std::move(*message));
        return ok();
    };
    // Clearing: every jar goes, a read-only mark on it cleared first (the jars are the launcher's
    // copies, and a mark copied from another launcher's jar is no reason to keep one). One that
    // stays would go into the game although this launch left it out, so a jar that cannot be
    // removed stops the launch, with the file named.
    auto clear_game_mods = [&]() -> Status {
        for (const auto& jar : game_jars()) {
            if (auto remove_ec = remove_game_jar(jar)) {
                if (auto message = blocked("remove", "from", jar))
                    return fail(std::move(*message));
                return fail(blocked_jar_message(Blocked::Other, "remove", "from", jar,
                                                common::os_error_text(remove_ec)));
            }
        }
        return ok();
    };
    if (loader == "vanilla") {
        if (auto checked = check_game_jars(); !checked)
            return checked;
        if (auto cleared = clear_game_mods(); !cleared) return cleared;
        append_launch_log("Vanilla mode: skipping mod sync, game mods dir cleared");
        return ok();
    }

    std::uint64_t copied = 0, skipped_loader = 0, skipped_module = 0, duplicates = 0;
    std::vector<Candidate> candidates;
    for (std::size_t source_index = 0; source_index < sources.size(); ++source_index) {
        const Source& source = sources[source_index];
        const auto records = library::read_modrinth_metadata(source.folder);
        // The other folder of the source's pair: a jar without a record here may be recorded only
        // there (a toggle killed between its two writes), which still tells its project apart.
        const auto sibling_records = library::read_modrinth_metadata(
            source.folder.filename() == "enabled" ? source.folder.parent_path() / "disabled"
                                                  : library::mods_disabled_dir(version));
        std::error_code list_ec;
        fs::directory_iterator it(source.folder, list_ec);
        if (list_ec) continue;
        for (; it != fs::directory_iterator(); it.increment(list_ec)) {
            if (list_ec) break;
            const fs::path& path = it->path();
            if (!is_jar(path)) continue;
            // Only a file (or a link to one) is a mod: a FIFO or device named like a jar would hold
            // the launch on its first read, and a copy of it is no jar the game can load.
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) continue;
            if (!path.has_filename()) return fail("Invalid mod filename");
            const std::string name = name_text(path);
            const bool companion = name.starts_with(CompanionPrefix);
            if (!request.companion_mod_enabled && companion) {
                append_launch_log("Skipping Tolvex Companion mod (disabled globally in Settings)");
                continue;
            }
            // A jar past the cap of a mod the user adds by hand is no mod the game could load in
            // reasonable time (a sparse file of many GiB would be copied whole at every launch).
            std::error_code size_ec;
            if (const auto size = it->file_size(size_ec); !size_ec && size > common::ForeignJarCap) {
                append_launch_log(fmt::format("Skipping mod larger than the {} MiB a mod may have: {}",
                                              common::ForeignJarCap >> 20, name));
                continue;
            }
            // The jar's record is the one of the launch's loader when the jar is recorded for
            // several (one file that suits Fabric and Forge alike), else its first.
            const library::DownloadedMod* record = nullptr;
            // 0 for no record of its own, else its position in the folder's list plus one.
            std::size_t record_index = 0;
            for (std::size_t i = 0; i < records.size(); ++i) {
                if (records[i].filename != name) continue;
                if (!record || (records[i].loader == loader && record->loader != loader)) {
                    record = &records[i];
                    record_index = i + 1;
                }
                if (record->loader == loader) break;
            }
            if (filter_in_force) {
                bool passes = companion || (!enabled_names.empty() && enabled_names.contains(name)) ||
                              (record && enabled_ids.contains(record->project_id));
                if (!passes) {
                    append_launch_log(fmt::format("Skipping mod (module disabled): {}", name));
                    ++skipped_module;
                    continue;
                }
            }
            bool suits = record ? record->loader == loader && jar_matches_loader(path, loader)
                                : jar_matches_loader(path, loader);
            if (!suits) {
                append_launch_log(fmt::format("Skipping incompatible mod for {}: {}", loader, name));
                ++skipped_loader;
                continue;
            }
            std::optional<std::string> key;
            if (record && !record->project_id.empty()) key = record->project_id;
            if (!record) {
                for (const auto& r : sibling_records)
                    if (r.filename == name) {
                        if (!r.project_id.empty()) key = r.project_id;
                        break;
                    }
            }
            candidates.push_back({path, name, key, source.layer_id, source_index, record_index});
        }
    }

    std::vector<Candidate> copy_list;
    std::unordered_map<std::string, std::size_t> position;
    for (auto& c : candidates) {
        if (!c.project_key) {
            copy_list.push_back(std::move(c));
            continue;
        }
        auto [it, fresh] = position.try_emplace(*c.project_key, copy_list.size());
        if (fresh) {
            copy_list.push_back(std::move(c));
            continue;
        }
        ++duplicates;
        // Two jars of one project in one folder are an update that was cut short before its old
        // jar went (the download writes the new record after the old one): the later record is
        // the one the folder keeps, and a jar recorded there wins over one recorded only in the
        // other folder of its pair.
        Candidate& listed = copy_list[it->second];
        if (listed.source == c.source && c.record_index > listed.record_index) {
            append_launch_log(fmt::format("Skipping duplicate project_id {}: {}", *c.project_key, listed.filename));
            listed = std::move(c);
            continue;
        }
        auto wanted = request.dedup_resolution.find(*c.project_key);
        if (wanted != request.dedup_resolution.end() && c.layer_id && *c.layer_id == wanted->second) {
            append_launch_log(fmt::format("Duplicate project_id {} resolved to layer Some(\"{}\"): {}", *c.project_key,
                                          *c.layer_id, c.filename));
            copy_list[it->second] = std::move(c);
        } else {
            append_launch_log(fmt::format("Skipping duplicate project_id {}: {}", *c.project_key, c.filename));
        }
    }

    leave_out_companion_without_fabric_api(copy_list);

    // A jar that a running game holds open, or whose read-only mark cannot be cleared, can be
    // neither replaced nor removed on Windows. Every jar the copy must replace and every jar the
    // clearing must remove is checked before the folder is touched, so such a launch stops with the
    // file named and the game folder as it was, instead of failing part-way with the other jars
    // gone, or giving the game a mod that was switched off.
    for (const auto& c : copy_list) {
        const fs::path target = game_mods / c.path.filename();
        if (auto message = blocked("replace", "in", target))
            return fail(std::move(*message));
    }
    if (auto checked = check_game_jars(); !checked)
        return checked;
    if (auto cleared = clear_game_mods(); !cleared) return cleared;

    std::uint64_t companion_copied = 0;
    for (const auto& c : copy_list) {
        if (auto copied_one = copy_into_game_folder(c.path, game_mods / c.path.filename()); !copied_one)
            return copied_one;
        ++copied;
        if (c.filename.starts_with(CompanionPrefix)) ++companion_copied;
        append_launch_log(fmt::format("Enabled mod for {}: {}", loader, c.filename));
    }
    // The copied count holds the launcher's own companion mod beside the user's, and the counts
    // before it (the base folder's jars, the chosen ids) count other things again: one line says
    // what the game gets, in the user's terms, before the summary that ends the sync.
    append_launch_log(mods_given_line(copied - companion_copied, companion_copied > 0));
    append_launch_log(fmt::format("Mod sync complete for {}: {} copied, {} skipped (loader), {} skipped (module "
                                  "disabled), {} skipped (duplicate project_id)",
                                  loader, copied, skipped_loader, skipped_module, duplicates));
    return ok();
}

} // namespace tolvex::launch
