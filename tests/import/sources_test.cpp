// Import sources: pretend launchers in the sandbox home, the profile file of the official launcher
// and the checks of a hand-picked folder.
#include "core/import/import.hpp"
#include "import/kit.hpp"
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace tolvex::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Checks how folders of other launchers are recognised and described as import sources. Each test
// first builds the folders in the sandbox, then either lets detection search for them or names one
// folder for validation, and compares the resulting ids, labels, paths, versions and loaders. The
// reader of the official launcher's profile file is also tested alone, because its version and
// loader end up in the vanilla source. Detection reads the disk and the environment at the time of
// the call, so folders, variables and the current directory must be set before it.
class SourcesTest : public test::SandboxTest {
protected:
    fs::path home() const { return sandbox.home(); }
};

// copy_file does not create parent folders, so the comma expression in its target argument makes
// .minecraft first and then yields the path.
TEST_F(SourcesTest, NothingInstalledFindsNothing) {
    EXPECT_EQ(test::text(test::call("cmd_detect_import_sources", "{}")), "[]");
    // A game folder holding only the profile file has nothing to import.
    fs::copy_file(test::sample_data_dir() / "launchers" / "launcher_profiles.json",
                  (fs::create_directories(home() / ".minecraft"), home() / ".minecraft" / "launcher_profiles.json"));
    EXPECT_EQ(test::text(test::call("cmd_detect_import_sources", "{}")), "[]");
}

TEST_F(SourcesTest, DetectsTheThreeGroupsInOrder) {
    const fs::path mc = home() / ".minecraft";
    fs::create_directories(mc);
    fs::copy_file(test::sample_data_dir() / "launchers" / "launcher_profiles.json", mc / "launcher_profiles.json");
    write_file(mc / "options.txt", "fov:0.5\n");
    fs::create_directories(mc / "saves");
    // Without the explicit length the string would end at its first zero byte.
    write_file(mc / "servers.dat", std::string("\x0a\x00\x00\x00", 4));

    const fs::path lunar = home() / ".lunarclient" / "profiles";
    write_file(lunar / "1.20" / "options.txt", "lang:en_us\n");
    // For a Lunar profile the folder named shaders is what fills shaderpacksDir, as checked below.
    fs::create_directories(lunar / "1.20" / "shaders");
    fs::create_directories(lunar / "1.8" / "saves"); // no options.txt: not listed

    const fs::path dawn = home() / ".dawn" / "profiles";
    // The key beside the profile object is unknown to the reader and must not spoil the result.
    write_file(dawn / "pvp" / "profile.json",
               R"({"profile":{"name":"PvP","minecraftVersion":"1.8.9","loader":{"kind":"Forge"}},"other":1})");
    // The game files sit one level below the profile file, so the source's root is this inner
    // folder and not the profile folder.
    fs::create_directories(dawn / "pvp" / ".minecraft" / "mods");
    fs::create_directories(dawn / "bare" / "resourcepacks"); // no .minecraft: not listed

    auto sources = detect_import_sources();
    // The exact count proves that the 1.8 and bare folders were passed over, and it protects the
    // indexing below.
    ASSERT_EQ(sources.size(), 3u);
    // Every path is the system's own join of the root and the item (one separator throughout).
    EXPECT_EQ(json::write_compact(json::to_json(sources[0])),
              fmt::format(R"({{"id":"vanilla","launcher":"vanilla","label":"Vanilla Launcher","root":{},"hasOptions":true,"optionsPath":{},"hasSaves":true,"savesDir":{},"hasServers":true,"serversPath":{},"hasResourcepacks":false,"resourcepacksDir":null,"hasShaderpacks":false,"shaderpacksDir":null,"hasMods":false,"modsDir":null,"mcVersion":"1.12.2","modLoader":"forge"}})",
                          test::quoted(mc), test::quoted(mc / "options.txt"), test::quoted(mc / "saves"),
                          test::quoted(mc / "servers.dat")));
    // For Lunar the folder name serves three times: in the id, in the label and as the game
    // version. Nothing there tells the loader, so it stays empty.
    EXPECT_EQ(sources[1].id, "lunar-1.20");
    EXPECT_EQ(sources[1].label, "Lunar Client (1.20)");
    EXPECT_EQ(sources[1].mcVersion, "1.20");
    EXPECT_EQ(sources[1].modLoader, std::nullopt);
    EXPECT_EQ(sources[1].shaderpacksDir, platform::path_to_utf8(lunar / "1.20" / "shaders"));
    // The id uses the folder name pvp, while the label uses the name inside the profile file, PvP,
    // followed by its version.
    EXPECT_EQ(sources[2].id, "dawn-pvp");
    EXPECT_EQ(sources[2].label, "Dawn Client (PvP — 1.8.9)");
    EXPECT_EQ(sources[2].mcVersion, "1.8.9");
    // The file says Forge; the source reports it in lower case.
    EXPECT_EQ(sources[2].modLoader, "forge");
    EXPECT_EQ(sources[2].root, platform::path_to_utf8(dawn / "pvp" / ".minecraft"));
    EXPECT_TRUE(sources[2].hasMods);
}

TEST_F(SourcesTest, DawnProfileFileVariants) {
    struct Case {
        std::string name;
        std::optional<std::string> file; // none: no profile.json
        std::string label;
        std::optional<std::string> version;
        std::optional<std::string> loader;
    };
    // Two fallbacks must be kept apart. A readable profile without a name gives an empty name,
    // "Dawn Client ()", but a file that is missing, malformed or has a field of the wrong type is
    // dropped whole and the folder name pvp is used. So a null version also loses the good name
    // PvP beside it. An empty version counts as none, and an unlisted loader such as Quilt clears
    // the loader alone.
    const std::vector<Case> cases = {
        {"forge", R"({"profile":{"name":"PvP","minecraftVersion":"1.8.9","loader":{"kind":"Forge"}}})",
         "Dawn Client (PvP — 1.8.9)", "1.8.9", "forge"},
        {"quilt", R"({"profile":{"name":"PvP","minecraftVersion":"1.8.9","loader":{"kind":"Quilt"}}})",
         "Dawn Client (PvP — 1.8.9)", "1.8.9", std::nullopt},
        {"no version", R"({"profile":{"name":"PvP","minecraftVersion":"","loader":null}})", "Dawn Client (PvP)",
         std::nullopt, std::nullopt},
        {"no name", R"({"profile":{}})", "Dawn Client ()", std::nullopt, std::nullopt},
        {"no profile key", R"({"name":"PvP"})", "Dawn Client (pvp)", std::nullopt, std::nullopt},
        {"not JSON", "profile: pvp", "Dawn Client (pvp)", std::nullopt, std::nullopt},
        {"wrong type", R"({"profile":{"name":7}})", "Dawn Client (pvp)", std::nullopt, std::nullopt},
        // A text field given as null has the wrong type as much as a number.
        {"null name", R"({"profile":{"name":null,"minecraftVersion":"1.8.9"}})", "Dawn Client (pvp)", std::nullopt,
         std::nullopt},
        {"null version", R"({"profile":{"name":"PvP","minecraftVersion":null}})", "Dawn Client (pvp)", std::nullopt,
         std::nullopt},
        {"null kind", R"({"profile":{"name":"PvP","loader":{"kind":null}}})", "Dawn Client (pvp)", std::nullopt,
         std::nullopt},
        {"not UTF-8", "{\"profile\":{\"name\":\"P\xff\"}}", "Dawn Client (pvp)", std::nullopt, std::nullopt},
        {"missing", std::nullopt, "Dawn Client (pvp)", std::nullopt, std::nullopt},
    };
    const fs::path folder = home() / ".dawn" / "profiles" / "pvp";
    // Gives the profile something to import, so it is listed in every case, whatever its profile
    // file holds.
    write_file(folder / ".minecraft" / "options.txt", "x\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file; otherwise the case without a file would read the one
        // before it.
        fs::remove(folder / "profile.json");
        if (c.file) write_file(folder / "profile.json", *c.file);
        auto sources = detect_import_sources();
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].label, c.label);
        EXPECT_EQ(sources[0].mcVersion, c.version);
        EXPECT_EQ(sources[0].modLoader, c.loader);
    }
}

TEST_F(SourcesTest, LauncherProfiles) {
    struct Case {
        std::string name;
        std::string file;
        std::optional<std::string> version;
        std::optional<std::string> loader;
    };
    // Version and loader come from the version id: 1.20.1-forge-47.2.0 gives 1.20.1 and forge, and
    // fabric-loader-0.15.7-1.20.1 gives the part after the loader's own version. In the first case
    // profile a wins although b is written first. An id that yields no pair, be it a plain
    // version, a number or Fabric without a game version, does not end the search.
    const std::vector<Case> cases = {
        {"forge visited before fabric",
         R"({"profiles":{"b":{"lastVersionId":"fabric-loader-0.15.7-1.20.1"},"a":{"lastVersionId":"1.20.1-forge-47.2.0"}}})",
         "1.20.1", "forge"},
        {"fabric", R"({"profiles":{"x":{"lastVersionId":"fabric-loader-0.15.7-1.20.1"}}})", "1.20.1", "fabric"},
        {"fabric without a game version falls through",
         R"({"profiles":{"a":{"lastVersionId":"fabric-loader-0.15.7"},"b":{"lastVersionId":"1.19-forge-1"}}})", "1.19",
         "forge"},
        {"plain versions only", R"({"profiles":{"a":{"lastVersionId":"1.20.1"},"b":{"lastVersionId":7}}})",
         std::nullopt, std::nullopt},
        {"profiles not an object", R"({"profiles":[]})", std::nullopt, std::nullopt},
        {"malformed", R"({"profiles":)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home() / "lp" / "launcher_profiles.json", c.file);
        // Takes the folder and not the file, and returns version and loader as a pair, both empty
        // when nothing fits.
        auto [version, loader] = read_launcher_profiles(home() / "lp");
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(loader, c.loader);
    }
    // The real file of the official launcher: its only loader profile is Forge for 1.12.2.
    auto [version, loader] = read_launcher_profiles(test::sample_data_dir() / "launchers");
    EXPECT_EQ(version, "1.12.2");
    EXPECT_EQ(loader, "forge");
    // A missing folder is an ordinary empty answer, not an error.
    EXPECT_EQ(read_launcher_profiles(home() / "none"), (std::pair<OptString, OptString>{}));
}

TEST_F(SourcesTest, UnknownKnownFoldersLookUnderTheCurrentDirectoryOrNowhere) {
    // With no roaming folder the official launcher's folder is ".minecraft" under the current
    // directory; with no profile folder there is no Lunar group.
    sandbox.set_env("TOLVEX_IMPORT_ROAMING_DIR", "");
    sandbox.set_env("TOLVEX_IMPORT_PROFILE_DIR", "");
    // This profile would be listed if the home folder were used in place of the empty variable, so
    // the empty result below proves that it is not.
    write_file(home() / ".lunarclient" / "profiles" / "1.20" / "options.txt", "x\n");
    // The current directory belongs to the whole process. It is put back right after each
    // detection and before any assertion, because a failed ASSERT leaves the test at once and
    // later tests would run in the wrong place.
    const fs::path before = fs::current_path();
    fs::current_path(home());
    auto relative = detect_import_sources();
    fs::current_path(before);
    EXPECT_TRUE(relative.empty());
    write_file(home() / ".minecraft" / "options.txt", "x\n");
    fs::current_path(home());
    relative = detect_import_sources();
    fs::current_path(before);
    ASSERT_EQ(relative.size(), 1u);
    // The path stays relative, as it was built, and is not resolved against the current directory.
    EXPECT_EQ(relative[0].root, ".minecraft");
    EXPECT_EQ(relative[0].optionsPath, platform::path_to_utf8(fs::path(".minecraft") / "options.txt"));

    // Roots set apart from the home folder.
    sandbox.set_env("TOLVEX_IMPORT_PROFILE_DIR", platform::path_to_utf8(sandbox.root() / "profile"));
    // Lies outside the home folder, where the 1.20 profile from above still exists. Finding only
    // lunar-1.21 shows that the variable decides where to look.
    write_file(sandbox.root() / "profile" / ".lunarclient" / "profiles" / "1.21" / "options.txt", "x\n");
    auto sources = detect_import_sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].id, "lunar-1.21");
}

TEST_F(SourcesTest, ValidateAHandPickedFolder) {
    // One recognised item is enough for a folder to be accepted, here an empty mods folder.
    const fs::path only_mods = home() / "picked";
    fs::create_directories(only_mods / "mods");
    // For a hand-picked folder the id is the launcher's name alone and the label carries no
    // version, unlike the lunar-1.20 form that detection builds.
    auto lunar = test::call("cmd_validate_import_source", fmt::format(R"({{"launcher":"lunar","root":{}}})",
                                                                       test::quoted(only_mods)));
    EXPECT_EQ(test::text(lunar),
              fmt::format(R"({{"id":"lunar","launcher":"lunar","label":"Lunar Client","root":{},"hasOptions":false,"optionsPath":null,"hasSaves":false,"savesDir":null,"hasServers":false,"serversPath":null,"hasResourcepacks":false,"resourcepacksDir":null,"hasShaderpacks":false,"shaderpacksDir":null,"hasMods":true,"modsDir":{},"mcVersion":null,"modLoader":null}})",
                          test::quoted(only_mods), test::quoted(only_mods / "mods")));

    struct Case {
        std::string launcher;
        std::string label;
    };
    // All four launcher names are tried on this one folder, so the differences in label and loader
    // come from the name and not from the contents.
    fs::create_directories(home() / "other" / "saves");
    fs::copy_file(test::sample_data_dir() / "launchers" / "launcher_profiles.json",
                  home() / "other" / "launcher_profiles.json");
    // Names are matched with their letter case: Vanilla gets the general label and no loader,
    // while vanilla gets both its own label and forge. The id repeats the given text in each case.
    for (const Case& c : std::vector<Case>{{"other", "Minecraft launcher"},
                                           {"dawn", "Dawn Client"},
                                           {"vanilla", "Vanilla Launcher"},
                                           {"Vanilla", "Minecraft launcher"}}) {
        SCOPED_TRACE(c.launcher);
        auto s = validate_import_source(c.launcher, platform::path_to_utf8(home() / "other"));
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->id, c.launcher);
        EXPECT_EQ(s->label, c.label);
        EXPECT_TRUE(s->hasSaves);
        // Only the official launcher's profile file is read.
        EXPECT_EQ(s->modLoader, c.launcher == "vanilla" ? OptString("forge") : std::nullopt);
    }

    // A plain file is refused with the same words as a missing folder; an existing but empty
    // folder gets a message that lists what was looked for.
    write_file(home() / "a-file", "x");
    fs::create_directories(home() / "empty");
    struct Refusal {
        fs::path root;
        std::string error;
    };
    for (const auto& r : std::vector<Refusal>{
             {home() / "a-file", "That folder doesn't exist."},
             {home() / "missing", "That folder doesn't exist."},
             {home() / "empty", "Nothing recognizable in that folder — no options.txt, saves, servers.dat, "
                                "resourcepacks, shaderpacks, or mods."}}) {
        SCOPED_TRACE(platform::path_to_utf8(r.root));
        // Goes through the command and not the function, so the text compared is the one a caller
        // of the command receives.
        auto reply = test::call("cmd_validate_import_source",
                                fmt::format(R"({{"launcher":"vanilla","root":{}}})", test::quoted(r.root)));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), r.error);
    }
}

} // namespace
} // namespace tolvex::import
