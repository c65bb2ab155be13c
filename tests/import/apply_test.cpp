// Applying plans: worlds, packs and the options file, the free-name rule, the recursive copy with
// its guard, and the replacement that never leaves a world half old and half new.
#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/import/import.hpp"
#include "core/servers/nbt.hpp"
#include "import/kit.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace tolvex::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class ApplyTest : public test::SandboxTest {
protected:
    void TearDown() override {
        (void)set_file_copier({});
        (void)common::set_write_through_calls({});
    }
    fs::path game() const { return sandbox.app_dir() / "minecraft"; }
    fs::path source() const { return sandbox.home() / "other" / ".minecraft"; }
    fs::path source_saves() const { return source() / "saves"; }
    static std::vector<ItemDecision> decide(std::vector<std::pair<std::string, ImportResolution>> list) {
        std::vector<ItemDecision> out;
        for (auto& [k, r] : list) out.push_back({k, r});
        return out;
    }
};

using R = ImportResolution;

TEST_F(ApplyTest, UniqueCopyNames) {
    const fs::path f = sandbox.root() / "names";
    for (const char* taken : {"pack.zip", "archive.tar.gz", ".hidden", "My.World", "World", "noext"})
        write_file(f / taken, "x");
    struct Case {
        std::string name;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"free.zip", "free.zip"},
                                           {"pack.zip", "pack (2).zip"},
                                           {"archive.tar.gz", "archive.tar (2).gz"},
                                           {".hidden", ".hidden (2)"},
                                           {"My.World", "My (2).World"},
                                           {"noext", "noext (2)"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unique_copy_name(f, c.name), c.expected);
    }
    for (int n = 2; n <= 999; ++n) write_file(f / fmt::format("World ({})", n), "x");
    std::string last = unique_copy_name(f, "World");
    ASSERT_EQ(last.size(), std::string("World-").size() + 36) << last;
    EXPECT_TRUE(last.starts_with("World-"));
    EXPECT_EQ(last[6 + 14], '4'); // version 4
}

TEST_F(ApplyTest, WorldsCopySkipAndFreeNames) {
    test::make_world(source_saves(), "A");
    test::make_world(source_saves(), "B");
    auto expected_a = test::tree_sha1(source_saves() / "A");
    auto n = apply_import_worlds(source_saves(), decide({{"A", R::Copy}, {"B", R::Skip}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(test::entry_names(game() / "saves"), (std::vector<std::string>{"A"}));
    EXPECT_EQ(test::tree_sha1(game() / "saves" / "A"), expected_a);
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Copying world 'A'", 1, 1}));

    ASSERT_TRUE(apply_import_worlds(source_saves(), decide({{"A", R::Copy}})));
    ASSERT_TRUE(apply_import_worlds(source_saves(), decide({{"A", R::Copy}})));
    EXPECT_EQ(test::entry_names(game() / "saves"), (std::vector<std::string>{"A", "A (2)", "A (3)"}));
    EXPECT_EQ(test::tree_sha1(game() / "saves" / "A (3)"), expected_a);

    // An empty list still makes the destination.
    fs::remove_all(game());
    EXPECT_EQ(apply_import_worlds(source_saves(), {}), Result<std::uint64_t>(0));
    EXPECT_TRUE(fs::is_directory(game() / "saves"));
}

TEST_F(ApplyTest, OverwriteReplacesTheWholeWorld) {
    test::make_world(source_saves(), "World", {{"new-only.dat", "new"}});
    test::make_world(game() / "saves", "World", {{"old-only.dat", "old"}});
    auto n = apply_import_worlds(source_saves(), decide({{"World", R::Overwrite}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(test::tree_sha1(game() / "saves" / "World"), test::tree_sha1(source_saves() / "World"));
    EXPECT_FALSE(fs::exists(game() / "saves" / "World" / "old-only.dat"));
    // Nothing is left beside it.
    EXPECT_EQ(test::entry_names(game() / "saves"), (std::vector<std::string>{"World"}));
}

TEST_F(ApplyTest, AFailedOverwriteLeavesTheOldWorldWhole) {
    test::make_world(source_saves(), "World", {{"a.dat", "1"}, {"b.dat", "2"}, {"c.dat", "3"}});
    test::make_world(game() / "saves", "World", {{"old-only.dat", "old"}});
    const auto old_tree = test::tree_sha1(game() / "saves" / "World");
    std::atomic<int> copies{0};
    (void)set_file_copier([&](const fs::path& from, const fs::path& to) -> Status {
        if (++copies == 3) return fail("No space left on device (os error 28)");
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        return ok();
    });
    auto n = apply_import_worlds(source_saves(), decide({{"World", R::Overwrite}}));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "No space left on device (os error 28)");
    EXPECT_EQ(test::tree_sha1(game() / "saves" / "World"), old_tree);
    EXPECT_EQ(test::entry_names(game() / "saves"), (std::vector<std::string>{"World"}));
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Copying world 'World'", 1, 1}));

    // A failed "copy" leaves no half world under the new name either.
    copies = 0;
    ASSERT_FALSE(apply_import_worlds(source_saves(), decide({{"World", R::Copy}})));
    EXPECT_EQ(test::entry_names(game() / "saves"), (std::vector<std::string>{"World"}));
}

TEST_F(ApplyTest, LeftoversOfAKilledReplacementAreSettledByTheNextApply) {
    test::make_world(source_saves(), "World", {{"new.dat", "new"}});
    // Killed between the two renames of a replacement without exchange: the old world is aside.
    test::make_world(game() / "saves", ".World.import-old", {{"old.dat", "old"}});
    const auto old_tree = test::tree_sha1(game() / "saves" / ".World.import-old");
    test::make_world(game() / "saves", ".World.import-new", {{"half", "x"}});
    // A copy under a free name puts the old world back first, then takes the next free name.
    ASSERT_TRUE(apply_import_worlds(source_saves(), decide({{"World", R::Copy}})));
    EXPECT_EQ(test::entry_names(game() / "saves"), (std::vector<std::string>{"World", "World (2)"}));
    EXPECT_EQ(test::tree_sha1(game() / "saves" / "World"), old_tree);
}

TEST_F(ApplyTest, LinksInsideAWorld) {
    test::make_world(source_saves(), "Linked");
    // The home folder holds something that must not travel with the world.
    write_file(sandbox.home() / "secret.txt", "private");
    test::make_link(sandbox.home(), source_saves() / "Linked" / "home-link");
    // A loop back up the tree.
    test::make_link(source_saves() / "Linked", source_saves() / "Linked" / "region" / "loop");
    write_file(sandbox.home() / "target.txt", "target content");
    test::make_link(sandbox.home() / "target.txt", source_saves() / "Linked" / "file-link.txt");

    // The plan's size counts what the copy takes: the world's own files and the linked file.
    const std::uint64_t own = fs::file_size(source_saves() / "Linked" / "level.dat") +
                              fs::file_size(source_saves() / "Linked" / "region" / "r.0.0.mca") +
                              std::string("target content").size();
    EXPECT_EQ(dir_size_bytes(source_saves() / "Linked"), own);

    auto n = apply_import_worlds(source_saves(), decide({{"Linked", R::Copy}}));
    ASSERT_TRUE(n) << n.error();
    const fs::path copied = game() / "saves" / "Linked";
    EXPECT_FALSE(fs::exists(copied / "home-link"));
    EXPECT_FALSE(fs::exists(copied / "region" / "loop"));
    EXPECT_FALSE(fs::is_symlink(copied / "file-link.txt"));
    EXPECT_EQ(test::read_file(copied / "file-link.txt"), "target content");
    EXPECT_EQ(test::tree_sha1(copied).size(), 3u);
}

TEST_F(ApplyTest, OverwritingAWorldLeavesWhatItsLinksLeadToWhole) {
    // The world being replaced holds links the user made: to a folder outside, to a file outside,
    // and back up to the world itself. Removing the old world removes the links, never their targets.
    const fs::path outside = sandbox.home() / "shared-region";
    write_file(outside / "r.5.5.mca", "another world's region");
    write_file(sandbox.home() / "notes.txt", "the user's notes");
    test::make_world(game() / "saves", "World");
    test::make_link(outside, game() / "saves" / "World" / "region-link");
    test::make_link(sandbox.home() / "notes.txt", game() / "saves" / "World" / "notes-link.txt");
    test::make_link(game() / "saves" / "World", game() / "saves" / "World" / "region" / "loop");
    test::make_world(source_saves(), "World", {{"new.txt", "new"}});

    auto n = apply_import_worlds(source_saves(), decide({{"World", R::Overwrite}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(test::tree_sha1(game() / "saves" / "World"), test::tree_sha1(source_saves() / "World"));
    EXPECT_EQ(test::entry_names(game() / "saves"), (std::vector<std::string>{"World"}));
    EXPECT_EQ(test::read_file(outside / "r.5.5.mca"), "another world's region");
    EXPECT_EQ(test::read_file(sandbox.home() / "notes.txt"), "the user's notes");
}

TEST_F(ApplyTest, RemovingATreeNeverFollowsALink) {
    const fs::path outside = sandbox.home() / "outside";
    write_file(outside / "kept.txt", "kept");
    write_file(outside / "deeper" / "kept.txt", "kept too");
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path& base)> make; // returns the path to remove
    };
    const std::vector<Case> cases = {
        {"a link to a folder inside",
         [&](const fs::path& base) {
             write_file(base / "tree" / "own.txt", "own");
             fs::create_directories(base / "tree" / "sub");
             test::make_link(outside, base / "tree" / "sub" / "link");
             return base / "tree";
         }},
        {"a loop back to the top",
         [&](const fs::path& base) {
             write_file(base / "tree" / "a" / "own.txt", "own");
             test::make_link(base / "tree", base / "tree" / "a" / "loop");
             return base / "tree";
         }},
        {"a link to a file",
         [&](const fs::path& base) {
             fs::create_directories(base / "tree");
             test::make_link(outside / "kept.txt", base / "tree" / "file-link.txt");
             return base / "tree";
         }},
        {"the path itself a link",
         [&](const fs::path& base) {
             fs::create_directories(base);
             test::make_link(outside, base / "tree");
             return base / "tree";
         }},
        {"a link at the end of a deep chain of folders",
         [&](const fs::path& base) {
             fs::path deep = base / "tree";
             for (int i = 0; i < 300; ++i) deep /= "d";
             write_file(deep / "far.txt", "far");
             test::make_link(outside, deep / "link");
             return base / "tree";
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = sandbox.root() / fmt::format("case-{}", round++);
        const fs::path target = c.make(base);
        EXPECT_FALSE(common::remove_tree(target));
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target, ec)));
        EXPECT_EQ(test::read_file(outside / "kept.txt"), "kept");
        EXPECT_EQ(test::read_file(outside / "deeper" / "kept.txt"), "kept too");
    }
    // Nothing there is no failure.
    EXPECT_FALSE(common::remove_tree(sandbox.root() / "never-made"));
}

TEST_F(ApplyTest, KeysThatAreNotPlainNamesAndGoneItemsArePassedOver) {
    test::make_world(source_saves(), "A");
    test::make_world(source_saves(), "C");
    test::make_world(sandbox.home() / "outside", "Victim");
    const std::vector<std::string> bad = {"", ".", "..", "../outside/Victim", "a/b", "a\\b", "C:", "x:y",
                                          std::string("A\0b", 3)};
    std::vector<ItemDecision> decisions;
    for (const auto& k : bad) decisions.push_back({k, R::Copy});
    auto n = apply_import_worlds(source_saves(), decisions);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 0u);
    EXPECT_TRUE(test::entry_names(game() / "saves").empty());

    // The second of three has gone: statuses 1/3 then 3/3, answer 2.
    std::vector<ImportStatus> seen;
    (void)set_file_copier([&](const fs::path& from, const fs::path& to) -> Status {
        auto s = import_status_snapshot();
        if (seen.empty() || seen.back() != s) seen.push_back(s);
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        return ok();
    });
    n = apply_import_worlds(source_saves(), decide({{"A", R::Copy}, {"B", R::Copy}, {"C", R::Overwrite}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(seen, (std::vector<ImportStatus>{{"Copying world 'A'", 1, 3}, {"Copying world 'C'", 3, 3}}));
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Copying world 'C'", 3, 3}));
}

TEST_F(ApplyTest, OwnGameFolderAsTheSource) {
    test::make_world(game() / "saves", "World");
    const auto before = test::tree_sha1(game() / "saves" / "World");
    for (R r : {R::Copy, R::Overwrite}) {
        SCOPED_TRACE(std::string(resolution_text(r)));
        auto n = apply_import_worlds(game() / "saves", decide({{"World", r}}));
        ASSERT_FALSE(n);
        const fs::path dest = game() / "saves" / (r == R::Copy ? "World (2)" : "World");
        EXPECT_EQ(n.error(), fmt::format("Refusing to copy '{}' into '{}' — one is inside the other, which would copy "
                                         "forever.",
                                         (game() / "saves" / "World").string(), dest.string()));
        EXPECT_EQ(test::tree_sha1(game() / "saves" / "World"), before);
        EXPECT_EQ(test::entry_names(game() / "saves"), (std::vector<std::string>{"World"}));
    }
    // A pack file that is its own destination is done, not emptied.
    write_file(game() / "resourcepacks" / "pack.zip", "pack bytes");
    auto n = apply_import_files(game() / "resourcepacks", game() / "resourcepacks",
                                decide({{"pack.zip", R::Overwrite}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(test::read_file(game() / "resourcepacks" / "pack.zip"), "pack bytes");
    // The same for the options file.
    write_file(game() / "options.txt", "fov:1\n");
    ASSERT_TRUE(apply_import_options(game() / "options.txt"));
    EXPECT_EQ(test::read_file(game() / "options.txt"), "fov:1\n");
    EXPECT_EQ(test::entry_names(game()), (std::vector<std::string>{"options.txt", "resourcepacks", "saves"}));
}

TEST_F(ApplyTest, PackFilesAndFolders) {
    const fs::path packs = source() / "resourcepacks";
    write_file(packs / "pack.zip", "new pack");
    write_file(packs / "Folder" / "pack.mcmeta", "{}");
    write_file(game() / "resourcepacks" / "pack.zip", "old pack");
    write_file(game() / "resourcepacks" / "keep.zip", "kept");
    auto n = apply_import_files(packs, game() / "resourcepacks",
                                decide({{"pack.zip", R::Overwrite}, {"Folder", R::Copy}, {"gone.zip", R::Copy}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(test::read_file(game() / "resourcepacks" / "pack.zip"), "new pack");
    EXPECT_EQ(test::read_file(game() / "resourcepacks" / "keep.zip"), "kept");
    EXPECT_EQ(test::read_file(game() / "resourcepacks" / "Folder" / "pack.mcmeta"), "{}");
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Copying 'Folder'", 2, 3}));
    ASSERT_TRUE(apply_import_files(packs, game() / "resourcepacks", decide({{"pack.zip", R::Copy}})));
    EXPECT_EQ(test::read_file(game() / "resourcepacks" / "pack (2).zip"), "new pack");

    // Through the command: the category is checked before anything is written.
    auto refused = test::call("cmd_apply_import_files",
                              fmt::format(R"({{"sourceDir":{},"category":"versions","decisions":[["pack.zip","copy"]]}})",
                                          test::quoted(packs)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unknown import category: versions");
    EXPECT_FALSE(fs::exists(game() / "versions"));
    auto through = test::call("cmd_apply_import_files",
                              fmt::format(R"({{"sourceDir":{},"category":"shaderpacks","decisions":[["pack.zip","copy"]]}})",
                                          test::quoted(packs)));
    EXPECT_EQ(test::text(through), "1");
    EXPECT_EQ(test::sha1sum(game() / "shaderpacks" / "pack.zip"), test::sha1sum(packs / "pack.zip"));
}

TEST_F(ApplyTest, OptionsBackups) {
    const fs::path other = source() / "options.txt";
    write_file(other, "fov:0.9\n");
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    // No options yet: no backup.
    ASSERT_TRUE(apply_import_options(other, at));
    EXPECT_EQ(test::entry_names(game()), (std::vector<std::string>{"options.txt"}));
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Copying settings (options.txt)", 0, 0}));
    // Two applies in the same second keep both old files.
    write_file(game() / "options.txt", "first\n");
    ASSERT_TRUE(apply_import_options(other, at));
    write_file(game() / "options.txt", "second\n");
    ASSERT_TRUE(apply_import_options(other, at + std::chrono::milliseconds(300)));
    EXPECT_EQ(test::read_file(game() / "options.txt.bak-1700000000"), "first\n");
    EXPECT_EQ(test::read_file(game() / "options.txt.bak-1700000000-2"), "second\n");
    EXPECT_EQ(test::read_file(game() / "options.txt"), "fov:0.9\n");
    // Before 1970 the backup is named after second 0; a missing source keeps the backup and the file.
    auto missing = apply_import_options(source() / "gone.txt", std::chrono::system_clock::time_point(-std::chrono::seconds(5)));
    ASSERT_FALSE(missing);
    // The system's own text for a missing file, in its words: error 2 on both systems.
    EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
    EXPECT_EQ(test::read_file(game() / "options.txt.bak-0"), "fov:0.9\n");
    EXPECT_EQ(test::read_file(game() / "options.txt"), "fov:0.9\n");
}

#ifndef _WIN32 // POSIX modes and hard links
// The game's own options.txt and servers.dat after an apply or a merge: a private (0600) file stays
// private, and one hard-linked with another game folder's keeps that name, which sees the new
// content too, instead of being replaced by a new file under this name alone. So it is on a file
// system without the space reservation (ext2 and ext3, some FUSE and network ones), where glibc's
// stand-in for the call reads every block and so refused the descriptor the file was opened with
// for writing ("Bad file descriptor"): such a file could never be written.
TEST_F(ApplyTest, TheGamesFilesKeepTheirModeAndTheirOtherNames) {
    // What the reservation answers, in place of the file system's own call.
    struct Reservation {
        const char* label;
        std::function<int(int, std::uint64_t)> reserve; // empty: the system's
    };
    const Reservation reservations[] = {
        {"the system's reservation", {}},
        // glibc without fallocate underneath: a byte of every block is read, and a zero one
        // written back, so that blocks that hold data are left as they are.
        {"glibc's stand-in on a file system without the call",
         [](int fd, std::uint64_t length) -> int {
             struct stat st {};
             if (::fstat(fd, &st) != 0) return errno;
             for (std::uint64_t at = 0; at < length; at += 4096) {
                 char byte = 0;
                 if (at < static_cast<std::uint64_t>(st.st_size) && ::pread(fd, &byte, 1, static_cast<off_t>(at)) < 0)
                     return errno;
                 if (byte == 0 && ::pwrite(fd, "", 1, static_cast<off_t>(at)) != 1) return errno;
             }
             return 0;
         }},
        {"EOPNOTSUPP", [](int, std::uint64_t) { return EOPNOTSUPP; }},
        {"EINVAL", [](int, std::uint64_t) { return EINVAL; }},
        {"EBADF", [](int, std::uint64_t) { return EBADF; }},
    };
    auto servers_dat = [](const std::string& name, const std::string& ip) {
        auto bytes =
            servers::write_servers_dat(servers::ServersDat{{servers::NbtServer{.name = name, .ip = ip}}});
        EXPECT_TRUE(bytes);
        return bytes ? *bytes : std::string();
    };
    struct Case {
        const char* label;
        std::string file;      // in the game folder and in the other folder
        std::string old_bytes; // what both names hold before
        std::string source;    // the other launcher's file
        std::function<bridge::Reply(const fs::path& source)> apply;
    };
    const Case cases[] = {
        {"options.txt", "options.txt", "fov:0.5\n", "fov:0.9\n",
         [](const fs::path& from) {
             return test::call_json("cmd_apply_import_options", json::Value{{"optionsPath", from.string()}});
         }},
        {"servers.dat", "servers.dat", servers_dat("Own", "own.test"), servers_dat("Theirs", "theirs.test"),
         [](const fs::path& from) {
             return test::call_json(
                 "cmd_apply_import_servers",
                 json::Value{
                     {"serversPath", from.string()},
                     {"decisions", json::Value::array({json::Value::array({"theirs.test", "copy"})})}});
         }},
    };
    for (const auto& r : reservations)
    for (const auto& c : cases) {
        SCOPED_TRACE(r.label);
        SCOPED_TRACE(c.label);
        (void)common::set_write_through_calls({.reserve = r.reserve});
        const fs::path own = game() / c.file;
        const fs::path shared = sandbox.home() / "second-game" / c.file;
        const fs::path from = source() / c.file;
        write_file(own, c.old_bytes);
        ::chmod(own.c_str(), 0600);
        fs::create_directories(shared.parent_path());
        fs::create_hard_link(own, shared);
        write_file(from, c.source);
        auto applied = c.apply(from);
        ASSERT_TRUE(applied) << applied.error();
        struct stat st {};
        ASSERT_EQ(::stat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 2u) << "the hard link was cut";
        const std::string now = test::read_file(own);
        EXPECT_NE(now, c.old_bytes);
        EXPECT_EQ(test::read_file(shared), now);
        if (c.file == "servers.dat") {
            // The list as it was, kept beside it as privately before it was written through.
            const fs::path copy = game() / "servers.dat.bak";
            EXPECT_EQ(test::read_file(copy), c.old_bytes);
            ASSERT_EQ(::stat(copy.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        // Without a second name the file is replaced in one step, and still keeps its mode.
        fs::remove(shared);
        write_file(own, c.old_bytes);
        ::chmod(own.c_str(), 0600);
        applied = c.apply(from);
        ASSERT_TRUE(applied) << applied.error();
        ASSERT_EQ(::stat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_NE(test::read_file(own), c.old_bytes);
    }
}
#endif

TEST_F(ApplyTest, StatusIsPolledFromAnotherThreadDuringAnApply) {
    // A fresh process answers the empty record before any import.
    auto fresh = test::run_invoke("cmd_get_import_status", "{}");
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.out, "{\"message\":\"\",\"current\":0,\"total\":0}\n");
    test::make_world(source_saves(), "one");
    test::make_world(source_saves(), "three");
    // Each world's copy waits until the poller has seen its status, so both are seen for certain.
    std::atomic<int> seen_step{0};
    (void)set_file_copier([&](const fs::path& from, const fs::path& to) -> Status {
        int want = std::find(from.begin(), from.end(), fs::path("three")) != from.end() ? 2 : 1;
        EXPECT_TRUE(test::wait_for([&] { return seen_step >= want; }));
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        return ok();
    });
    std::jthread poller([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto r = test::call("cmd_get_import_status", "{}");
            std::string t = test::text(r);
            if (seen_step == 0 && t == R"({"message":"Copying world 'one'","current":1,"total":3})") seen_step = 1;
            if (seen_step == 1 && t == R"({"message":"Copying world 'three'","current":3,"total":3})") seen_step = 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto n = test::call("cmd_apply_import_worlds",
                        fmt::format(R"({{"savesDir":{},"decisions":[{{"key":"one","resolution":"copy"}},{{"key":"two","resolution":"copy"}},["three","overwrite"]]}})",
                                    test::quoted(source_saves())));
    poller.request_stop();
    EXPECT_EQ(test::text(n), "2");
    EXPECT_EQ(seen_step, 2);
    EXPECT_EQ(test::text(test::call("cmd_get_import_status", "{}")),
              R"({"message":"Copying world 'three'","current":3,"total":3})");
}

} // namespace
} // namespace tolvex::import
