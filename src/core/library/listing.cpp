/*
 * Builds the list of installed mods for a version, module or layer from the jars on disk, joined
 * with the metadata records of each folder. The files decide what is listed: a record only
 * describes a jar that is present, and a jar without one is described from its name. list_mods
 * first resolves the folder pair and may place the companion, then lists enabled before disabled,
 * falls back to a wider scope if nothing was found, drops duplicates and sorts. Deduplication
 * keeps the first entry of each key, so the order in which entries are added matters.
 */
#include "core/library/listing.hpp"

#include "core/common/zip.hpp"
#include "core/library/companion.hpp"
#include "core/library/mod_folders.hpp"
#include "core/library/text.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace tolvex::library {
namespace fs = std::filesystem;

// Expects a name already in lower case, as the comparisons are exact. A name that matches nothing
// here gets no project id or title.
std::optional<KnownMod> known_mod_for_file(std::string_view lower) {
    if (lower.starts_with("tolvex-companion")) return KnownMod{"tolvex-companion", "Tolvex Companion", "Tolvex Team", true};
    if (lower.starts_with("fabric-api")) return KnownMod{"P7dR8mSH", "Fabric API", "FabricMC", false};
    if (lower.starts_with("sodium") || lower.find("sodium-fabric") != std::string_view::npos)
        return KnownMod{"AANobbMI", "Sodium", "jellysquid3", false};
    return std::nullopt;
}

namespace {

// The folder as text (ill-formed bytes of the data folder's own path become U+FFFD), the separator
// and the file name, so the answer is always valid JSON text.
std::string entry_path(const fs::path& folder, const std::string& name) { return name_text(folder / platform::path_from_utf8(name)); }

InstalledMod entry_from_record(const DownloadedMod& r, bool enabled, const fs::path& folder) {
    InstalledMod m;
    m.filename = r.filename;
    m.enabled = enabled;
    m.path = entry_path(folder, r.filename);
    m.project_id = r.project_id;
    m.title = r.title;
    m.author = r.author;
    m.icon_url = r.icon_url;
    m.loader = r.loader;
    m.loaders = r.loaders;
    // The record's main loader is added if its list lacks it, then the list is sorted and made
    // unique; unique removes only neighbours, so the sort must come first. Loader "fabric" with
    // loaders {"quilt"} gives {"fabric", "quilt"}. The fixed order also matters to mod_dedup_key,
    // which joins these names into its key.
    if (std::find(m.loaders.begin(), m.loaders.end(), r.loader) == m.loaders.end()) m.loaders.push_back(r.loader);
    std::sort(m.loaders.begin(), m.loaders.end());
    m.loaders.erase(std::unique(m.loaders.begin(), m.loaders.end()), m.loaders.end());
    m.required_deps = r.required_deps;
    m.version_id = r.version_id;
    m.version_number = r.version_number;
    m.date_published = r.date_published;
    return m;
}

// An unknown jar keeps project_id, title and loader unset, so it is later deduplicated and sorted
// by its file name.
InstalledMod entry_from_jar(const std::string& name, bool enabled, const fs::path& folder) {
    InstalledMod m;
    m.filename = name;
    m.enabled = enabled;
    m.path = entry_path(folder, name);
    if (auto known = known_mod_for_file(unicode_lower(name))) {
        m.project_id = std::string(known->project_id);
        m.title = std::string(known->title);
        m.author = std::string(known->author);
        m.loader = "fabric";
        m.loaders = {"fabric"};
        if (known->is_companion) {
            m.version_id = "0.1.0";
            m.version_number = "0.1.0";
        }
    }
    return m;
}

// Returns a reference into the entry, so the entry must outlive its use.
const std::string& sort_text(const InstalledMod& m) { return m.title ? *m.title : m.filename; }

// Byte order of UTF-8 is code-point order; std::string compares unsigned chars via char_traits.
int compare_loaders(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // An entry without a loader sorts before one that has one, and two without are equal.
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    return a->compare(*b);
}

void list_pair(const ModDirPair& pair, std::vector<InstalledMod>& list) {
    auto enabled_records = read_modrinth_metadata(pair.enabled);
    auto disabled_records = read_modrinth_metadata(pair.disabled);
    list_mod_folder(pair.enabled, true, enabled_records, list);
    list_mod_folder(pair.disabled, false, disabled_records, list);
}

} // namespace

void list_mod_folder(const fs::path& folder, bool enabled, const std::vector<DownloadedMod>& records,
                     std::vector<InstalledMod>& list) {
    if (!path_exists(folder)) return;
    std::set<std::string> jars; // name order decides which of two equal unrecorded jars stays
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (!ec) {
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::string name = name_text(it->path().filename());
            if (is_jar_name(name)) jars.insert(std::move(name));
        }
    }
    // The views point into `records`, which stays unchanged during the call.
    std::set<std::string_view> recorded;
    for (const auto& r : records) {
        // A record whose jar is gone from the folder yields no entry.
        if (!jars.contains(r.filename)) continue;
        list.push_back(entry_from_record(r, enabled, folder));
        recorded.insert(r.filename);
    }
    // Unrecorded jars come after the recorded ones, so deduplication prefers an entry with
    // metadata. A recorded Fabric API with the loader fabric, for example, wins over a second,
    // unrecorded "fabric-api" jar in the same folder, as both get the key "true:P7dR8mSH:fabric".
    for (const auto& name : jars)
        if (!recorded.contains(name)) list.push_back(entry_from_jar(name, enabled, folder));
}

bool compare_mod_entries(const InstalledMod& a, const InstalledMod& b) {
    int by_text = unicode_lower(sort_text(a)).compare(unicode_lower(sort_text(b)));
    if (by_text != 0) return by_text < 0;
    return compare_loaders(a.loader, b.loader) < 0;
}

std::string mod_dedup_key(const InstalledMod& entry) {
    // The flag is part of the key, so an enabled and a disabled copy of one mod both stay in the
    // list.
    const char* flag = entry.enabled ? "true" : "false";
    if (!entry.project_id) return fmt::format("{}:file:{}", flag, unicode_lower(entry.filename));
    // A project counts once per set of loaders: "true:AANobbMI:fabric" and
    // "true:AANobbMI:fabric+quilt" are different keys.
    return fmt::format("{}:{}:{}", flag, *entry.project_id, fmt::join(entry.loaders, "+"));
}

// True when the key is new. The caller owns `seen`, so one set must serve the whole list.
bool insert_mod_dedup_key(std::unordered_set<std::string>& seen, const InstalledMod& entry) {
    return seen.insert(mod_dedup_key(entry)).second;
}

json::Ordered serialize_installed_mod(const InstalledMod& entry) { return json::to_json(entry); }

std::vector<InstalledMod> list_mods(std::string_view version_id, std::optional<std::string_view> module_id,
                                    std::optional<std::string_view> layer_id,
                                    std::optional<std::uint32_t> layer_index) {
    auto pair = resolve_mod_dirs(version_id, module_id, layer_id);
    if (!pair) return {};
    const std::string loader = read_selected_loader();
    // Done before the folders are read, so a companion placed now is already in this answer. A
    // layer index above 0 skips it; a missing index counts as the first layer.
    if ((!layer_index || *layer_index == 0) && unicode_lower(loader) == "fabric" &&
        companion_supported_for_version(version_id))
        install_companion_mod(version_id, pair->enabled, pair->disabled);

    std::vector<InstalledMod> list;
    list_pair(*pair, list);
    // An empty layer falls back to its module's folders, and an empty module to the version's own.
    // It is a single step: an empty layer whose module is empty too does not go on to the
    // version's folders.
    if (list.empty() && module_id) {
        if (!layer_id)
            list_pair({mods_dir(version_id), mods_disabled_dir(version_id)}, list);
        else
            list_pair({module_enabled_dir(version_id, *module_id), module_disabled_dir(version_id, *module_id)}, list);
    }

    std::unordered_set<std::string> seen;
    // Entries are visited in list order, so the first of equal keys stays.
    std::erase_if(list, [&](const InstalledMod& m) { return !insert_mod_dedup_key(seen, m); });

    // Same order as compare_mod_entries, with each entry lower-cased once rather than per comparison.
    std::vector<std::string> keys;
    keys.reserve(list.size());
    for (const auto& m : list) keys.push_back(unicode_lower(sort_text(m)));
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Indices are sorted rather than entries, so that keys[i] keeps belonging to list[i]. The
    // stable sort leaves entries with equal text and loader in the order they were listed.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int by_text = keys[a].compare(keys[b]);
        if (by_text != 0) return by_text < 0;
        return compare_loaders(list[a].loader, list[b].loader) < 0;
    });
    std::vector<InstalledMod> sorted;
    sorted.reserve(list.size());
    // Each index occurs once in `order`, so no entry is moved from twice.
    for (auto i : order) sorted.push_back(std::move(list[i]));
    return sorted;
}

Result<std::string> debug_list_mods(std::string_view version_id) {
    auto list = list_mods(version_id, std::nullopt, std::nullopt, std::nullopt);
    // The replace handler writes U+FFFD for ill-formed UTF-8, where the default would throw.
    return json::to_json(list).dump(2, ' ', false, json::Ordered::error_handler_t::replace);
}

// A jar that cannot be listed gives no marks, just like one without either file. A jar holding
// both gives "fabric" and then "forge", whatever the order of its entries.
std::vector<std::string> jar_loader_marks(const std::filesystem::path& jar) {
    std::vector<std::string> marks;
    auto entries = common::list_zip(jar);
    if (!entries) return marks;
    bool fabric = false, forge = false;
    for (const auto& e : *entries) {
        fabric = fabric || e.name == "fabric.mod.json";
        forge = forge || e.name == "META-INF/mods.toml";
    }
    if (fabric) marks.emplace_back("fabric");
    if (forge) marks.emplace_back("forge");
    return marks;
}

} // namespace tolvex::library
