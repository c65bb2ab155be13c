// The pre-launch mod sync over real folders of the mod library and jars built here.
#include "core/common/data_dir.hpp"
#include "core/launch/mod_sync.hpp"
#include "core/library/companion.hpp"
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"
#include "support/limits.hpp"
#include "support/odd_files.hpp"
#include "support/sandbox.hpp"
#include "versions/mojang_fake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace tolvex::launch {
namespace {

namespace fs = std::filesystem;

enum class Marker { None, Fabric, Forge, Both, NotZip };

class ModSyncTest : public test::SandboxTest {
protected:
    void SetUp() override { fs::create_directories(common::app_data_dir()); }

    static void jar(const fs::path& folder, const std::string& name, Marker marker = Marker::None,
                    const std::string& body = "class bytes") {
        std::vector<test::ZipItem> items = {{"com/example/Mod.class", body}};
        if (marker == Marker::Fabric || marker == Marker::Both) items.push_back({"fabric.mod.json", "{}"});
        if (marker == Marker::Forge || marker == Marker::Both) items.push_back({"META-INF/mods.toml", ""});
        test::write_file(folder / name, marker == Marker::NotZip ? body : test::make_stored_zip(items));
    }
    static void records(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& file_project,
                        const std::string& loader = "fabric") {
        std::vector<library::DownloadedMod> mods;
        for (const auto& [file, project] : file_project)
            mods.push_back({.filename = file, .project_id = project, .title = project, .loader = loader});
        ASSERT_TRUE(library::write_modrinth_metadata(folder, mods));
    }
    static fs::path game_mods() { return common::minecraft_dir() / "mods"; }
    static std::vector<std::string> game_jars() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(game_mods(), ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        std::istringstream in(test::read_file(common::launch_debug_log_path()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
    static bool logged(const std::string& line) {
        auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    const std::string version = "1.20.1";
};

TEST_F(ModSyncTest, BaseFolderWithEmptyLayerListCopiesEverythingThatSuits) {
    const fs::path base = library::mods_dir(version);
    jar(base, "a.jar", Marker::Fabric);
    jar(base, "b.jar");
    jar(base, "forge-only.jar", Marker::Forge);
    jar(base, "UPPER.JAR");
    test::write_file(base / "notes.txt", "x");
    // Left from the last launch: jars go, whatever made them; other files and an upper-case JAR stay.
    jar(game_mods(), "stale.jar");
    jar(game_mods(), "KEEP.JAR");
    test::write_file(game_mods() / "options.txt", "keep");

    ModSyncRequest req{.version_id = version, .loader = "fabric",
                       .enabled_mods = EnabledMods{{"p1", "p1", "p2"}, {"zzz.jar"}},
                       .enabled_module_layer_ids = std::vector<ModuleLayerRef>{}};
    ASSERT_TRUE(sync_enabled_mods(req));
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"KEEP.JAR", "a.jar", "b.jar", "options.txt"}));
    EXPECT_TRUE(logged("Syncing enabled mods for loader fabric (active modules: 2 project_ids, 1 filenames)"));
    EXPECT_TRUE(logged("Skipping incompatible mod for fabric: forge-only.jar"));
    EXPECT_TRUE(logged("Enabled mod for fabric: a.jar"));
    EXPECT_EQ(log_lines().back(), "Mod sync complete for fabric: 2 copied, 1 skipped (loader), 0 skipped (module "
                                  "disabled), 0 skipped (duplicate project_id)");
    EXPECT_EQ(log_lines().end()[-2], "Mods given to the game: 2 of the user's");
}

// A FIFO or a link to a device named like a jar is no mod: the sync passes over it instead of
// waiting on its first read for ever, and a link to a real jar is copied as the jar it names.
TEST_F(ModSyncTest, JarsThatAreNoFilesArePassedOver) {
    const fs::path base = library::mods_dir(version);
    jar(base, "a.jar", Marker::Fabric);
    jar(sandbox.root() / "elsewhere", "real.jar", Marker::Fabric);
    ASSERT_TRUE(test::make_fifo(base / "pipe.jar"));
    fs::create_symlink("/dev/zero", base / "zero.jar");
    fs::create_symlink(sandbox.root() / "elsewhere" / "real.jar", base / "linked.jar");
    ModSyncRequest req{.version_id = version, .loader = "fabric", .enabled_mods = std::nullopt,
                       .enabled_module_layer_ids = std::vector<ModuleLayerRef>{}, .companion_mod_enabled = false};
    ASSERT_TRUE(sync_enabled_mods(req));
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"a.jar", "linked.jar"}));
    EXPECT_FALSE(fs::is_symlink(game_mods() / "linked.jar"));
    EXPECT_EQ(test::read_file(game_mods() / "linked.jar"), test::read_file(sandbox.root() / "elsewhere" / "real.jar"));
}

TEST_F(ModSyncTest, ModuleFilterAppliesOnlyWithoutLayerList) {
    struct Case {
        const char* label;
        std::vector<std::string> ids;
        std::vector<std::string> names;
        std::vector<std::string> want;
        int disabled;
    };
    // The companion passes the filter always, and goes into the game when the Fabric API does.
    const Case cases[] = {
        {"by name or id", {"sodium", "P7dR8mSH"}, {"loose.jar"}, {"fabric-api.jar", "loose.jar", "sodium.jar", "tolvex-companion-9.jar"}, 2},
        {"no names: ids and companion only", {"sodium", "P7dR8mSH"}, {}, {"fabric-api.jar", "sodium.jar", "tolvex-companion-9.jar"}, 3},
        {"nothing enabled: the companion alone stays out", {}, {}, {}, 5},
    };
    const fs::path base = library::mods_dir(version);
    jar(base, "sodium.jar");
    jar(base, "lithium.jar");
    jar(base, "loose.jar");
    jar(base, "other.jar");
    jar(base, "fabric-api.jar");
    jar(base, "tolvex-companion-9.jar");
    records(base, {{"sodium.jar", "sodium"}, {"lithium.jar", "lithium"}, {"fabric-api.jar", "P7dR8mSH"}, {"tolvex-companion-9.jar", ""}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ModSyncRequest req{.version_id = version, .loader = "fabric", .enabled_mods = EnabledMods{c.ids, c.names}};
        ASSERT_TRUE(sync_enabled_mods(req));
        EXPECT_EQ(game_jars(), c.want);
        EXPECT_EQ(log_lines().back(), fmt::format("Mod sync complete for fabric: {} copied, 0 skipped (loader), {} "
                                                  "skipped (module disabled), 0 skipped (duplicate project_id)",
                                                  c.want.size(), c.disabled));
        // The companion goes with them, but is not counted as one of the user's mods.
        const bool companion = std::ranges::find(c.want, "tolvex-companion-9.jar") != c.want.end();
        EXPECT_EQ(log_lines().end()[-2],
                  companion ? fmt::format("Mods given to the game: {} of the user's, and the launcher's Tolvex Companion",
                                          c.want.size() - 1)
                            : fmt::format("Mods given to the game: {} of the user's", c.want.size()));
    }
    EXPECT_TRUE(logged("Skipping mod (module disabled): other.jar"));
    ModSyncRequest no_filter{.version_id = version, .loader = "fabric"};
    ASSERT_TRUE(sync_enabled_mods(no_filter));
    EXPECT_TRUE(logged("Syncing enabled mods for loader fabric (no module filter)"));
    EXPECT_EQ(game_jars().size(), 6u);
}

TEST_F(ModSyncTest, LoaderCheckUsesRecordsAndJarMarkers) {
    const fs::path base = library::mods_dir(version);
    jar(base, "fabric-only.jar", Marker::Fabric);
    jar(base, "forge-only.jar", Marker::Forge);
    jar(base, "both.jar", Marker::Both);
    jar(base, "neither.jar");
    jar(base, "not-a-zip.jar", Marker::NotZip);
    jar(base, "recorded-forge.jar", Marker::Both);
    jar(base, "recorded-quilt.jar");
    records(base, {{"recorded-forge.jar", "rf"}}, "forge");
    std::vector<library::DownloadedMod> mods = library::read_modrinth_metadata(base);
    mods.push_back({.filename = "recorded-quilt.jar", .project_id = "rq", .title = "rq", .loader = "quilt"});
    ASSERT_TRUE(library::write_modrinth_metadata(base, mods));

    struct Case {
        const char* loader;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"fabric", {"both.jar", "fabric-only.jar", "neither.jar", "not-a-zip.jar"}},
        {"forge", {"both.jar", "forge-only.jar", "neither.jar", "not-a-zip.jar", "recorded-forge.jar"}},
        {"quilt", {"both.jar", "fabric-only.jar", "forge-only.jar", "neither.jar", "not-a-zip.jar", "recorded-quilt.jar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loader);
        ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = c.loader}));
        EXPECT_EQ(game_jars(), c.want);
    }
    EXPECT_TRUE(jar_matches_loader(base / "missing.jar", "forge"));
}

// One jar that suits both loaders, recorded once per loader: each launch reads the record of its
// own loader, whichever stands first, so the jar reaches both games.
TEST_F(ModSyncTest, AJarRecordedForBothLoadersReachesEachLoadersGame) {
    const fs::path base = library::mods_dir(version);
    jar(base, "both.jar", Marker::Both);
    for (const char* first : {"forge", "fabric"}) {
        SCOPED_TRACE(std::string("first record: ") + first);
        const std::string second = std::string(first) == "forge" ? "fabric" : "forge";
        ASSERT_TRUE(library::write_modrinth_metadata(
            base, {{.filename = "both.jar", .project_id = "p", .title = "P", .loader = first},
                   {.filename = "both.jar", .project_id = "p", .title = "P", .loader = second}}));
        for (const char* loader : {"fabric", "forge"}) {
            SCOPED_TRACE(loader);
            ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = loader}));
            EXPECT_EQ(game_jars(), std::vector<std::string>{"both.jar"});
        }
    }
}

TEST_F(ModSyncTest, VanillaClearsTheGameFolderAndCopiesNothing) {
    jar(library::mods_dir(version), "a.jar");
    jar(game_mods(), "old.jar");
    jar(game_mods(), "OLD.JAR");
    ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = "vanilla"}));
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"OLD.JAR"}));
    EXPECT_EQ(log_lines().back(), "Vanilla mode: skipping mod sync, game mods dir cleared");
}

TEST_F(ModSyncTest, DuplicateProjectsAcrossLayers) {
    const fs::path first = library::layer_enabled_dir(version, "pack", "base");
    const fs::path second = library::layer_enabled_dir(version, "pack", "extra");
    jar(first, "sodium-1.jar", Marker::None, "first");
    jar(second, "sodium-2.jar", Marker::None, "second");
    jar(first, "same-name.jar", Marker::None, "from first");
    jar(second, "same-name.jar", Marker::None, "from second");
    records(first, {{"sodium-1.jar", "sodium"}});
    records(second, {{"sodium-2.jar", "sodium"}});
    const std::vector<ModuleLayerRef> layers = {{"pack", "base"}, {"pack", "extra"}, {"pack", "not-made-yet"}};

    struct Case {
        const char* label;
        std::map<std::string, std::string> resolution;
        const char* winner;
        std::string line;
    };
    const Case cases[] = {
        {"first listed wins", {}, "sodium-1.jar", "Skipping duplicate project_id sodium: sodium-2.jar"},
        {"resolution for another layer", {{"sodium", "elsewhere"}}, "sodium-1.jar",
         "Skipping duplicate project_id sodium: sodium-2.jar"},
        {"resolution names the second", {{"sodium", "extra"}}, "sodium-2.jar",
         "Duplicate project_id sodium resolved to layer Some(\"extra\"): sodium-2.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(common::launch_debug_log_path());
        ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = "fabric",
                                       .enabled_mods = EnabledMods{},
                                       .enabled_module_layer_ids = layers,
                                       .dedup_resolution = c.resolution}));
        EXPECT_EQ(game_jars(), (std::vector<std::string>{"same-name.jar", c.winner}));
        // Without a project key both same-named jars are copied, the later one replacing the earlier.
        EXPECT_NE(test::read_file(game_mods() / "same-name.jar").find("from second"), std::string::npos);
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(log_lines().back(), "Mod sync complete for fabric: 3 copied, 0 skipped (loader), 0 skipped (module "
                                "disabled), 1 skipped (duplicate project_id)");
    }
}

TEST_F(ModSyncTest, CompanionSwitchAndPlacement) {
    const fs::path base = library::mods_dir(version);
    jar(base, "tolvex-companion-0.1.0.jar", Marker::Fabric);
    jar(base, "mod.jar");
    ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = "fabric", .companion_mod_enabled = false}));
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"mod.jar"}));
    EXPECT_TRUE(logged("Skipping Tolvex Companion mod (disabled globally in Settings)"));
    EXPECT_EQ(log_lines().back(), "Mod sync complete for fabric: 1 copied, 0 skipped (loader), 0 skipped (module "
                                  "disabled), 0 skipped (duplicate project_id)");

    ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = "forge"}));
    EXPECT_TRUE(logged("Skipping incompatible mod for forge: tolvex-companion-0.1.0.jar"));

    // A version the companion supports gets it placed into the active layer folder first.
    const std::string supported = "1.21.1";
    ASSERT_TRUE(library::companion_supported_for_version(supported));
    const fs::path layer = library::layer_enabled_dir(supported, "m", "l");
    ASSERT_TRUE(sync_enabled_mods({.version_id = supported, .loader = "fabric", .enabled_mods = EnabledMods{},
                                   .enabled_module_layer_ids = std::vector<ModuleLayerRef>{{"m", "l"}}}));
    EXPECT_TRUE(fs::exists(layer / std::string(library::CompanionFileName)));
}

TEST_F(ModSyncTest, TheCompanionGoesIntoTheGameOnlyBesideTheFabricApi) {
    const std::string supported = "1.21.1";
    const std::string skipped = "Skipping Tolvex Companion mod (no Fabric API among this launch's mods; the companion needs it)";
    const std::string companion(library::CompanionFileName);
    const fs::path first = library::layer_enabled_dir(supported, "m", "first");
    const fs::path second = library::layer_enabled_dir(supported, "m", "second");
    jar(first, "sodium.jar", Marker::Fabric);
    auto descriptor = [](const std::string& id) {
        return test::make_stored_zip({{"fabric.mod.json", R"({"schemaVersion": 1, "id": ")" + id + R"("})"}});
    };
    struct Case {
        const char* label;
        std::vector<ModuleLayerRef> layers;
        std::function<void()> arrange;
        bool placed;
    };
    const Case cases[] = {
        {"no Fabric API in the launch", {{"m", "first"}}, [] {}, false},
        // A descriptor with another mod id is not the Fabric API, whatever the file is called.
        {"a jar named like the Fabric API", {{"m", "first"}},
         [&] { test::write_file(first / "fabric-api-0.1.jar", descriptor("fabric-api-base")); }, false},
        // The Fabric API in the base folder does not count when a layer is launched.
        {"the Fabric API outside the launched layers", {{"m", "first"}},
         [&] { test::write_file(library::mods_dir(supported) / "fabric-api.jar", descriptor("fabric-api")); }, false},
        // A jar the user brought in: no record, but its descriptor names the Fabric API.
        {"the Fabric API by its descriptor, in another layer", {{"m", "first"}, {"m", "second"}},
         [&] { test::write_file(second / "renamed.jar", descriptor("fabric-api")); }, true},
        // A catalogue download: its record names the project.
        {"the Fabric API by its record", {{"m", "first"}},
         [&] {
             fs::remove(second / "renamed.jar");
             jar(first, "fapi.jar", Marker::Fabric);
             records(first, {{"fapi.jar", "P7dR8mSH"}});
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange();
        fs::remove(common::launch_debug_log_path());
        ASSERT_TRUE(sync_enabled_mods({.version_id = supported, .loader = "fabric", .enabled_mods = EnabledMods{},
                                       .enabled_module_layer_ids = c.layers}));
        auto jars = game_jars();
        EXPECT_EQ(std::find(jars.begin(), jars.end(), companion) != jars.end(), c.placed);
        EXPECT_EQ(logged(skipped), !c.placed);
        EXPECT_TRUE(fs::exists(first / companion)) << "the companion stays in its layer folder";
        EXPECT_NE(std::find(jars.begin(), jars.end(), "sodium.jar"), jars.end());
        // A companion left out is counted nowhere, as one switched off.
        if (!c.placed) {
            EXPECT_EQ(log_lines().back(), fmt::format("Mod sync complete for fabric: {} copied, 0 skipped (loader), 0 "
                                                      "skipped (module disabled), 0 skipped (duplicate project_id)",
                                                      jars.size()));
        }
    }
}

TEST_F(ModSyncTest, FailuresStopTheSyncWithAMessage) {
    // The game's mods folder cannot be made: a file stands in its place.
    test::write_file(game_mods(), "a file");
    auto st = sync_enabled_mods({.version_id = version, .loader = "fabric"});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
    fs::remove(game_mods());

    for (const auto& refs : {std::vector<ModuleLayerRef>{{"m", ""}}}) {
        auto refused = sync_enabled_mods({.version_id = version, .loader = "fabric", .enabled_module_layer_ids = refs});
        ASSERT_FALSE(refused);
        EXPECT_FALSE(fs::exists(game_mods()));
    }
    // A reference without a module id contributes nothing; the other layers are still copied.
    jar(library::layer_enabled_dir(version, "m", "l"), "layer.jar");
    ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = "fabric", .enabled_mods = EnabledMods{},
                                   .enabled_module_layer_ids = std::vector<ModuleLayerRef>{{"", "l"}, {"m", "l"}}}));
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"layer.jar"}));
    auto bad_version = sync_enabled_mods({.version_id = "..", .loader = "fabric"});
    ASSERT_FALSE(bad_version);
    EXPECT_EQ(bad_version.error(), "Invalid version id: ..");
}

// A jar the sync must take out of the game folder and cannot (Windows: a running game holds it
// open, or it carries a read-only mark this process may not clear) stops the launch as one it must
// replace does: before any jar is removed or copied, with the file named, and only a held jar is
// put down to a running game. Linux has neither, so the checks are replaced here.
TEST_F(ModSyncTest, AHeldOrReadOnlyJarThatMustBeReplacedOrRemovedStopsTheSyncBeforeAnythingChanges) {
    const fs::path base = library::mods_dir(version);
    jar(base, "kept.jar", Marker::None, "new kept");
    struct Case {
        const char* label;
        const char* loader;
        const char* blocked;
        const char* verb;
    };
    const Case cases[] = {
        {"a jar to replace", "fabric", "kept.jar", "Cannot replace"},
        {"a jar of a mod switched off", "fabric", "switched-off.jar", "Cannot remove"},
        {"vanilla removes every jar", "vanilla", "kept.jar", "Cannot remove"},
    };
    const std::string running = "The game may still be running";
    for (const bool held_open : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.label, held_open ? "held open" : "read-only"));
            jar(game_mods(), "kept.jar", Marker::None, "old kept");
            jar(game_mods(), "switched-off.jar");
            const fs::path blocked = game_mods() / c.blocked;
            ModSyncRequest request{.version_id = version, .loader = c.loader, .companion_mod_enabled = false};
            auto check = [&](const char* text) {
                return [&blocked, text](const fs::path& p) -> std::optional<std::string> {
                    if (p == blocked)
                        return text;
                    return std::nullopt;
                };
            };
            if (held_open)
                request.held_open = check("The process cannot access the file because it is being used by "
                                          "another process. (os error 32)");
            else
                request.read_only = check("Access is denied. (os error 5)");
            auto synced = sync_enabled_mods(request);
            ASSERT_FALSE(synced);
            EXPECT_TRUE(synced.error().starts_with(fmt::format("{} {}", c.verb, blocked.string())))
                << synced.error();
            EXPECT_EQ(synced.error().find(running) != std::string::npos, held_open) << synced.error();
            EXPECT_EQ(synced.error().find("marked read-only") != std::string::npos, !held_open)
                << synced.error();
            EXPECT_EQ(game_jars(), (std::vector<std::string>{"kept.jar", "switched-off.jar"}));
            EXPECT_NE(test::read_file(game_mods() / "kept.jar").find("old kept"), std::string::npos);
        }
    }
    // Let go, the same launch gives the game only the enabled mod.
    ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = "fabric", .companion_mod_enabled = false}));
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"kept.jar"}));
}

// A jar that is read-only where the user keeps it (imported so from another launcher) reaches the
// game as the launcher's own copy: writable by its owner, so that later launches can replace it.
TEST_F(ModSyncTest, AReadOnlyJarIsCopiedInTheLaunchersOwnMode) {
    const fs::path base = library::mods_dir(version);
    jar(base, "read-only.jar");
    fs::permissions(base / "read-only.jar",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ModSyncRequest request{.version_id = version, .loader = "fabric", .companion_mod_enabled = false};
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        ASSERT_TRUE(sync_enabled_mods(request));
        EXPECT_EQ(game_jars(), (std::vector<std::string>{"read-only.jar"}));
        const auto mode = fs::status(game_mods() / "read-only.jar").permissions();
        EXPECT_NE(mode & fs::perms::owner_write, fs::perms::none);
#ifndef _WIN32
        EXPECT_EQ(mode & (fs::perms::others_write | fs::perms::owner_exec), fs::perms::none);
#endif
    }
}

#ifndef _WIN32
// A jar past the cap of a mod the user adds (a sparse file of 6 GiB costs no disk) is left out with
// a line in the log, never copied; the launch goes on with the other mods. The size limit would make
// any copy of it fail.
TEST_F(ModSyncTest, AJarPastTheCapOfAModIsLeftOutUncopied) {
    const fs::path base = library::mods_dir(version);
    jar(base, "small.jar");
    ASSERT_TRUE(test::make_sparse_file(base / "huge.jar", 6ull << 30));
    {
        test::FileSizeLimit limit(64u << 20);
        auto synced = sync_enabled_mods({.version_id = version, .loader = "fabric", .companion_mod_enabled = false});
        ASSERT_TRUE(synced) << synced.error();
    }
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"small.jar"}));
    EXPECT_TRUE(logged("Skipping mod larger than the 1024 MiB a mod may have: huge.jar"));
    EXPECT_EQ(log_lines().back(), "Mod sync complete for fabric: 1 copied, 0 skipped (loader), 0 skipped (module "
                                  "disabled), 0 skipped (duplicate project_id)");
}

// A jar whose descriptor inflates far past what a descriptor holds is no Fabric API: the launch
// reads no more of it than the cap and goes on, without the companion.
TEST_F(ModSyncTest, ADescriptorThatInflatesPastItsCapIsReadNoFurther) {
    const std::string supported = "1.21.1";
    const fs::path layer = library::layer_enabled_dir(supported, "m", "l");
    test::write_file(layer / "bomb.jar", test::zip_inflating_to("fabric.mod.json", 64u << 20));
    std::optional<test::AddressSpaceLimit> limit(std::in_place, 48u << 20);
    auto synced = sync_enabled_mods({.version_id = supported, .loader = "fabric", .enabled_mods = EnabledMods{},
                                     .enabled_module_layer_ids = std::vector<ModuleLayerRef>{{"m", "l"}}});
    limit.reset();
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"bomb.jar"}));
    EXPECT_TRUE(logged("Skipping Tolvex Companion mod (no Fabric API among this launch's mods; the companion needs it)"));
}

#endif // _WIN32: the resource limits are Linux's alone.

// An update cut short leaves the old and the new jar of one project in its folder, both recorded,
// the new record last: the game gets the jar of the later record, whatever the listing order.
TEST_F(ModSyncTest, TwoRecordedJarsOfOneProjectInOneFolderGiveTheGameTheLaterRecord) {
    const fs::path base = library::mods_dir(version);
    jar(base, "mod-1.jar", Marker::None, "one");
    jar(base, "mod-2.jar", Marker::None, "two");
    for (const auto& [first, last] : {std::pair{"mod-1.jar", "mod-2.jar"}, std::pair{"mod-2.jar", "mod-1.jar"}}) {
        SCOPED_TRACE(last);
        records(base, {{first, "mod"}, {last, "mod"}});
        fs::remove(common::launch_debug_log_path());
        ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = "fabric", .companion_mod_enabled = false}));
        EXPECT_EQ(game_jars(), (std::vector<std::string>{last}));
        EXPECT_TRUE(logged(fmt::format("Skipping duplicate project_id mod: {}", first)));
    }
    // The old jar's record only in the disabled folder (a toggle killed between its writes): it is
    // still the project's, and the jar recorded beside its file wins.
    records(base, {{"mod-2.jar", "mod"}});
    records(library::mods_disabled_dir(version), {{"mod-1.jar", "mod"}});
    ASSERT_TRUE(sync_enabled_mods({.version_id = version, .loader = "fabric", .companion_mod_enabled = false}));
    EXPECT_EQ(game_jars(), (std::vector<std::string>{"mod-2.jar"}));
}

} // namespace
} // namespace tolvex::launch
