// Imports from folders that are not what they seem: items that are links, odd entries inside a
// world, FIFOs, devices and huge files where other launchers keep their files, two applies of one
// item at once, applies killed part-way, names as long as names can be, and NUL inside a path.
#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/import/import.hpp"
#include "core/servers/nbt.hpp"
#include "core/servers/text.hpp"
#include "core/servers/worlds.hpp"
#include "import/kit.hpp"
#include "support/limits.hpp"
#include "support/odd_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolvex::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using R = ImportResolution;

class OddFilesTest : public test::SandboxTest {
protected:
    void TearDown() override { (void)set_file_copier({}); }
    fs::path game() const { return sandbox.app_dir() / "minecraft"; }
    fs::path source() const { return sandbox.home() / "other" / ".minecraft"; }
    static std::vector<ItemDecision> decide(std::vector<std::pair<std::string, ImportResolution>> list) {
        std::vector<ItemDecision> out;
        for (auto& [k, r] : list) out.push_back({k, r});
        return out;
    }
    static void make_socket(const fs::path& p) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(p.native().size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, p.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
};

TEST_F(OddFilesTest, AnItemThatIsALinkIsJudgedByTheLink) {
    // A pack named like a pack that leads to the home folder, where a key lies.
    write_file(sandbox.home() / "Documents" / "id_ed25519", "private key");
    const fs::path packs = source() / "resourcepacks";
    fs::create_directories(packs);
    fs::create_directory_symlink(sandbox.home(), packs / "Faithful 32x");
    write_file(sandbox.home() / "elsewhere" / "linked.zip", "zip bytes");
    fs::create_symlink(sandbox.home() / "elsewhere" / "linked.zip", packs / "linked.zip");
    write_file(packs / "Real" / "pack.mcmeta", "{}");
    ASSERT_TRUE(test::make_fifo(packs / "fifo.zip"));

    auto plan = plan_import_files(packs, game() / "resourcepacks");
    ASSERT_TRUE(plan) << plan.error();
    std::vector<std::string> offered;
    for (const auto& row : *plan) offered.push_back(row.key);
    EXPECT_EQ(offered, (std::vector<std::string>{"linked.zip", "Real"}));

    auto n = apply_import_files(packs, game() / "resourcepacks",
                                decide({{"Faithful 32x", R::Copy}, {"fifo.zip", R::Copy}, {"linked.zip", R::Copy},
                                        {"Real", R::Overwrite}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(test::entry_names(game() / "resourcepacks"), (std::vector<std::string>{"Real", "linked.zip"}));
    EXPECT_FALSE(fs::is_symlink(game() / "resourcepacks" / "linked.zip"));
    EXPECT_EQ(test::read_file(game() / "resourcepacks" / "linked.zip"), "zip bytes");

    // A world that is a link is not a world of that folder: neither offered nor copied.
    test::make_world(sandbox.home() / "elsewhere" / "saves", "Far");
    fs::create_directories(source() / "saves");
    fs::create_directory_symlink(sandbox.home() / "elsewhere" / "saves" / "Far", source() / "saves" / "Far");
    auto worlds = plan_import_worlds(source() / "saves");
    ASSERT_TRUE(worlds);
    EXPECT_TRUE(worlds->empty());
    auto copied = apply_import_worlds(source() / "saves", decide({{"Far", R::Copy}}));
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, 0u);
    EXPECT_EQ(test::entry_names(game() / "saves"), std::vector<std::string>{});
}

TEST_F(OddFilesTest, OddEntriesInsideAWorldArePassedOverAndLaterWorldsStillApplied) {
    const fs::path saves = source() / "saves";
    test::make_world(saves, "Odd", {{"data/keep.dat", "kept"}});
    fs::create_symlink(saves / "Odd" / "gone", saves / "Odd" / "dangling");
    ASSERT_TRUE(test::make_fifo(saves / "Odd" / "data" / "pipe"));
    make_socket(sandbox.root() / "s.sock");
    fs::rename(sandbox.root() / "s.sock", saves / "Odd" / "server.sock");
    test::make_world(saves, "Later");

    auto n = apply_import_worlds(saves, decide({{"Odd", R::Copy}, {"Later", R::Copy}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    auto copied = test::tree_sha1(game() / "saves" / "Odd");
    EXPECT_EQ(copied.size(), 3u); // level.dat, the region file and data/keep.dat
    EXPECT_EQ(test::read_file(game() / "saves" / "Odd" / "data" / "keep.dat"), "kept");
    EXPECT_FALSE(fs::exists(fs::symlink_status(game() / "saves" / "Odd" / "dangling")));
    EXPECT_EQ(test::tree_sha1(game() / "saves" / "Later"), test::tree_sha1(saves / "Later"));
}

// Files the game folders of other launchers hold where a file is read: FIFOs (which never answer a
// blocking open), a link to /dev/zero and a sparse file of 6 GiB.
TEST_F(OddFilesTest, DetectionAndPlansAnswerWithFifosDevicesAndGiantsInEveryPlace) {
    const fs::path mc = sandbox.home() / ".minecraft";
    ASSERT_TRUE(test::make_fifo(mc / "launcher_profiles.json"));
    ASSERT_TRUE(test::make_fifo(mc / "options.txt"));
    ASSERT_TRUE(test::make_fifo(mc / "servers.dat"));
    fs::create_directories(mc / "saves");
    test::make_world(mc / "saves", "Good");
    ASSERT_TRUE(test::make_fifo(mc / "saves" / "Piped" / "level.dat"));
    fs::create_directories(mc / "saves" / "Zero");
    fs::create_symlink("/dev/zero", mc / "saves" / "Zero" / "level.dat");
    ASSERT_TRUE(test::make_sparse_file(mc / "saves" / "Huge" / "level.dat", 6ll << 30));
    ASSERT_TRUE(test::make_fifo(mc / "mods" / "piped.jar"));
    fs::create_symlink("/dev/zero", mc / "mods" / "zero.jar");
    ASSERT_TRUE(test::make_sparse_file(mc / "mods" / "huge.jar", 6ll << 30));
    write_file(mc / "mods" / "real.jar", "jar");
    const fs::path dawn = sandbox.home() / ".dawn" / "profiles" / "pvp";
    ASSERT_TRUE(test::make_fifo(dawn / "profile.json"));
    fs::create_directories(dawn / ".minecraft" / "mods");
    const fs::path lunar = sandbox.home() / ".lunarclient" / "profiles" / "1.20";
    ASSERT_TRUE(test::make_fifo(lunar / "options.txt"));

    const auto began = std::chrono::steady_clock::now();
    auto sources = detect_import_sources();
    ASSERT_EQ(sources.size(), 2u); // the FIFO as Lunar's options.txt is no options file
    EXPECT_EQ(sources[0].id, "vanilla");
    EXPECT_FALSE(sources[0].hasOptions);
    EXPECT_FALSE(sources[0].hasServers);
    EXPECT_EQ(sources[0].mcVersion, std::nullopt);
    EXPECT_EQ(sources[1].label, "Dawn Client (pvp)");

    auto worlds = plan_import_worlds(mc / "saves");
    ASSERT_TRUE(worlds);
    ASSERT_EQ(worlds->size(), 1u);
    EXPECT_EQ((*worlds)[0].key, "Good");
    auto servers = plan_import_servers(mc / "servers.dat");
    EXPECT_FALSE(servers);
    auto jars = hash_import_mod_jars(mc / "mods");
    ASSERT_EQ(jars.size(), 4u);
    for (const auto& jar : jars) {
        SCOPED_TRACE(jar.filename);
        EXPECT_EQ(jar.sha1.has_value(), jar.filename == "real.jar");
    }
    // Applying the FIFO as the options file fails with the reader's text and keeps the game's own.
    write_file(game() / "options.txt", "mine\n");
    auto options = apply_import_options(mc / "options.txt");
    ASSERT_FALSE(options);
    EXPECT_EQ(test::read_file(game() / "options.txt"), "mine\n");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

// A pack or a mod past the cap of a jar the user adds (a sparse file of 6 GiB costs no disk) is
// refused with its name before anything is copied; the size limit would make any copy of it fail.
TEST_F(OddFilesTest, APackOrAModPastTheCapIsRefusedBeforeAnythingIsCopied) {
    const fs::path packs = source() / "resourcepacks";
    const fs::path mods = source() / "mods";
    ASSERT_TRUE(test::make_sparse_file(packs / "huge.zip", 6ll << 30));
    write_file(packs / "small.zip", "zip bytes");
    ASSERT_TRUE(test::make_sparse_file(mods / "huge.jar", 6ll << 30));
    write_file(mods / "small.jar", "jar bytes");
    const fs::path layer = sandbox.app_dir() / "layer-enabled";
    test::FileSizeLimit limit(64u << 20);
    auto files = apply_import_files(packs, game() / "resourcepacks",
                                    decide({{"small.zip", R::Copy}, {"huge.zip", R::Overwrite}}));
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "Cannot import huge.zip: it is larger than the 1024 MiB a mod or pack may be");
    EXPECT_EQ(test::entry_names(game() / "resourcepacks"), std::vector<std::string>{});
    auto jars = copy_import_mods(mods, layer, {}, {"small.jar", "huge.jar"});
    ASSERT_FALSE(jars);
    EXPECT_EQ(jars.error(), "Cannot import huge.jar: it is larger than the 1024 MiB a mod or pack may be");
    EXPECT_FALSE(fs::exists(layer / "small.jar"));
    EXPECT_FALSE(fs::exists(layer / "huge.jar"));
}

// Two applies of one world at once, in threads of one process and in two processes: each item is
// built and swapped under its own lock, so the world is always one source whole, and two "copy"
// applies never pick the same free name.
TEST_F(OddFilesTest, TwoAppliesOfOneWorldAtOnce) {
    std::map<std::string, std::string> a_files, b_files;
    for (int i = 0; i < 40; ++i) {
        a_files[fmt::format("region/a{}.mca", i)] = std::string(2048, 'a');
        b_files[fmt::format("region/b{}.mca", i)] = std::string(2048, 'b');
    }
    const fs::path a = sandbox.home() / "a" / "saves";
    const fs::path b = sandbox.home() / "b" / "saves";
    test::make_world(a, "World", a_files);
    test::make_world(b, "World", b_files);
    test::make_world(game() / "saves", "World");
    const auto a_tree = test::tree_sha1(a / "World");
    const auto b_tree = test::tree_sha1(b / "World");
    // Each file copy yields, so the two applies interleave as far as they are let.
    (void)set_file_copier([](const fs::path& from, const fs::path& to) -> Status {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(ec.message());
        return ok();
    });
    for (R resolution : {R::Overwrite, R::Copy}) {
        SCOPED_TRACE(resolution_text(resolution));
        auto one = std::async(std::launch::async, [&] { return apply_import_worlds(a, decide({{"World", resolution}})); });
        auto two = std::async(std::launch::async, [&] { return apply_import_worlds(b, decide({{"World", resolution}})); });
        auto r1 = one.get();
        auto r2 = two.get();
        ASSERT_TRUE(r1) << r1.error();
        ASSERT_TRUE(r2) << r2.error();
        EXPECT_EQ(*r1, 1u);
        EXPECT_EQ(*r2, 1u);
    }
    const fs::path saves = game() / "saves";
    EXPECT_EQ(test::entry_names(saves), (std::vector<std::string>{"World", "World (2)", "World (3)"}));
    auto world = test::tree_sha1(saves / "World");
    EXPECT_TRUE(world == a_tree || world == b_tree);
    auto second = test::tree_sha1(saves / "World (2)");
    auto third = test::tree_sha1(saves / "World (3)");
    EXPECT_TRUE((second == a_tree && third == b_tree) || (second == b_tree && third == a_tree));

    // Two processes: the lock is a lock file, so tolvex-invoke runs take turns as threads do.
    (void)set_file_copier({});
    auto run = [&](const fs::path& from) {
        return test::run_invoke("cmd_apply_import_worlds",
                                fmt::format(R"({{"savesDir":{},"decisions":[["World","copy"]]}})", test::quoted(from)));
    };
    auto p1 = std::async(std::launch::async, [&] { return run(a); });
    auto p2 = std::async(std::launch::async, [&] { return run(b); });
    EXPECT_EQ(p1.get().out, "1\n");
    EXPECT_EQ(p2.get().out, "1\n");
    EXPECT_EQ(test::entry_names(saves),
              (std::vector<std::string>{"World", "World (2)", "World (3)", "World (4)", "World (5)"}));
    auto fourth = test::tree_sha1(saves / "World (4)");
    auto fifth = test::tree_sha1(saves / "World (5)");
    EXPECT_TRUE((fourth == a_tree && fifth == b_tree) || (fourth == b_tree && fifth == a_tree));
}

TEST_F(OddFilesTest, TwoServerMergesAtOnceKeepBothServers) {
    servers::ServersDat own;
    own.servers.push_back({"Mine", "mine.test", std::nullopt});
    write_file(game() / "servers.dat", *servers::write_servers_dat(own));
    constexpr int Rounds = 10;
    for (int round = 0; round < Rounds; ++round) {
        std::vector<std::future<Result<std::uint64_t>>> merges;
        for (int k = 0; k < 2; ++k) {
            const fs::path theirs = sandbox.home() / fmt::format("l{}-{}", round, k) / "servers.dat";
            servers::ServersDat dat;
            dat.servers.push_back({"Theirs", fmt::format("s{}-{}.test", round, k), std::nullopt});
            write_file(theirs, *servers::write_servers_dat(dat));
            merges.push_back(std::async(std::launch::async, [theirs, round, k] {
                return merge_import_servers(theirs, {{fmt::format("s{}-{}.test", round, k), R::Copy}});
            }));
        }
        for (auto& m : merges) ASSERT_TRUE(m.get());
    }
    auto read = servers::read_maybe_gzipped_file(game() / "servers.dat");
    ASSERT_TRUE(read);
    auto dat = servers::parse_servers_dat(*read);
    ASSERT_TRUE(dat);
    EXPECT_EQ(dat->servers.size(), 1u + 2 * Rounds);
}

// Readers keep the first 10,000 servers of a list as records and the rest as they were read; the
// game lists them all. 6,000 servers copied into 6,000 are all added (those past 10,000 after the
// entries read as records, as a copy goes at the end), the count says so, overwrites still apply,
// and a later merge into the full list adds and overwrites past the cap too. Adding nothing there
// and answering 0 told the wizard "Saved servers: 0" without a reason.
TEST_F(OddFilesTest, AServerMergePastTheListsCapKeepsTheServers) {
    auto list = [](const char* prefix, std::size_t n) {
        servers::ServersDat dat;
        for (std::size_t i = 0; i < n; ++i)
            dat.servers.push_back({fmt::format("{}{}", prefix, i), fmt::format("{}{}.test", prefix, i), std::nullopt});
        return dat;
    };
    servers::ServersDat expected = list("own", 6000);
    write_file(game() / "servers.dat", *servers::write_servers_dat(expected));
    const fs::path theirs = sandbox.home() / "other" / "servers.dat";
    servers::ServersDat source = list("new", 6000);
    source.servers.push_back({"Renamed", "own0.test", std::nullopt});
    source.servers.push_back({"Late", "late.test", std::string("AAAA")});
    write_file(theirs, *servers::write_servers_dat(source));
    std::vector<ItemDecision> decisions;
    for (std::size_t i = 0; i < 6000; ++i) decisions.push_back({fmt::format("new{}.test", i), R::Copy});
    decisions.push_back({"own0.test", R::Overwrite});
    auto merged = merge_import_servers(theirs, decisions);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, 6001u);
    auto read = servers::read_maybe_gzipped_file(game() / "servers.dat");
    ASSERT_TRUE(read);
    auto dat = servers::parse_servers_dat(*read);
    ASSERT_TRUE(dat) << dat.error();
    ASSERT_EQ(dat->servers.size(), servers::ServersDatMaxEntries);
    EXPECT_EQ(dat->unread_count, 2000u);
    EXPECT_EQ(dat->servers.front().name, "Renamed");
    EXPECT_EQ(dat->servers.back().ip, "new3999.test");
    expected.servers.front().name = "Renamed";
    for (std::size_t i = 0; i < 6000; ++i)
        expected.servers.push_back(source.servers[i]);
    EXPECT_TRUE(*read == *servers::write_servers_dat(expected));

    // Into the full list: a copy and two overwrites of a server it does not hold yet, which add it
    // once and then replace what was added.
    auto again = merge_import_servers(
        theirs,
        decide({{"new5999.test", R::Copy}, {"late.test", R::Overwrite}, {"late.test", R::Overwrite}}));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 3u);
    expected.servers.push_back(source.servers[5999]);
    expected.servers.push_back(source.servers.back());
    read = servers::read_maybe_gzipped_file(game() / "servers.dat");
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == *servers::write_servers_dat(expected));
}

// Servers added to a list that holds 10,000 go after the entries read as records. Importing the
// same source again planned them as new (the wizard then copies them once more), and an
// "overwrite" of one of them added it again: the merge is idempotent past the cap as below it. An
// address held there twice is overwritten in its later place, as the merge index keeps the last.
TEST_F(OddFilesTest, ServersPastTheListsCapAreNotAddedTwice) {
    servers::ServersDat own;
    for (std::size_t i = 0; i < servers::ServersDatMaxEntries; ++i)
        own.servers.push_back({fmt::format("own{}", i), fmt::format("own{}.test", i), std::nullopt});
    write_file(game() / "servers.dat", *servers::write_servers_dat(own));
    const fs::path theirs = sandbox.home() / "other" / "servers.dat";
    auto write_source = [&](const std::string& suffix) {
        servers::ServersDat source;
        for (const char* ip : {"a.test", "b.test", "twice.test"})
            source.servers.push_back({ip + suffix, ip, std::nullopt});
        write_file(theirs, *servers::write_servers_dat(source));
    };
    // The entries past the records, as "name@ip" in file order.
    auto past_cap = [&] {
        auto read = servers::read_maybe_gzipped_file(game() / "servers.dat");
        EXPECT_TRUE(read);
        auto dat = servers::parse_servers_dat(read ? *read : "");
        EXPECT_TRUE(dat) << dat.error();
        std::vector<std::string> out;
        if (!dat) return out;
        EXPECT_EQ(dat->servers.size(), servers::ServersDatMaxEntries);
        servers::for_each_unread_server(*dat, [&](const servers::UnreadServer& e) {
            out.push_back(e.server.name + "@" + e.server.ip);
        });
        EXPECT_EQ(out.size(), dat->unread_count);
        return out;
    };
    // The decisions the wizard starts from: a new server is imported, one the list has is skipped.
    auto wizard_decisions = [&] {
        auto plan = plan_import_servers(theirs);
        EXPECT_TRUE(plan) << plan.error();
        std::vector<ItemDecision> out;
        for (const auto& row : plan ? *plan : std::vector<ImportPlanItem>{})
            out.push_back({row.key, row.conflict ? R::Skip : R::Copy});
        return out;
    };

    write_source("");
    auto first = merge_import_servers(theirs, wizard_decisions());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 3u);
    auto twice = merge_import_servers(theirs, decide({{"twice.test", R::Copy}}));
    ASSERT_TRUE(twice) << twice.error();
    const std::vector<std::string> added = {"a.test@a.test", "b.test@b.test", "twice.test@twice.test",
                                            "twice.test@twice.test"};
    EXPECT_EQ(past_cap(), added);

    // The same source again: every row conflicts, and the wizard's decisions add nothing.
    for (const auto& d : wizard_decisions()) EXPECT_EQ(d.resolution, R::Skip) << d.key;
    auto again = merge_import_servers(theirs, wizard_decisions());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(past_cap(), added);

    // Overwrites replace the servers where they stand.
    write_source(" renamed");
    auto overwritten = merge_import_servers(
        theirs, decide({{"b.test", R::Overwrite}, {"B.TEST", R::Skip}, {"twice.test", R::Overwrite}}));
    ASSERT_TRUE(overwritten) << overwritten.error();
    EXPECT_EQ(*overwritten, 2u);
    EXPECT_EQ(past_cap(), (std::vector<std::string>{"a.test@a.test", "b.test renamed@b.test", "twice.test@twice.test",
                                                    "twice.test renamed@twice.test"}));
}

// Another launcher's file can name a server with 65,535 bytes of control characters. The plan
// shows the name as the quick-join list does and the merge writes it so: at most 64 characters,
// each control character a blank; the address, the entry's key, stays as it is.
TEST_F(OddFilesTest, AServerNameIsBoundedInThePlanAndTheMerge) {
    const fs::path theirs = sandbox.home() / "other" / "servers.dat";
    servers::ServersDat source;
    source.servers.push_back({std::string(60'000, '\x01'), "odd.test", std::nullopt});
    source.servers.push_back({"Tab\tname", "tab.test", std::nullopt});
    write_file(theirs, *servers::write_servers_dat(source));
    const std::string shown = std::string(servers::DisplayNameMaxChars, ' ') + "\xE2\x80\xA6";
    auto plan = plan_import_servers(theirs);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->size(), 2u);
    EXPECT_EQ((*plan)[0].label, shown);
    EXPECT_EQ((*plan)[0].key, "odd.test");
    EXPECT_EQ((*plan)[1].label, "Tab name");
    auto merged = merge_import_servers(theirs, decide({{"odd.test", R::Copy}, {"tab.test", R::Copy}}));
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, 2u);
    auto read = servers::read_maybe_gzipped_file(game() / "servers.dat");
    ASSERT_TRUE(read);
    auto dat = servers::parse_servers_dat(*read);
    ASSERT_TRUE(dat) << dat.error();
    ASSERT_EQ(dat->servers.size(), 2u);
    EXPECT_EQ(dat->servers[0].name, shown);
    EXPECT_EQ(dat->servers[0].ip, "odd.test");
    EXPECT_EQ(dat->servers[1].name, "Tab name");
}

// The game keeps a list of any length. A merge into one of 12,000 servers (the reader keeps the
// first 10,000 as records) writes back all 12,000 as they were, with their own tags, the overwrite
// it was asked for and the copy at the end; the next read still sees the whole list.
TEST_F(OddFilesTest, AServerMergeIntoAListPastTheCapKeepsTheRest) {
    constexpr std::size_t Own = 12'000;
    servers::ServersDat own;
    for (std::size_t i = 0; i < Own; ++i)
        own.servers.push_back({fmt::format("own{}", i), fmt::format("own{}.test", i),
                               i % 2 ? std::optional<std::string>("AAAA") : std::nullopt,
                               std::string("\x01\x00\x06hidden\x01", 10)});
    own.other_tags = std::string("\x03\x00\x07version\x00\x00\x00\x07", 14);
    const std::string before = *servers::write_servers_dat(own);
    write_file(game() / "servers.dat", before);
    const fs::path theirs = sandbox.home() / "other" / "servers.dat";
    servers::ServersDat source;
    source.servers.push_back({"Renamed", "own1.test", std::nullopt});
    source.servers.push_back({"New", "new.test", std::nullopt});
    write_file(theirs, *servers::write_servers_dat(source));

    auto merged = merge_import_servers(theirs, decide({{"own1.test", R::Overwrite}, {"new.test", R::Copy}}));
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, 2u);
    auto read = servers::read_maybe_gzipped_file(game() / "servers.dat");
    ASSERT_TRUE(read);
    auto dat = servers::parse_servers_dat(*read);
    ASSERT_TRUE(dat) << dat.error();
    ASSERT_EQ(dat->servers.size() + dat->unread_count, Own + 1);
    EXPECT_EQ(dat->servers[1].name, "Renamed");
    EXPECT_EQ(dat->servers[1].other_tags, own.servers[1].other_tags);
    EXPECT_EQ(dat->other_tags, own.other_tags);
    // Apart from the one overwritten entry (its icon gone) and the copy at the end, the file is byte
    // for byte the old one: the 2,000 entries past the cap among them.
    own.servers[1] = {"Renamed", "own1.test", std::nullopt, own.servers[1].other_tags};
    own.servers.push_back(source.servers[1]);
    EXPECT_TRUE(*read == *servers::write_servers_dat(own));
}

// A servers.dat or options.txt that is a link to a file shared with another game folder: the merge
// and the options apply write where the link leads, so the link stays and the shared file changes.
TEST_F(OddFilesTest, MergesAndOptionsWriteThroughTheUsersLinks) {
    const fs::path shared = sandbox.home() / "shared";
    const fs::path theirs = sandbox.home() / "other" / "servers.dat";
    servers::ServersDat new_list;
    new_list.servers.push_back({"New", "new.test", std::nullopt});
    write_file(theirs, *servers::write_servers_dat(new_list));
    write_file(source() / "options.txt", "fov:1\n");
    servers::ServersDat old_list;
    old_list.servers.push_back({"Old", "old.test", std::nullopt});
    struct Case {
        const char* name;
        std::string old_content;
        std::function<Status()> apply;
        std::function<void(const std::string&)> check;
    } cases[] = {
        {"servers.dat", *servers::write_servers_dat(old_list),
         [&]() -> Status {
             auto merged = merge_import_servers(theirs, decide({{"new.test", R::Copy}}));
             if (!merged) return fail(merged.error());
             return ok();
         },
         [](const std::string& bytes) {
             auto dat = servers::parse_servers_dat(bytes);
             ASSERT_TRUE(dat) << dat.error();
             ASSERT_EQ(dat->servers.size(), 2u);
             EXPECT_EQ(dat->servers[1].ip, "new.test");
         }},
        {"options.txt", "fov:0\n", [&] { return apply_import_options(source() / "options.txt"); },
         [](const std::string& text) { EXPECT_EQ(text, "fov:1\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = shared / c.name;
        write_file(target, c.old_content);
        fs::create_directories(game());
        fs::create_symlink(target, game() / c.name);
        ASSERT_TRUE(c.apply());
        EXPECT_TRUE(fs::is_symlink(game() / c.name));
        c.check(test::read_file(target));
        // A dangling link gets its file where it points.
        fs::remove(target);
        ASSERT_TRUE(c.apply());
        EXPECT_TRUE(fs::is_symlink(game() / c.name));
        EXPECT_TRUE(fs::is_regular_file(target));
    }
}

// An apply killed while it builds a world leaves its unfinished copy beside the world. That copy is
// never listed as a world, and the next start (or the next apply of the item) removes it; the old
// world stays whole under its name throughout.
TEST_F(OddFilesTest, WhatAKilledApplyLeavesIsNeverAWorldAndIsSettledAtStart) {
    const fs::path saves = game() / "saves";
    test::make_world(source() / "saves", "World", {{"a.dat", "new"}, {"b.dat", "new"}, {"c.dat", "new"}});
    test::make_world(saves, "World", {{"old.dat", "old"}});
    const auto old_tree = test::tree_sha1(saves / "World");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int copies = 0;
        (void)set_file_copier([&](const fs::path& from, const fs::path& to) -> Status {
            if (++copies == 3) ::raise(SIGKILL); // killed between two writes of the copy
            std::error_code ec;
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            return ok();
        });
        (void)apply_import_worlds(source() / "saves", decide({{"World", R::Overwrite}}));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto names = test::entry_names(saves);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "World");
    EXPECT_TRUE(names[0].starts_with(".tolvex-")) << names[0];
    // Earlier builds' fixed names, of a replacement killed between its two renames.
    test::make_world(saves, ".Other.import-old", {{"old.dat", "other"}});
    const auto other_tree = test::tree_sha1(saves / ".Other.import-old");

    auto listed = servers::read_world_items(saves);
    ASSERT_TRUE(listed);
    std::vector<std::string> folders;
    for (const auto& w : *listed) folders.push_back(w.ip_or_folder);
    EXPECT_EQ(folders, std::vector<std::string>{"World"});
    auto plan = plan_import_worlds(saves);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->size(), 1u);

    settle_import_leftovers();
    EXPECT_EQ(test::entry_names(saves), (std::vector<std::string>{"Other", "World"}));
    EXPECT_EQ(test::tree_sha1(saves / "World"), old_tree);
    EXPECT_EQ(test::tree_sha1(saves / "Other"), other_tree);
}

TEST_F(OddFilesTest, NamesAsLongAsNamesCanBe) {
    const std::string world(250, 'w');
    const std::string pack = std::string(245, 'p') + ".zip";
    test::make_world(source() / "saves", world);
    write_file(source() / "resourcepacks" / pack, "pack");
    for (R resolution : {R::Overwrite, R::Overwrite}) {
        auto n = apply_import_worlds(source() / "saves", decide({{world, resolution}}));
        ASSERT_TRUE(n) << n.error();
        auto p = apply_import_files(source() / "resourcepacks", game() / "resourcepacks", decide({{pack, resolution}}));
        ASSERT_TRUE(p) << p.error();
    }
    EXPECT_EQ(test::tree_sha1(game() / "saves" / world), test::tree_sha1(source() / "saves" / world));
    EXPECT_EQ(test::entry_names(game() / "resourcepacks"), std::vector<std::string>{pack});
}

TEST_F(OddFilesTest, ANulInsideAPathIsRefused) {
    test::make_world(source() / "saves", "World");
    write_file(source() / "options.txt", "theirs\n");
    write_file(game() / "options.txt", "mine\n");
    // "{source}\u0000/../x": the system would read only the part before the NUL.
    const std::string cut = test::quoted(source()).insert(test::quoted(source()).size() - 1, "\\u0000/elsewhere");
    const std::string saves_cut =
        test::quoted(source() / "saves").insert(test::quoted(source() / "saves").size() - 1, "\\u0000/x");
    struct Case {
        std::string command, payload;
    } cases[] = {
        {"cmd_plan_import_files", fmt::format(R"({{"sourceDir":{},"category":"resourcepacks"}})", cut)},
        {"cmd_plan_import_worlds", fmt::format(R"({{"savesDir":{}}})", saves_cut)},
        {"cmd_apply_import_worlds", fmt::format(R"({{"savesDir":{},"decisions":[["World","copy"]]}})", saves_cut)},
        {"cmd_apply_import_options",
         fmt::format(R"({{"optionsPath":{}}})",
                     test::quoted(source() / "options.txt").insert(test::quoted(source() / "options.txt").size() - 1, "\\u0000.bak"))},
        {"cmd_validate_import_source", fmt::format(R"({{"launcher":"vanilla","root":{}}})", cut)},
        {"cmd_plan_import_servers", fmt::format(R"({{"serversPath":{}}})", cut)},
        {"cmd_identify_import_mods", fmt::format(R"({{"sourceModsDir":{},"knownLoader":null,"knownVersion":null}})", cut)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto reply = test::call(c.command, c.payload);
        ASSERT_FALSE(reply) << test::text(reply);
        EXPECT_EQ(reply.error(), "Invalid argument (os error 22)");
    }
    EXPECT_EQ(test::read_file(game() / "options.txt"), "mine\n");
    EXPECT_FALSE(fs::exists(game() / "saves"));
}

} // namespace
} // namespace tolvex::import
