/*
 * Finds the game folders of other launchers and reports what each holds as an ImportSource.
 * Detection tries three launchers in turn; each step works out an id, a label and, where it can, a
 * version and a loader, then leaves the file checks to scan_import_root and drops a result without
 * items. A folder named by the caller goes through the same scan, but there an empty result is an
 * error. The other launchers' JSON files are only hints: when one cannot be used, the folder is
 * still scanned. No state is kept between calls.
 */
#include "core/import/sources.hpp"

#include "core/common/files.hpp"
#include "core/common/utf8.hpp"
#include "core/library/text.hpp"
#include "platform/platform.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tolvex::import {
namespace fs = std::filesystem;

namespace {

// Through the error_code overload, a missing file or a refused lookup gives false instead of an
// exception.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

// A present item gives its path text, an absent one nothing.
OptString present(bool found, const fs::path& p) {
    // Keeps flag and path in step: the path is set exactly when the flag is true.
    if (!found) return std::nullopt;
    return path_text(p);
}

// The folder name as text when it converts exactly to UTF-8; other names are passed over.
std::optional<std::string> exact_name(const fs::path& entry) { return common::exact_name_text(entry); }

// The Dawn Client's profile file; every key but these is ignored.
struct DawnLoaderInfo {
    OptString kind;
};
constexpr auto describe(std::type_identity<DawnLoaderInfo>) {
    return json::record<DawnLoaderInfo>("DawnLoaderInfo", json::field("kind", &DawnLoaderInfo::kind));
}
// Each field may be absent on its own; add_dawn then leaves that detail out.
struct DawnProfileInner {
    OptString name;
    OptString minecraftVersion;
    std::optional<DawnLoaderInfo> loader;
};
constexpr auto describe(std::type_identity<DawnProfileInner>) {
    return json::record<DawnProfileInner>("DawnProfileInner", json::field("name", &DawnProfileInner::name),
                                          json::field("minecraftVersion", &DawnProfileInner::minecraftVersion),
                                          json::field("loader", &DawnProfileInner::loader));
}
struct DawnProfileFile {
    DawnProfileInner profile;
};
constexpr auto describe(std::type_identity<DawnProfileFile>) {
    return json::record<DawnProfileFile>("DawnProfileFile", json::field("profile", &DawnProfileFile::profile));
}

// A file that is missing, not UTF-8, not JSON or not of this shape gives nothing.
// A text field given as null has the wrong type for it, as a number would (the record reader
// takes null for "absent").
bool has_null_text(const json::Value& doc) {
    // Only the two texts and the loader's kind count. A profile of {"name": null} gives true,
    // while {"loader": null} gives false, because a null loader is not an object and passes as
    // absent.
    auto profile = doc.find("profile");
    if (profile == doc.end() || !profile->is_object()) return false;
    for (const char* key : {"name", "minecraftVersion"})
        if (auto it = profile->find(key); it != profile->end() && it->is_null()) return true;
    auto loader = profile->find("loader");
    if (loader == profile->end() || !loader->is_object()) return false;
    auto kind = loader->find("kind");
    return kind != loader->end() && kind->is_null();
}

std::optional<DawnProfileInner> read_dawn_profile(const fs::path& file) {
    // Another launcher's file: a FIFO, a device or a huge file counts as missing.
    auto text = common::read_foreign_file(file, common::ForeignJsonCap);
    if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
    auto parsed = json::read_document<DawnProfileFile>(*text);
    if (!parsed) return std::nullopt;
    // The text is parsed a second time as a plain value because the record cannot tell a null from
    // a missing key, and only the missing key is acceptable.
    if (auto doc = json::parse_keep_last(*text); !doc || has_null_text(*doc)) return std::nullopt;
    return std::move(parsed->profile);
}

// The two forms hold the game version at opposite ends. "fabric-loader-0.15.7-1.20.4" loses its
// prefix and is cut at the last dash, giving ("1.20.4", "fabric"); "1.20.1-forge-47.2.0" is cut
// before the marker, giving ("1.20.1", "forge"). A plain "1.20.4" gives nothing.
std::optional<std::pair<std::string, std::string>> version_and_loader(std::string_view v) {
    constexpr std::string_view FabricPrefix = "fabric-loader-";
    if (v.starts_with(FabricPrefix)) {
        std::string_view rest = v.substr(FabricPrefix.size());
        if (auto dash = rest.rfind('-'); dash != std::string_view::npos)
            return std::pair{std::string(rest.substr(dash + 1)), std::string("fabric")};
    }
    if (auto at = v.find("-forge-"); at != std::string_view::npos)
        return std::pair{std::string(v.substr(0, at)), std::string("forge")};
    return std::nullopt;
}

// Calls `visit` for every entry of `folder` that can be read; a folder that cannot be listed gives
// none.
template <class F>
void for_each_entry(const fs::path& folder, F visit) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Stepped by hand because a range-for would advance with operator++, which throws on an error,
    // while increment(ec) reports it.
    for (fs::directory_iterator end; it != end;) {
        visit(it->path());
        it.increment(ec);
        // An entry that cannot be read ends the listing here; what was seen stays.
        if (ec) return;
    }
}

// Adds one source at most, so a fixed id is enough. Version and loader stay absent when the
// launcher's profile list names no Fabric or Forge version.
void add_vanilla(std::vector<ImportSource>& out) {
    fs::path folder = platform::import_roaming_dir().value_or(fs::path()) / ".minecraft";
    if (!is_folder(folder)) return;
    auto [version, loader] = read_launcher_profiles(folder);
    auto source = scan_import_root("vanilla", "vanilla", "Vanilla Launcher", folder, {}, std::move(version),
                                   std::move(loader));
    if (source.has_anything()) out.push_back(std::move(source));
}

// The folder name is used three times: a profile folder "1.20" gives the id "lunar-1.20", the
// label "Lunar Client (1.20)" and the version "1.20". The loader stays absent.
void add_lunar(std::vector<ImportSource>& out) {
    auto profile = platform::import_profile_dir();
    if (!profile) return;
    for_each_entry(*profile / ".lunarclient" / "profiles", [&](const fs::path& entry) {
        if (!is_folder(entry)) return;
        auto name = exact_name(entry);
        if (!name) return;
        fs::path options = entry / "options.txt";
        // A folder without options.txt is passed over even when it holds saves.
        if (!is_file(options)) return;
        PathOverrides overrides{.options = options};
        // Set only when "shaders" exists; otherwise the scan falls back to the usual
        // "shaderpacks".
        if (is_folder(entry / "shaders")) overrides.shaderpacks = entry / "shaders";
        auto source = scan_import_root(fmt::format("lunar-{}", *name), "lunar", fmt::format("Lunar Client ({})", *name),
                                       entry, overrides, *name, std::nullopt);
        if (source.has_anything()) out.push_back(std::move(source));
    });
}

// The scanned root is the .minecraft folder inside the profile, while profile.json lies beside it.
// The id is built from the folder name, so two profiles with the same display name keep different
// ids.
void add_dawn(std::vector<ImportSource>& out) {
    fs::path profiles = platform::import_roaming_dir().value_or(fs::path()) / ".dawn" / "profiles";
    for_each_entry(profiles, [&](const fs::path& entry) {
        if (!is_folder(entry)) return;
        auto name = exact_name(entry);
        if (!name) return;
        fs::path game = entry / ".minecraft";
        if (!is_folder(game)) return;
        auto profile = read_dawn_profile(entry / "profile.json");
        std::string label;
        OptString version;
        OptString loader;
        // An unusable profile file costs only the details: the folder name goes into the label,
        // and version and loader stay absent.
        if (!profile) {
            label = fmt::format("Dawn Client ({})", *name);
        } else {
            std::string pname = profile->name.value_or("");
            // A missing and an empty version are treated alike. Name "Main" with "1.20.1" gives
            // "Dawn Client (Main — 1.20.1)"; without a version it gives "Dawn Client (Main)", and
            // the version field stays absent rather than empty.
            std::string mc = profile->minecraftVersion.value_or("");
            label = mc.empty() ? fmt::format("Dawn Client ({})", pname) : fmt::format("Dawn Client ({} — {})", pname, mc);
            if (!mc.empty()) version = mc;
            if (profile->loader && profile->loader->kind) {
                std::string kind = library::unicode_lower(*profile->loader->kind);
                // Lower-casing lets "Fabric" match. Another kind leaves the loader absent, and the
                // source is still kept.
                if (kind == "fabric" || kind == "forge") loader = kind;
            }
        }
        auto source = scan_import_root(fmt::format("dawn-{}", *name), "dawn", std::move(label), game, {},
                                       std::move(version), std::move(loader));
        if (source.has_anything()) out.push_back(std::move(source));
    });
}

} // namespace

std::string path_text(const fs::path& path) { return library::utf8_lossy(platform::path_to_utf8(path)); }

// Nothing is opened; only the kind of each path is tested, so a folder counts even when it is
// empty.
ImportSource scan_import_root(std::string id, std::string launcher, std::string label, const fs::path& root,
                              const PathOverrides& overrides, OptString mc_version, OptString mod_loader) {
    ImportSource s;
    s.id = std::move(id);
    s.launcher = std::move(launcher);
    s.label = std::move(label);
    s.root = path_text(root);
    // An override replaces the whole path and is not joined to the root.
    fs::path options = overrides.options.value_or(root / "options.txt");
    fs::path saves = overrides.saves.value_or(root / "saves");
    fs::path servers = root / "servers.dat";
    fs::path resourcepacks = root / "resourcepacks";
    fs::path shaderpacks = overrides.shaderpacks.value_or(root / "shaderpacks");
    fs::path mods = overrides.mods.value_or(root / "mods");
    s.hasOptions = is_file(options);
    s.optionsPath = present(s.hasOptions, options);
    s.hasSaves = is_folder(saves);
    s.savesDir = present(s.hasSaves, saves);
    s.hasServers = is_file(servers);
    s.serversPath = present(s.hasServers, servers);
    s.hasResourcepacks = is_folder(resourcepacks);
    s.resourcepacksDir = present(s.hasResourcepacks, resourcepacks);
    s.hasShaderpacks = is_folder(shaderpacks);
    s.shaderpacksDir = present(s.hasShaderpacks, shaderpacks);
    s.hasMods = is_folder(mods);
    s.modsDir = present(s.hasMods, mods);
    // Taken as the caller gives them; the folder is not searched for a version or a loader.
    s.mcVersion = std::move(mc_version);
    s.modLoader = std::move(mod_loader);
    return s;
}

std::pair<OptString, OptString> read_launcher_profiles(const fs::path& folder) {
    auto text = common::read_foreign_file(folder / "launcher_profiles.json", common::ForeignJsonCap);
    if (!text || !common::is_valid_utf8(*text)) return {};
    // Read as a plain value: the launcher's own keys may repeat without making the file unusable.
    auto doc = json::read_document<json::Value>(*text);
    if (!doc || !doc->is_object()) return {};
    auto profiles = doc->find("profiles");
    if (profiles == doc->end() || !profiles->is_object()) return {};
    // The members come in ascending byte order of their keys.
    for (const auto& [key, profile] : profiles->items()) {
        // A malformed profile is passed over, so that a later one can still answer.
        if (!profile.is_object()) continue;
        auto last = profile.find("lastVersionId");
        if (last == profile.end() || !last->is_string()) continue;
        // An id of neither form does not end the search: with "1.20.4" under key "a" and
        // "1.20.1-forge-47.2.0" under "b", the result is ("1.20.1", "forge").
        if (auto found = version_and_loader(last->get_ref<const std::string&>()))
            return {std::move(found->first), std::move(found->second)};
    }
    return {};
}

std::vector<ImportSource> detect_import_sources() {
    std::vector<ImportSource> out;
    add_vanilla(out);
    add_lunar(out);
    add_dawn(out);
    return out;
}

// The launcher text decides the label and whether launcher_profiles.json is read; the folder
// itself is scanned as given, without the overrides that detection may use.
Result<ImportSource> validate_import_source(std::string_view launcher, std::string_view root) {
    auto folder_or = common::path_from_text(root);
    if (!folder_or) return fail(folder_or.error());
    const fs::path folder = std::move(*folder_or);
    if (!is_folder(folder)) return fail("That folder doesn't exist.");
    // Kept for a launcher text that matches none of the three; such a folder is still scanned.
    std::string label = "Minecraft launcher";
    OptString version;
    OptString loader;
    if (launcher == "dawn") {
        label = "Dawn Client";
    } else if (launcher == "lunar") {
        label = "Lunar Client";
    } else if (launcher == "vanilla") {
        label = "Vanilla Launcher";
        std::tie(version, loader) = read_launcher_profiles(folder);
    }
    auto source = scan_import_root(std::string(launcher), std::string(launcher), std::move(label), folder, {},
                                   std::move(version), std::move(loader));
    if (!source.has_anything())
        return fail("Nothing recognizable in that folder — no options.txt, saves, servers.dat, resourcepacks, "
                    "shaderpacks, or mods.");
    return source;
}

} // namespace tolvex::import
