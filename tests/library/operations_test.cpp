// Toggle, delete and local import; copy, clone and inherited-layer sync; dependency warnings;
// the refusals of unsafe names and the copies of a file onto itself.
#include "core/library/operations.hpp"

#include "core/library/mod_folders.hpp"
#include "kit.hpp"
#include "support/limits.hpp"
#include "support/odd_files.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace tolvex::library {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr std::string_view V = "1.20.1";

// Fixture for tests that work on real files in the sandbox. put keeps a jar and its record in
// step; a test that needs them out of step, such as a record without its file, calls
// write_mod_jar, write_file or write_modrinth_metadata directly instead.
class OperationsTest : public test::SandboxTest {
protected:
    fs::path base() const { return mods_dir(V); }
    fs::path base_off() const { return mods_disabled_dir(V); }
    // Keeps the stored order and any duplicates, so comparing with a Names list also checks where
    // a record was added and that it is there once. It reads the records alone and says nothing
    // about whether the jars exist, which is why tests check files separately.
    static std::vector<std::string> record_names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& r : read_modrinth_metadata(folder)) out.push_back(r.filename);
        return out;
    }
    // A jar and its record in a folder.
    static void put(const fs::path& folder, const std::string& name, const std::string& project,
                    std::vector<std::string> deps = {}, std::size_t padding = 0) {
        // The padding changes the size of the jar without changing its name or record; the sync
        // tests use it because sync compares sizes.
        test::write_mod_jar(folder / name, project, test::Marker::Fabric, padding);
        // Read, append and write back, so several put calls on one folder add up. A folder without
        // a metadata file reads as an empty list. Nothing is replaced: calling put twice with the
        // same folder and name would leave two records.
        auto records = read_modrinth_metadata(folder);
        records.push_back(test::record(name, project, "Title " + project, std::move(deps)));
        // A failed ASSERT returns from put only, not from the calling test, so the test is marked
        // as failed but runs on.
        ASSERT_TRUE(write_modrinth_metadata(folder, records));
    }
};

using Names = std::vector<std::string>;

// ---- toggle ------------------------------------------------------------------------------------

TEST_F(OperationsTest, DisablingMovesTheJarAndItsRecordToTheEndOfTheDisabledList) {
    put(base(), "a.jar", "pa");
    // A record already in the disabled list makes the position visible: a.jar must come after
    // z.jar, not before it.
    put(base_off(), "z.jar", "pz");
    // Read before the toggle, because afterwards the enabled path no longer exists to compare
    // with.
    const std::string bytes = read_file(base() / "a.jar");
    // The flag is the wanted state, so false disables. Absent module and layer ids select the base
    // folders.
    ASSERT_TRUE(toggle_mod(V, "a.jar", false, std::nullopt, std::nullopt));
    EXPECT_FALSE(fs::exists(base() / "a.jar"));
    EXPECT_EQ(read_file(base_off() / "a.jar"), bytes);
    EXPECT_EQ(record_names(base()), Names{});
    EXPECT_EQ(record_names(base_off()), (Names{"z.jar", "a.jar"}));
}

TEST_F(OperationsTest, ToggleInTheBaseScope) {
    // Already enabled: only a leftover record moves from the disabled list.
    test::write_mod_jar(base() / "a.jar", "a");
    // The jar is in the enabled folder but its record is in the disabled one. Enabling has no file
    // to move, yet must still bring the record across and succeed.
    ASSERT_TRUE(write_modrinth_metadata(base_off(), {test::record("a.jar", "pa", "A")}));
    ASSERT_TRUE(toggle_mod(V, "a.jar", true, std::nullopt, std::nullopt));
    EXPECT_EQ(record_names(base()), Names{"a.jar"});
    EXPECT_EQ(record_names(base_off()), Names{});

    // Both present: the target is replaced by the source.
    write_file(base_off() / "a.jar", "disabled copy");
    // The wanted state alone does not end the toggle early: a.jar is already enabled, but the copy
    // in the disabled folder still wins and overwrites it.
    ASSERT_TRUE(toggle_mod(V, "a.jar", true, std::nullopt, std::nullopt));
    EXPECT_EQ(read_file(base() / "a.jar"), "disabled copy");
    EXPECT_FALSE(fs::exists(base_off() / "a.jar"));

    // Neither present: the message, after both folders exist.
    fs::remove_all(sandbox.app_dir());
    auto s = toggle_mod(V, "ghost.jar", true, std::nullopt, std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Mod ghost.jar not found for toggle");
    EXPECT_TRUE(fs::is_directory(base()));
    EXPECT_TRUE(fs::is_directory(base_off()));
}

TEST_F(OperationsTest, ToggleInAnEmptyModuleCopiesFromTheParentScope) {
    put(base(), "a.jar", "pa");
    // The module has no a.jar in either state, so the enabled file of the base folders serves as
    // the source. It is copied, not moved, because the base folders are a separate scope that must
    // not lose its mod when one module disables it.
    ASSERT_TRUE(toggle_mod(V, "a.jar", false, "pack", std::nullopt));
    EXPECT_TRUE(fs::exists(module_disabled_dir(V, "pack") / "a.jar"));
    EXPECT_EQ(record_names(module_disabled_dir(V, "pack")), Names{"a.jar"});
    EXPECT_TRUE(fs::exists(base() / "a.jar")); // the parent keeps file and record
    EXPECT_EQ(record_names(base()), Names{"a.jar"});
    EXPECT_FALSE(fs::exists(module_enabled_dir(V, "pack") / "a.jar"));

    // A layer's parent is the module's pre-layer folder pair.
    put(module_disabled_dir(V, "pack"), "b.jar", "pb");
    test::write_mod_jar(layer_enabled_dir(V, "pack", "other") / "keep.jar", "k"); // no migration
    // Layer L has no b.jar, so the toggle goes one step up, to the module's own folders and not to
    // the base ones, and finds the disabled file there. Enabling puts the copy and its record in
    // the enabled folder of the layer.
    ASSERT_TRUE(toggle_mod(V, "b.jar", true, "pack", "L"));
    EXPECT_TRUE(fs::exists(layer_enabled_dir(V, "pack", "L") / "b.jar"));
    EXPECT_EQ(record_names(layer_enabled_dir(V, "pack", "L")), Names{"b.jar"});

    // The module's enabled copy is replaced by the parent's disabled file and record.
    write_file(module_enabled_dir(V, "pack") / "c.jar", "module copy");
    ASSERT_TRUE(write_modrinth_metadata(module_enabled_dir(V, "pack"), {test::record("c.jar", "old", "Old")}));
    put(base_off(), "c.jar", "pc");
    auto toggled = toggle_mod(V, "c.jar", true, "pack", std::nullopt);
    ASSERT_TRUE(toggled) << toggled.error();
    // The comparison also shows that the parent still has its file after the toggle.
    EXPECT_EQ(read_file(module_enabled_dir(V, "pack") / "c.jar"), read_file(base_off() / "c.jar"));
    // One record, not two: the parent's record takes the place of the old one with the same
    // filename. The project id then tells which of the two survived.
    ASSERT_EQ(read_modrinth_metadata(module_enabled_dir(V, "pack")).size(), 1u);
    EXPECT_EQ(read_modrinth_metadata(module_enabled_dir(V, "pack"))[0].project_id, "pc");
}

// A process killed between the two writes of a toggle leaves the record in both folders while the
// file sits in one; the next write of the folder without the file forgets its copy of the record.
TEST_F(OperationsTest, ARecordWhoseFileLeftTheFolderIsDroppedAtTheNextWrite) {
    put(base(), "a.jar", "pa");
    put(base(), "b.jar", "pb");
    // The state a process killed between the two writes of the old order left: the file and a
    // record in the disabled folder, the record still in the enabled one.
    fs::create_directories(base_off());
    fs::rename(base() / "a.jar", base_off() / "a.jar");
    ASSERT_TRUE(write_modrinth_metadata(base_off(), {test::record("a.jar", "pa", "A")}));
    // Checks the setup: a.jar must still be recorded in the enabled list although its file has
    // left, or the test would pass without proving anything.
    ASSERT_EQ(record_names(base()), (Names{"a.jar", "b.jar"}));

    // Toggles the other mod. Rewriting the enabled list for b.jar is what drops the a.jar record,
    // as that folder no longer has the file; the disabled list keeps its a.jar record because the
    // file is there.
    ASSERT_TRUE(toggle_mod(V, "b.jar", false, std::nullopt, std::nullopt));
    EXPECT_EQ(record_names(base()), Names{});
    EXPECT_EQ(record_names(base_off()), (Names{"a.jar", "b.jar"}));
}

// Toggles of different mods of one folder pair at the same time: each moves its record between
// the same two files, and none may be lost or doubled.
TEST_F(OperationsTest, ConcurrentTogglesKeepEveryRecordOnce) {
    constexpr int N = 8;
    // The records are added one after another before any thread starts, since put itself reads and
    // rewrites the list without a lock.
    for (int i = 0; i < N; ++i) put(base(), fmt::format("m{}.jar", i), fmt::format("p{}", i));
    {
        // The inner block matters: the jthread destructors join at its end, so the lists are read
        // only after the last toggle is done.
        std::vector<std::jthread> threads;
        for (int i = 0; i < N; ++i)
            threads.emplace_back([&, i] {
                // The index is captured by value because the loop variable changes while the
                // threads run. Each thread owns one mod, so the threads compete for the two
                // metadata files but never for a jar.
                const std::string name = fmt::format("m{}.jar", i);
                // Each round disables and then enables, so every thread ends with its mod enabled.
                // With 8 threads and 15 rounds that makes 240 toggles on the same two files.
                for (int round = 0; round < 15; ++round) {
                    EXPECT_TRUE(toggle_mod(V, name, false, std::nullopt, std::nullopt));
                    EXPECT_TRUE(toggle_mod(V, name, true, std::nullopt, std::nullopt));
                }
            });
    }
    auto names = record_names(base());
    // The order of the records depends on which thread finished last, so only the set of names and
    // their count can be checked.
    std::sort(names.begin(), names.end());
    Names expected;
    // Built in number order, which equals the sorted order only while the index has one digit:
    // with more than ten mods, m10.jar would sort before m2.jar and this list would need sorting
    // too.
    for (int i = 0; i < N; ++i) expected.push_back(fmt::format("m{}.jar", i));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(record_names(base_off()), Names{});
}

// ---- delete --------------------------------------------------------------------------------------

TEST_F(OperationsTest, DeleteRemovesOneCopyAtATimeAndDropsStaleRecords) {
    put(base(), "a.jar", "pa");
    put(base_off(), "a.jar", "pa");
    // With the same name in both states, one call removes the enabled copy and leaves the disabled
    // file alone; the second call then finds only the disabled one.
    ASSERT_TRUE(delete_mod(V, "a.jar", std::nullopt, std::nullopt));
    EXPECT_FALSE(fs::exists(base() / "a.jar"));
    EXPECT_TRUE(fs::exists(base_off() / "a.jar"));
    EXPECT_EQ(record_names(base()), Names{});
    ASSERT_TRUE(delete_mod(V, "a.jar", std::nullopt, std::nullopt));
    EXPECT_FALSE(fs::exists(base_off() / "a.jar"));
    EXPECT_EQ(record_names(base_off()), Names{});

    test::write_mod_jar(base() / "b.jar", "b");
    // gone.jar is recorded in both folders but has no file in either. Deleting it succeeds, and
    // unlike the one-copy rule for files, its record leaves both lists in a single call. The
    // record of b.jar must survive that rewrite.
    ASSERT_TRUE(write_modrinth_metadata(base(), {test::record("gone.jar", "p", "G"), test::record("b.jar", "pb", "B")}));
    ASSERT_TRUE(write_modrinth_metadata(base_off(), {test::record("gone.jar", "p", "G")}));
    ASSERT_TRUE(delete_mod(V, "gone.jar", std::nullopt, std::nullopt));
    EXPECT_EQ(record_names(base()), Names{"b.jar"});
    EXPECT_EQ(record_names(base_off()), Names{});
}

// ---- local import ------------------------------------------------------------------------------

TEST_F(OperationsTest, LocalImport) {
    const fs::path downloads = sandbox.root() / "Downloads";
    test::write_mod_jar(downloads / "cool.jar", "cool");
    test::write_mod_jar(downloads / "Mod.JAR", "m");
    // The expected value is a whole Result, so one comparison covers both the returned name and
    // the exact error text.
    struct Case {
        std::string src;
        Result<std::string> expected;
    };
    // The refusals show the order of the checks: the missing notes.txt is reported as not found
    // although its extension is wrong too, so existence comes first. The Downloads folder does
    // exist, so it gets as far as the extension and is refused there.
    const Case cases[] = {
        {(downloads / "cool.jar").string(), std::string("cool.jar")},
        // The interface offers ".jar" in any case; the copy takes the lower-case form the launch copies.
        {(downloads / "Mod.JAR").string(), std::string("Mod.jar")},
        {(downloads / "notes.txt").string(), fail("File not found")},
        {(downloads / "missing.jar").string(), fail("File not found")},
        {downloads.string() + "/", fail("Only .jar files are supported")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(add_local_mod(V, c.src, "pack", std::nullopt), c.expected);
    }
    EXPECT_EQ(read_file(module_enabled_dir(V, "pack") / "cool.jar"), read_file(downloads / "cool.jar"));
    EXPECT_EQ(read_file(module_enabled_dir(V, "pack") / "Mod.jar"), read_file(downloads / "Mod.JAR"));
    // An import lands in the enabled folder, and the disabled one is not even created.
    EXPECT_FALSE(fs::exists(module_disabled_dir(V, "pack")));

    // Importing a jar over a catalogue jar keeps the record; importing the folder's own file keeps it whole.
    put(base(), "cat.jar", "pcat");
    // Plain text under a jar name is enough here, since the import succeeds without the content
    // being an archive.
    write_file(downloads / "cat.jar", "user build");
    auto over = add_local_mod(V, (downloads / "cat.jar").string(), std::nullopt, std::nullopt);
    // The error text may be read only when the result holds an error, hence the test inside the
    // message.
    EXPECT_EQ(over, "cat.jar") << (over ? "" : over.error());
    EXPECT_EQ(read_file(base() / "cat.jar"), "user build");
    EXPECT_EQ(record_names(base()), Names{"cat.jar"});
    // Source and target are the same path. A copy that opened the target for writing first would
    // empty the file before reading it, so the next check compares the content.
    EXPECT_EQ(add_local_mod(V, (base() / "cat.jar").string(), std::nullopt, std::nullopt), "cat.jar");
    EXPECT_EQ(read_file(base() / "cat.jar"), "user build");
}

#ifndef _WIN32
TEST_F(OperationsTest, LocalImportOnAFullDiskKeepsTheOldJarWholeAndLeavesNoPart) {
    const fs::path downloads = sandbox.root() / "Downloads";
    // 4 << 20 is 4194304 bytes, four times the limit of 1 << 20 set further down, so the copy
    // fails partway and not at the first byte.
    const std::string large(4 << 20, 'n');
    write_file(downloads / "cat.jar", large);
    write_file(downloads / "fresh.jar", large);
    // Only cat.jar has an earlier version in place. The two names therefore cover both a failed
    // replacement and a failed first import.
    put(base(), "cat.jar", "pcat");
    const std::string old_jar = read_file(base() / "cat.jar");
    // A directory iterator gives no fixed order, so the names are sorted before comparing. The
    // list takes in whatever is in the folder, so a temporary file left behind by a failed import
    // would show up.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(base())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = entries();
    {
        // The limit stands in for a full disk and lasts for this block only; the import that must
        // succeed comes after it is lifted.
        test::FileSizeLimit full(1 << 20);
        for (const char* name : {"cat.jar", "fresh.jar"}) {
            SCOPED_TRACE(name);
            auto r = add_local_mod(V, (downloads / name).string(), std::nullopt, std::nullopt);
            ASSERT_FALSE(r);
            // Error 27 is EFBIG, the answer to a write beyond the file size limit. A disk that is
            // really full reports another number, but the import takes the same path: a write that
            // fails halfway.
            EXPECT_EQ(r.error(), "File too large (os error 27)");
        }
    }
    EXPECT_EQ(read_file(base() / "cat.jar"), old_jar);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(record_names(base()), Names{"cat.jar"});

    // With room again the same import replaces the jar whole.
    ASSERT_EQ(add_local_mod(V, (downloads / "cat.jar").string(), std::nullopt, std::nullopt), "cat.jar");
    EXPECT_EQ(read_file(base() / "cat.jar"), large);
    EXPECT_EQ(record_names(base()), Names{"cat.jar"});
}
#endif

// Only a regular file is imported; a FIFO of a jar's name is refused at once and leaves nothing.
TEST_F(OperationsTest, LocalImportRefusesAFifo) {
    const fs::path fifo = sandbox.root() / "pipe.jar";
    ASSERT_TRUE(test::make_fifo(fifo));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. The type must be checked before the open, or this call would hang instead of
    // failing.
    auto r = add_local_mod(V, fifo.string(), std::nullopt, std::nullopt);
    EXPECT_FALSE(r);
    EXPECT_FALSE(fs::exists(base() / "pipe.jar"));
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_F(OperationsTest, UnsafeIdsAreRefusedBeforeAnyFileIsTouched) {
    // The file is directly in the data folder, so the listing further down shows both that it
    // survived and that no refused call created a folder beside it.
    const fs::path outside = sandbox.app_dir() / "precious.jar";
    write_file(outside, "keep");
    EXPECT_EQ(toggle_mod("..", "precious.jar", false, std::nullopt, std::nullopt).error(), "Invalid version id: ..");
    EXPECT_EQ(delete_mod("../..", "x.jar", std::nullopt, std::nullopt).error(), "Invalid version id: ../..");
    // The source is an existing jar, so the version id is the one thing left to refuse.
    EXPECT_EQ(add_local_mod("", outside.string(), std::nullopt, std::nullopt).error(), "Invalid version id: ");
    EXPECT_EQ(copy_mod_to_module(V, "a.jar", "", std::nullopt, "t", std::nullopt).error(), "Invalid module id: ");
    // An empty layer id is not the same as an absent one: nullopt means the module has no layer
    // selected, while an empty string is an id and is refused.
    EXPECT_EQ(clone_module_mods(V, "s", std::nullopt, "t", "", std::nullopt, std::nullopt).error(),
              "Invalid layer id: ");
    EXPECT_EQ(sync_inherited_layer("a/b", "m", "l1", "l2").error(), "Invalid version id: a/b");
    EXPECT_EQ(test::folder_names(sandbox.app_dir()), Names{"precious.jar"});
    // This call returns a list of warnings and has no error to give, so a bad id yields an empty
    // list.
    EXPECT_TRUE(check_mod_dependencies(DependencyCheck::Delete, "..", {"x.jar"}, std::nullopt, std::nullopt,
                                       std::nullopt)
                    .empty());
}

TEST_F(OperationsTest, FileNamesThatAreNotPlainNameNoFile) {
    // "../../precious.jar" from the enabled base folder points at the data folder itself.
    const fs::path precious = sandbox.app_dir() / "precious.jar";
    write_file(precious, "keep");
    fs::create_directories(base());
    const std::string sneaky = "../../precious.jar";
    // Unlike a bad id, a bad filename gets no error of its own. It is treated as a mod that does
    // not exist, so each operation answers as it would for a missing file: toggle fails, while
    // delete and copy succeed without doing anything.
    EXPECT_EQ(toggle_mod(V, sneaky, false, std::nullopt, std::nullopt).error(),
              "Mod ../../precious.jar not found for toggle");
    EXPECT_TRUE(delete_mod(V, sneaky, std::nullopt, std::nullopt));
    EXPECT_TRUE(copy_mod_to_module(V, "../" + sneaky, "m", std::nullopt, "t", std::nullopt));
    // The names come in through the fallback list, with an empty only-list so that the main pass
    // adds nothing. Both are skipped and the clone still succeeds with no names.
    EXPECT_EQ(clone_module_mods(V, "m", std::nullopt, "t", std::nullopt, Names{sneaky, "a:b.jar"}, Names{}), Names{});
    EXPECT_EQ(read_file(precious), "keep");

    // A record naming an outside file does not make sync delete it.
    const fs::path module_dir = sandbox.app_dir() / "module_mods" / std::string(V) / "m";
    put(layer_enabled_dir(V, "m", "one"), "new.jar", "proj");
    // Both layers have a record of the project proj under different filenames, which is the case
    // where sync removes the older file. The record must go while the file it points to stays.
    ASSERT_TRUE(write_modrinth_metadata(layer_enabled_dir(V, "m", "two"),
                                        {test::record("../../../../precious.jar", "proj", "Old")}));
    ASSERT_TRUE(sync_inherited_layer(V, "m", "one", "two"));
    EXPECT_EQ(read_file(precious), "keep");
    EXPECT_EQ(record_names(layer_enabled_dir(V, "m", "two")), Names{"new.jar"});
}

// ---- copy ----------------------------------------------------------------------------------------

TEST_F(OperationsTest, CopyTakesTheEnabledCopyFirstWithItsRecord) {
    const fs::path src_on = module_enabled_dir(V, "src"), src_off = module_disabled_dir(V, "src");
    put(src_on, "a.jar", "pa");
    put(src_off, "a.jar", "pa");
    // Both states hold a.jar, and the enabled one is copied to the enabled folder of the target.
    // The state goes along with the file, and the disabled folder of the layer is never made.
    ASSERT_TRUE(copy_mod_to_module(V, "a.jar", "src", std::nullopt, "dst", "L"));
    EXPECT_TRUE(fs::exists(layer_enabled_dir(V, "dst", "L") / "a.jar"));
    EXPECT_FALSE(fs::exists(layer_disabled_dir(V, "dst", "L")));
    EXPECT_EQ(record_names(layer_enabled_dir(V, "dst", "L")), Names{"a.jar"});

    // No source record: the file goes, the target records stay.
    test::write_mod_jar(src_off / "plain.jar", "plain");
    // The target has a record for a file it does not have yet. The source offers no record to
    // replace it with, so the project id must still be kept after the copy.
    ASSERT_TRUE(write_modrinth_metadata(module_disabled_dir(V, "dst"), {test::record("plain.jar", "kept", "Kept")}));
    ASSERT_TRUE(copy_mod_to_module(V, "plain.jar", "src", std::nullopt, "dst", std::nullopt));
    EXPECT_TRUE(fs::exists(module_disabled_dir(V, "dst") / "plain.jar"));
    EXPECT_EQ(read_modrinth_metadata(module_disabled_dir(V, "dst"))[0].project_id, "kept");

    // Neither state holds it: nothing is created.
    ASSERT_TRUE(copy_mod_to_module(V, "none.jar", "src", std::nullopt, "fresh", std::nullopt));
    // Copying a mod the source does not have counts as success, and must not leave empty folders
    // behind.
    EXPECT_FALSE(fs::exists(module_enabled_dir(V, "fresh")));
}

TEST_F(OperationsTest, CopyClonesAndSyncBetweenScopesThatShareFoldersKeepTheJarWhole) {
    // "a.b" and "a_b" sanitise to the same folder; "one" twice is the same layer.
    put(module_enabled_dir(V, "a.b"), "m.jar", "pm");
    const std::string bytes = read_file(module_enabled_dir(V, "a.b") / "m.jar");
    // If the jar were empty from the start, the comparisons below could not tell an intact file
    // from a truncated one.
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(copy_mod_to_module(V, "m.jar", "a.b", std::nullopt, "a_b", std::nullopt));
    EXPECT_EQ(read_file(module_enabled_dir(V, "a_b") / "m.jar"), bytes);
    // The clone still lists m.jar although source and target are one file: the answer names what
    // the target holds after the call, not only bytes that were written.
    EXPECT_EQ(clone_module_mods(V, "a.b", std::nullopt, "a b", std::nullopt, std::nullopt, std::nullopt),
              Names{"m.jar"});
    EXPECT_EQ(read_file(module_enabled_dir(V, "a.b") / "m.jar"), bytes);
    EXPECT_EQ(record_names(module_enabled_dir(V, "a.b")), Names{"m.jar"});

    put(layer_enabled_dir(V, "x", "one"), "l.jar", "pl");
    const std::string layer_bytes = read_file(layer_enabled_dir(V, "x", "one") / "l.jar");
    ASSERT_TRUE(sync_inherited_layer(V, "x", "one", "one"));
    ASSERT_TRUE(sync_inherited_layer(V, "x", "one", "o.e"));
    EXPECT_EQ(read_file(layer_enabled_dir(V, "x", "one") / "l.jar"), layer_bytes);
}

#ifndef _WIN32
// On a full disk a copy, a clone or a layer sync fails and leaves the jar it would have replaced
// whole, and no part of the new one beside it; a sync leaves the older version of the mod in place.
TEST_F(OperationsTest, CopyCloneAndSyncOnAFullDiskKeepTheReplacedJarWhole) {
    const fs::path src = layer_enabled_dir(V, "m", "low"), dst = layer_enabled_dir(V, "m", "high");
    // put is used for the records; the contents of both jars are then overwritten with 4 MiB each,
    // which leaves the records valid because they refer to the jars by name.
    put(src, "cat.jar", "pcat");
    put(src, "mod-2.0.jar", "pmod");
    // Bytes that do not compress, larger than the disk has room for.
    write_file(src / "cat.jar", std::string(4 << 20, 'c'));
    write_file(src / "mod-2.0.jar", std::string(4 << 20, 'm'));
    put(dst, "cat.jar", "pcat");
    // The two target jars stand for the two ways a sync replaces a file: cat.jar is overwritten
    // under the same name, while mod-1.0.jar belongs to the same project as mod-2.0.jar and is
    // removed in its favour.
    put(dst, "mod-1.0.jar", "pmod");
    const std::string old_cat = read_file(dst / "cat.jar"), old_mod = read_file(dst / "mod-1.0.jar");
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dst)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = entries();
    struct Case {
        const char* label;
        // The three operations return different types, so each is wrapped to give a Status. The
        // clone answers with names, and its wrapper passes on only the error.
        std::function<Status()> run;
    };
    const Case cases[] = {
        {"copy", [&] { return copy_mod_to_module(V, "cat.jar", "m", "low", "m", "high"); }},
        {"clone", [&]() -> Status {
             // The only-list narrows the clone to cat.jar, the one jar that already has a
             // counterpart of the same name in the target.
             auto r = clone_module_mods(V, "m", "low", "m", "high", std::nullopt, Names{"cat.jar"});
             if (!r) return fail(r.error());
             return ok();
         }},
        {"sync", [&] { return sync_inherited_layer(V, "m", "low", "high"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // Lifted at the end of the block, before the files are read and the next case sets it
            // again.
            test::FileSizeLimit full(1 << 20);
            auto r = c.run();
            ASSERT_FALSE(r);
            // Searched for inside the message rather than compared with it, since an operation may
            // put its own text in front, as sync does with "sync copy failed: ".
            EXPECT_NE(r.error().find("File too large (os error 27)"), std::string::npos) << r.error();
        }
        EXPECT_EQ(read_file(dst / "cat.jar"), old_cat);
        // The older version may be deleted only after the new file is complete. Deleting it first
        // would leave the layer without the mod when the copy fails.
        EXPECT_EQ(read_file(dst / "mod-1.0.jar"), old_mod);
        EXPECT_EQ(entries(), before);
    }
    // With room again the sync replaces both whole.
    ASSERT_TRUE(sync_inherited_layer(V, "m", "low", "high"));
    EXPECT_EQ(read_file(dst / "cat.jar"), read_file(src / "cat.jar"));
    EXPECT_FALSE(fs::exists(dst / "mod-1.0.jar"));
    EXPECT_EQ(read_file(dst / "mod-2.0.jar"), read_file(src / "mod-2.0.jar"));
}
#endif

// ---- clone ---------------------------------------------------------------------------------------

TEST_F(OperationsTest, CloneCopiesJarsWithRecordsAndAnswersByteSortedNames) {
    const fs::path on = layer_enabled_dir(V, "src", "L"), off = layer_disabled_dir(V, "src", "L");
    // b.jar is put in both states on purpose: both copies are cloned, each with its record, but
    // the name appears once in the answer.
    put(on, "b.jar", "pb");
    put(on, "Zed.jar", "pz");
    // Three names the clone must pass over: an extension in upper case, a bare extension with no
    // name before it, and a file that is not a jar. The base fallback is less strict, as another
    // clone test shows.
    test::write_mod_jar(on / "UPPER.JAR", "u");
    write_file(on / ".jar", "x");
    write_file(on / "readme.txt", "x");
    put(off, "b.jar", "pb");
    put(off, "c.jar", "pc");
    // An invalid target metadata file reads as empty and is rewritten with the upserted records.
    write_file(layer_enabled_dir(V, "dst", "L") / "modrinth_metadata.json", "{broken");
    auto copied = clone_module_mods(V, "src", "L", "dst", "L", Names{"fallback.jar"}, std::nullopt);
    ASSERT_TRUE(copied) << copied.error();
    // Sorting by bytes puts upper case before lower case, so Zed.jar comes before b.jar.
    // fallback.jar is missing because the base folders have no such file.
    EXPECT_EQ(*copied, (Names{"Zed.jar", "b.jar", "c.jar"}));
    auto target_on = record_names(layer_enabled_dir(V, "dst", "L"));
    std::sort(target_on.begin(), target_on.end());
    EXPECT_EQ(target_on, (Names{"Zed.jar", "b.jar"}));
    EXPECT_EQ(record_names(layer_disabled_dir(V, "dst", "L")), (Names{"b.jar", "c.jar"}));
    EXPECT_FALSE(fs::exists(layer_enabled_dir(V, "dst", "L") / "UPPER.JAR"));
    // The unreadable metadata is kept under a .bad name, so rewriting the list does not destroy
    // what was in it.
    EXPECT_TRUE(fs::exists(layer_enabled_dir(V, "dst", "L") / "modrinth_metadata.json.bad"));
}

TEST_F(OperationsTest, CloneWithOnlyFilenamesAndTheBaseFallback) {
    const fs::path on = module_enabled_dir(V, "src");
    put(on, "a.jar", "pa");
    put(on, "b.jar", "pb");
    EXPECT_EQ(clone_module_mods(V, "src", std::nullopt, "one", std::nullopt, std::nullopt, Names{"b.jar"}),
              Names{"b.jar"});
    EXPECT_FALSE(fs::exists(module_enabled_dir(V, "one") / "a.jar"));

    // An empty only-list copies nothing in the main pass, still writes both metadata files, then the
    // fallback names come from the base folders (enabled first, any name form, no jar test).
    put(base(), "f.jar", "pf");
    // f.jar is in both base folders, and the checks below expect the enabled copy alone. g.JAR is
    // only disabled and has the upper-case extension that the main pass would skip.
    put(base_off(), "f.jar", "pf");
    put(base_off(), "g.JAR", "pg");
    // An empty only-list and an absent one are opposites: nullopt clones every jar of the source,
    // an empty list none. That is why a.jar and b.jar stay out although the source has them.
    auto copied = clone_module_mods(V, "src", std::nullopt, "two", std::nullopt,
                                    Names{"f.jar", "g.JAR", "missing.jar"}, Names{});
    ASSERT_TRUE(copied);
    // missing.jar is in neither base folder; it is left out of the answer without failing the
    // call.
    EXPECT_EQ(*copied, (Names{"f.jar", "g.JAR"}));
    EXPECT_TRUE(fs::exists(module_enabled_dir(V, "two") / "f.jar"));
    EXPECT_FALSE(fs::exists(module_disabled_dir(V, "two") / "f.jar"));
    EXPECT_TRUE(fs::exists(module_disabled_dir(V, "two") / "g.JAR"));
    EXPECT_EQ(record_names(module_enabled_dir(V, "two")), Names{"f.jar"});
    EXPECT_EQ(record_names(module_disabled_dir(V, "two")), Names{"g.JAR"});
    EXPECT_FALSE(fs::exists(module_enabled_dir(V, "two") / "a.jar"));
}

TEST_F(OperationsTest, CloneFailsOnASubfolderNamedLikeAJar) {
    // The folder passes the test on the name and fails only when it is copied as a file. The error
    // must reach the caller and not be skipped; the number is left open because it depends on the
    // system.
    fs::create_directories(module_enabled_dir(V, "src") / "pack.jar");
    auto r = clone_module_mods(V, "src", std::nullopt, "dst", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
}

// ---- sync ----------------------------------------------------------------------------------------

TEST_F(OperationsTest, SyncSkipsEqualSizeJarsReplacesOlderVersionsAndOnlyAdds) {
    const fs::path s = layer_enabled_dir(V, "m", "low"), t = layer_enabled_dir(V, "m", "high");
    put(s, "same.jar", "psame", {}, 100);
    test::write_mod_jar(t / "same.jar", "other", test::Marker::Forge, 0); // other content...
    // ...padded to the same size so only the size is compared.
    {
        auto want = fs::file_size(s / "same.jar");
        std::size_t pad = 0;
        // The jar is rewritten with one more unit of padding until the sizes match. The bound of
        // 400 ends the loop if they never do, and the ASSERT after it then stops the test, since
        // with unequal sizes sync would rightly overwrite the file.
        while (fs::file_size(t / "same.jar") != want && pad < 400)
            test::write_mod_jar(t / "same.jar", "other", test::Marker::Forge, ++pad);
        ASSERT_EQ(fs::file_size(t / "same.jar"), want);
    }
    // Taken before the sync, to show later that the target kept its own content and not the
    // source's.
    const std::string target_same = read_file(t / "same.jar");
    put(s, "mod-2.0.jar", "pmod");
    put(t, "mod-1.0.jar", "pmod");
    test::write_mod_jar(s / "norecord.jar", "n", test::Marker::Quilt);
    // Only the target has this jar. Sync must not treat its absence from the lower layer as a
    // reason to delete it.
    put(t, "extra.jar", "pextra");
    put(t, "named.jar", "pnamed");
    // The project matches as for an older version, but so does the filename. Removing the old file
    // by project alone would delete the jar that has just been copied.
    put(s, "named.jar", "pnamed", {}, 50); // same name, other size: overwritten, not deleted

    auto synced = sync_inherited_layer(V, "m", "low", "high");
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(read_file(t / "same.jar"), target_same);
    EXPECT_FALSE(fs::exists(t / "mod-1.0.jar"));
    EXPECT_EQ(read_file(t / "mod-2.0.jar"), read_file(s / "mod-2.0.jar"));
    EXPECT_EQ(read_file(t / "named.jar"), read_file(s / "named.jar"));
    EXPECT_TRUE(fs::exists(t / "norecord.jar"));
    EXPECT_TRUE(fs::exists(t / "extra.jar"));
    auto names = record_names(t);
    std::sort(names.begin(), names.end());
    // same.jar had no record in the target and gains one although its file was not copied, so
    // records are merged apart from files. norecord.jar is the reverse: the file arrived, but the
    // source had no record to pass on.
    EXPECT_EQ(names, (Names{"extra.jar", "mod-2.0.jar", "named.jar", "same.jar"}));
    EXPECT_FALSE(fs::exists(layer_disabled_dir(V, "m", "high")));
}

TEST_F(OperationsTest, SyncFromAMissingLayerCreatesTheTargetAndRewritesItsRecords) {
    const fs::path t = layer_enabled_dir(V, "m", "high");
    // A source layer that does not exist is treated as an empty one, so the call succeeds and
    // still writes an empty record list.
    ASSERT_TRUE(sync_inherited_layer(V, "m", "nothing", "high"));
    EXPECT_EQ(read_file(t / "modrinth_metadata.json"), "[]");
    // A folder with a jar's name makes the copy fail, now that the lower layer exists. This time
    // the error must carry the prefix that tells which step failed.
    fs::create_directories(layer_enabled_dir(V, "m", "low") / "dir.jar");
    auto r = sync_inherited_layer(V, "m", "low", "high");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("sync copy failed: ")) << r.error();
}

// ---- dependency warnings -----------------------------------------------------------------------

class DependencyTest : public OperationsTest {
protected:
    std::vector<ModDependencyWarning> check(DependencyCheck kind, Names files, std::optional<std::string_view> module,
                                            std::optional<std::string_view> layer,
                                            std::optional<Names> extra = std::nullopt) {
        return check_mod_dependencies(kind, V, files, module, layer, extra);
    }
    // Keeps the order of the rows, so the tests also fix the order in which warnings are given.
    static Names pairs(const std::vector<ModDependencyWarning>& rows) {
        Names out;
        for (const auto& r : rows) out.push_back(r.needed_filename + "->" + r.required_by_filename);
        return out;
    }
};

TEST_F(DependencyTest, FabricApiIsRequiredByEveryRecordOnce) {
    // a.jar lists the Fabric API project as a dependency and b.jar does not, yet both need it. The
    // explicit entry and the implied one must not give a.jar two rows.
    ASSERT_TRUE(write_modrinth_metadata(base(), {test::record("api.jar", "P7dR8mSH", "Fabric API"),
                                                 test::record("a.jar", "pa", "A", {"P7dR8mSH", "pb"}),
                                                 test::record("b.jar", "pb", "")}));
    DownloadedMod forge = test::record("f.jar", "pf", "F");
    // The requirement applies to this record as well, although its loader is not Fabric.
    forge.loader = "forge";
    ASSERT_TRUE(write_modrinth_metadata(base_off(), {forge}));
    // Without a module, the layer and the extra layers have no effect: the rows are those of the
    // base folders, enabled records first and then disabled ones.
    auto rows = check(DependencyCheck::Delete, {"api.jar"}, std::nullopt, "ignored", Names{"x"});
    EXPECT_EQ(pairs(rows), (Names{"api.jar->a.jar", "api.jar->b.jar", "api.jar->f.jar"}));
    EXPECT_EQ(rows[1], (ModDependencyWarning{"api.jar", "Fabric API", "b.jar", ""}));
    // f.jar is missing here because its record is in the disabled folder, which counts for a
    // deletion but not when disabling.
    EXPECT_EQ(pairs(check(DependencyCheck::Disable, {"api.jar"}, std::nullopt, std::nullopt)),
              (Names{"api.jar->a.jar", "api.jar->b.jar"}));
    // a.jar needs pb, which b.jar provides, but both are being removed together. A mod that is
    // itself on the list gives no warning.
    EXPECT_EQ(pairs(check(DependencyCheck::Delete, {"b.jar", "a.jar"}, std::nullopt, std::nullopt)), Names{});
    EXPECT_TRUE(check(DependencyCheck::Delete, {}, std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(check(DependencyCheck::Delete, {"nothing.jar"}, std::nullopt, std::nullopt).empty());
}

TEST_F(DependencyTest, DisabledRecordsCountOnlyForDeletion) {
    ASSERT_TRUE(write_modrinth_metadata(base(), {test::record("lib.jar", "plib", "Lib")}));
    ASSERT_TRUE(write_modrinth_metadata(base_off(), {test::record("user.jar", "pu", "User", {"plib", "poff"}),
                                                     test::record("off.jar", "poff", "Off")}));
    ASSERT_TRUE(write_modrinth_metadata(base(), {test::record("lib.jar", "plib", "Lib"),
                                                 test::record("on.jar", "pon", "On", {"poff"})}));
    // The rows follow the mods that need something, not the order of the request: on.jar is
    // enabled and comes first, although off.jar was asked for second. user.jar then gives one row
    // for each of its two dependencies.
    EXPECT_EQ(pairs(check(DependencyCheck::Delete, {"lib.jar", "off.jar"}, std::nullopt, std::nullopt)),
              (Names{"off.jar->on.jar", "lib.jar->user.jar", "off.jar->user.jar"}));
    // Disabling looks at enabled records only. user.jar is not among them, and neither is off.jar,
    // so on.jar's need for poff has no provider to warn about.
    EXPECT_EQ(pairs(check(DependencyCheck::Disable, {"lib.jar", "off.jar"}, std::nullopt, std::nullopt)), Names{});
}

TEST_F(DependencyTest, TheLastRecordOfAProjectProvidesIt) {
    ASSERT_TRUE(write_modrinth_metadata(base(), {test::record("old.jar", "plib", "Old"),
                                                 test::record("new.jar", "plib", "New"),
                                                 test::record("user.jar", "pu", "User", {"plib"})}));
    // Two records share the project plib, and the later one, new.jar, counts as its provider.
    // Removing old.jar therefore breaks nothing.
    EXPECT_EQ(pairs(check(DependencyCheck::Delete, {"old.jar"}, std::nullopt, std::nullopt)), Names{});
    // The reverse does warn, although old.jar would remain: the earlier record is not considered
    // as a substitute.
    EXPECT_EQ(pairs(check(DependencyCheck::Delete, {"new.jar"}, std::nullopt, std::nullopt)),
              (Names{"new.jar->user.jar"}));
}

TEST_F(DependencyTest, ExtraLayersAreCollectedSkippingTheCurrentOne) {
    ASSERT_TRUE(write_modrinth_metadata(layer_enabled_dir(V, "m", "L1"), {test::record("lib.jar", "plib", "Lib")}));
    ASSERT_TRUE(write_modrinth_metadata(layer_enabled_dir(V, "m", "L2"),
                                        {test::record("user.jar", "pu", "User", {"plib"})}));
    ASSERT_TRUE(write_modrinth_metadata(layer_disabled_dir(V, "m", "L3"),
                                        {test::record("sleeper.jar", "ps", "Sleeper", {"plib"})}));
    // The current layer, the repeated L2 and the empty id are all in the list on purpose. None may
    // add a row, so user.jar and sleeper.jar appear once each, in the order of the extra layers.
    EXPECT_EQ(pairs(check(DependencyCheck::Delete, {"lib.jar"}, "m", "L1", Names{"L1", "L2", "L3", "L2", ""})),
              (Names{"lib.jar->user.jar", "lib.jar->sleeper.jar"}));
    // The record in L3 is a disabled one, so it drops out when disabling, just as in the base
    // folders.
    EXPECT_EQ(pairs(check(DependencyCheck::Disable, {"lib.jar"}, "m", "L1", Names{"L2", "L3"})),
              (Names{"lib.jar->user.jar"}));
    // Other layers are read only when the caller names them. Without the extra list, L1 is checked
    // alone and nothing in it needs lib.jar.
    EXPECT_EQ(pairs(check(DependencyCheck::Delete, {"lib.jar"}, "m", "L1")), Names{});
    // The module's pre-layer folders with extra layers: every extra id is read.
    ASSERT_TRUE(write_modrinth_metadata(module_enabled_dir(V, "m"), {test::record("pre.jar", "ppre", "Pre", {"plib"})}));
    // No layer is current here, so L1 is not skipped. lib.jar is recorded only in that extra layer
    // and is still recognised as what pre.jar needs, so extra layers can supply the provider as
    // well as the dependent mods.
    EXPECT_EQ(pairs(check(DependencyCheck::Delete, {"lib.jar"}, "m", std::nullopt, Names{"L1"})),
              (Names{"lib.jar->pre.jar"}));
}

} // namespace
} // namespace tolvex::library
