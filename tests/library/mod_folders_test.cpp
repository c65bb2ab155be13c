// Scope folders: id sanitising, the layout, the refusals of unsafe ids, the one-time layer
// migration and the search of a module's records.
#include "core/library/mod_folders.hpp"

#include "kit.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::library {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Checks how version, module and layer ids become a pair of enabled and disabled folders, and what
// happens to files on the way. Ids are first turned into folder names, then resolved, and
// resolving a layer can itself copy the module's older files into that layer. The migration tests
// therefore arrange the disk before they call resolve_mod_dirs, and repeat the call to see when
// copying happens again. The remaining tests cover the jar check behind that decision, the search
// for a project's record across layers, and copying a file onto itself.
TEST(SanitizePathComponent, KeepsLettersDigitsAndHyphenOneUnderscorePerCharacter) {
    struct Case {
        const char* id;
        const char* expected;
    };
    // Characters are counted, not bytes: "é/x" has three characters in four bytes and gives "__x".
    // Different ids can end up with the same name, as "a.b", "a b" and "a_b" all give "a_b". An
    // empty id stays empty here and is refused later by resolve_mod_dirs.
    const Case cases[] = {
        {"My Mods.1", "My_Mods_1"}, {"é/x", "__x"},     {"a.b", "a_b"},   {"a b", "a_b"},
        {"a_b", "a_b"},             {"ü", "_"},         {"", ""},         {"..", "__"},
        {"Zz-09", "Zz-09"},         {"🎮\\:", "___"},    {"日本", "__"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(sanitize_path_component(c.id), c.expected);
    }
}

class ModFoldersTest : public test::SandboxTest {
protected:
    fs::path app() const { return sandbox.app_dir(); }
    // Spelled out by hand instead of calling the folder functions, so a change of layout makes
    // these tests fail.
    fs::path module() const { return app() / "module_mods" / "1.21.1" / "pack"; }
};

// Module and layer ids are sanitised, so "My Pack" becomes "My_Pack" and "base.layer" becomes
// "base_layer". The version is used as it is. A layer id given without a module resolves to the
// base folders.
TEST_F(ModFoldersTest, ResolvesTheThreeScopes) {
    auto base = resolve_mod_dirs("1.21.1", std::nullopt, std::nullopt);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->enabled, app() / "mods" / "1.21.1");
    EXPECT_EQ(base->disabled, app() / "mods_disabled" / "1.21.1");

    auto layer_only = resolve_mod_dirs("1.21.1", std::nullopt, "L");
    ASSERT_TRUE(layer_only);
    EXPECT_EQ(layer_only->enabled, base->enabled);

    auto mod = resolve_mod_dirs("1.21.1", "My Pack", std::nullopt);
    ASSERT_TRUE(mod);
    EXPECT_EQ(mod->enabled, app() / "module_mods" / "1.21.1" / "My_Pack" / "enabled");
    EXPECT_EQ(mod->disabled, app() / "module_mods" / "1.21.1" / "My_Pack" / "disabled");

    auto layer = resolve_mod_dirs("1.21.1", "My Pack", "base.layer");
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->enabled, app() / "module_mods" / "1.21.1" / "My_Pack" / "layers" / "base_layer" / "enabled");
    EXPECT_EQ(layer->disabled, app() / "module_mods" / "1.21.1" / "My_Pack" / "layers" / "base_layer" / "disabled");
    EXPECT_FALSE(fs::exists(app())); // resolution creates nothing
}

// A version id is refused, not sanitised, when it could leave its folder or name a drive, and the
// message repeats it unchanged. For modules and layers only an empty id is refused. That differs
// from nullopt, which means that no such scope was asked for.
TEST_F(ModFoldersTest, RefusesUnsafeVersionIdsAndEmptyModuleOrLayerIds) {
    struct Case {
        const char* version;
        std::optional<std::string_view> module;
        std::optional<std::string_view> layer;
        const char* message;
    };
    const Case cases[] = {
        {"", std::nullopt, std::nullopt, "Invalid version id: "},
        {"..", std::nullopt, std::nullopt, "Invalid version id: .."},
        {".", "m", std::nullopt, "Invalid version id: ."},
        {"../../etc", std::nullopt, std::nullopt, "Invalid version id: ../../etc"},
        {"a\\b", std::nullopt, std::nullopt, "Invalid version id: a\\b"},
        {"C:x", std::nullopt, std::nullopt, "Invalid version id: C:x"},
        {"1.21.1", "", std::nullopt, "Invalid module id: "},
        {"1.21.1", "m", "", "Invalid layer id: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto r = resolve_mod_dirs(c.version, c.module, c.layer);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_TRUE(resolve_mod_dirs("1.21.1", std::nullopt, "")); // a layer without a module is ignored
}

// A missing folder counts as one without jars and is no error. ".jar" alone has no extension, so
// it doesn't count, just like the upper-case name.
TEST_F(ModFoldersTest, JarTestUsesTheExactLowerCaseExtension) {
    const fs::path dir = sandbox.root() / "d";
    EXPECT_FALSE(dir_has_jars(dir)); // missing
    write_file(dir / "Mod.JAR", "x");
    write_file(dir / ".jar", "x");
    write_file(dir / "notes.txt", "x");
    EXPECT_FALSE(dir_has_jars(dir));
    fs::create_directories(dir / "pack.jar"); // the kind is not checked
    EXPECT_TRUE(dir_has_jars(dir));
}

TEST_F(ModFoldersTest, LayerMigrationCopiesPreLayerFilesOnce) {
    test::write_mod_jar(module() / "enabled" / "a.jar", "a");
    ASSERT_TRUE(write_modrinth_metadata(module() / "enabled", {test::record("a.jar", "pa", "A")}));

    // The migration is a side effect of resolving a layer. It runs only while no layer of the
    // module holds a jar, and brings the metadata file along with the jars.
    auto first = resolve_mod_dirs("1.21.1", "pack", "one");
    ASSERT_TRUE(first);
    EXPECT_EQ(test::folder_names(first->enabled), (std::vector<std::string>{"a.jar", "modrinth_metadata.json"}));
    EXPECT_EQ(read_file(first->enabled / "a.jar"), read_file(module() / "enabled" / "a.jar"));
    EXPECT_FALSE(fs::exists(first->disabled)); // the pre-layer disabled folder holds no jar
    EXPECT_TRUE(fs::exists(module() / "enabled" / "a.jar")); // copied, not moved

    auto second = resolve_mod_dirs("1.21.1", "pack", "two");
    ASSERT_TRUE(second);
    EXPECT_FALSE(fs::exists(second->enabled)); // a layer now holds a jar

    // Once every layer is empty again the next opening copies again.
    fs::remove(first->enabled / "a.jar");
    ASSERT_TRUE(resolve_mod_dirs("1.21.1", "pack", "two"));
    EXPECT_TRUE(fs::exists(second->enabled / "a.jar"));
}

// "Mod.JAR" in the layer "old" doesn't count as a jar, so it can't stop the migration into "new".
// The empty list already in "new" is overwritten with the pre-layer records, otherwise d.jar would
// arrive without its record. The enabled side has no jar to copy, so its folder is not created.
TEST_F(ModFoldersTest, LayerMigrationTreatsUpperCaseJarsAsNoJarsAndReplacesStaleMetadata) {
    test::write_mod_jar(module() / "disabled" / "d.jar", "d");
    ASSERT_TRUE(write_modrinth_metadata(module() / "disabled", {test::record("d.jar", "pd", "D")}));
    write_file(module() / "layers" / "old" / "enabled" / "Mod.JAR", "x");
    write_file(module() / "layers" / "new" / "disabled" / "modrinth_metadata.json", "[]");
    auto pair = resolve_mod_dirs("1.21.1", "pack", "new");
    ASSERT_TRUE(pair);
    EXPECT_TRUE(fs::exists(pair->disabled / "d.jar"));
    EXPECT_EQ(read_modrinth_metadata(pair->disabled).size(), 1u);
    EXPECT_FALSE(fs::exists(pair->enabled));
}

TEST_F(ModFoldersTest, FindModInModulePrefersLayersInOrderThenPreLayerFolders) {
    // A record counts only beside its file, so every record here has one.
    test::write_mod_jar(module() / "enabled" / "pre.jar", "pre");
    test::write_mod_jar(module() / "layers" / "b" / "disabled" / "b.jar", "b");
    test::write_mod_jar(module() / "layers" / "c" / "enabled" / "c.jar", "c");
    ASSERT_TRUE(write_modrinth_metadata(module() / "enabled", {test::record("pre.jar", "p", "Pre")}));
    // At this point the jars in the layers have no records yet, so the search goes through to the
    // pre-layer folder.
    EXPECT_EQ(find_mod_in_module("1.21.1", "pack", "p")->record.filename, "pre.jar");
    ASSERT_TRUE(write_modrinth_metadata(module() / "layers" / "b" / "disabled", {test::record("b.jar", "p", "B")}));
    ASSERT_TRUE(write_modrinth_metadata(module() / "layers" / "c" / "enabled", {test::record("c.jar", "p", "C")}));
    auto found = find_mod_in_module("1.21.1", "pack", "p");
    ASSERT_TRUE(found);
    // Layer order outranks the state: the disabled jar of layer "b" is found before the enabled
    // jar of layer "c", and both come before pre.jar, which has the same project.
    EXPECT_EQ(found->record.filename, "b.jar");
    EXPECT_EQ(found->folder, module() / "layers" / "b" / "disabled");
    EXPECT_FALSE(find_mod_in_module("1.21.1", "pack", "nope"));
    // A refused version id gives no result, the same answer as for an unknown project.
    EXPECT_FALSE(find_mod_in_module("..", "pack", "p"));
}

// A toggle killed after writing the record into the enabled folder but before moving the file
// leaves a spare record there: the mod is where its file is, and an update must land there.
TEST_F(ModFoldersTest, ASpareRecordWithoutItsFileDecidesNoFolder) {
    const fs::path enabled = module() / "layers" / "a" / "enabled";
    const fs::path disabled = module() / "layers" / "a" / "disabled";
    // Both folders get the same record below, so only the place of m.jar can tell which one is
    // right.
    test::write_mod_jar(disabled / "m.jar", "m");
    ASSERT_TRUE(write_modrinth_metadata(disabled, {test::record("m.jar", "p", "M")}));
    ASSERT_TRUE(write_modrinth_metadata(enabled, {test::record("m.jar", "p", "M")}));
    auto found = find_mod_in_module("1.21.1", "pack", "p");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder, disabled);
}

// Copying a file onto itself must succeed and change nothing. Opening the target for writing first
// would empty the source, which is why the bytes are compared at the end.
TEST_F(ModFoldersTest, CopyFileReplacingSkipsTheSameFile) {
    const fs::path jar = sandbox.root() / "a" / "m.jar";
    test::write_mod_jar(jar, "m");
    const std::string bytes = read_file(jar);
    ASSERT_TRUE(copy_file_replacing(jar, jar));
    // The second copy uses a different path to the same file, so comparing the path texts would
    // not be enough to notice it.
    test::make_link(sandbox.root() / "a", sandbox.root() / "alias");
    ASSERT_TRUE(copy_file_replacing(jar, sandbox.root() / "alias" / "m.jar"));
    EXPECT_EQ(read_file(jar), bytes);
}

} // namespace
} // namespace tolvex::library
