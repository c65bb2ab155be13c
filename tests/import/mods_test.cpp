// Mods from another launcher: identification against a loopback catalogue and the copy into a
// module layer with its records.
#include "catalogue/fake_catalogue.hpp"
#include "core/common/http.hpp"
#include "core/import/import.hpp"
#include "core/library/library.hpp"
#include "import/kit.hpp"
#include "versions/mojang_fake.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvex::import {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalogue;
using test::write_file;

// Fixture for identification. A test writes jars into `mods()`, registers what the catalogue
// answers for their digests with `known`, then runs the identify command through `identify` and
// compares the parsed reply. The catalogue is built from the `sandbox` of the base class, which
// exists before `cat` does. A digest without a registered answer gets a 404, so a jar that skips
// `known` stays unmatched.
class IdentifyTest : public test::SandboxTest {
protected:
    FakeCatalogue cat{sandbox};
    fs::path mods() const { return sandbox.home() / "other" / "mods"; }

    // Serves `jar`'s digest (from sha1sum) as a version of `project` with these loaders and games.
    void known(const std::string& jar, const std::string& project, std::vector<std::string> loaders,
               std::vector<std::string> games = {"1.20.1"}) {
        // The digest is taken from the file on disk, so the jar has to be written before `known`
        // is called. For a missing file `sha1sum` gives an empty string, which the length check
        // turns into a test failure instead of a route that no lookup would reach. The assertion
        // leaves this helper only; the calling test goes on.
        const std::string digest = test::sha1sum(mods() / jar);
        ASSERT_EQ(digest.size(), 40u);
        test::FakeProject p{.id = project};
        p.title = "Title " + project;
        test::FakeVersion v{.id = "v-" + jar, .game_versions = std::move(games), .loaders = std::move(loaders)};
        std::string body = FakeCatalogue::version_json(p, v).dump();
        // The route is the path with the digest in it; the algorithm travels in the query. The
        // handler holds its own copy of `body`, because it runs when a lookup arrives, after this
        // function has returned.
        cat.fake.handle(FakeCatalogue::api("/version_file/" + digest),
                        [body](const httplib::Request&, httplib::Response& res) {
                            res.set_content(body, "application/json");
                        });
        cat.fake.serve_json(FakeCatalogue::api("/project/" + project), FakeCatalogue::project_json(p).dump());
    }
    ModIdentifyResult identify(std::optional<std::string> loader = {}, std::optional<std::string> version = {}) {
        // An absent loader or version goes out as JSON null, meaning not known, so that the
        // command has to detect it from the jars.
        auto r = test::call_json("cmd_identify_import_mods",
                            json::Value{{"sourceModsDir", mods().string()},
                                        {"knownLoader", loader ? json::Value(*loader) : json::Value()},
                                        {"knownVersion", version ? json::Value(*version) : json::Value()}});
        EXPECT_TRUE(r) << r.error();
        // The reply is written out and parsed again, so the candidates are read from JSON text, as
        // a caller of the command receives them, and not from the value in memory.
        auto parsed = json::from_value<json::Value>(json::Value::parse(r->dump()));
        ModIdentifyResult out;
        for (const auto& c : (*parsed)["candidates"])
            out.candidates.push_back(*json::from_value<ImportedModCandidate>(c));
        // A null leaves the optional empty, which lets the tests tell "nothing detected" apart
        // from a detected value.
        if ((*parsed)["detectedLoader"].is_string()) out.detectedLoader = (*parsed)["detectedLoader"];
        if ((*parsed)["detectedVersion"].is_string()) out.detectedVersion = (*parsed)["detectedVersion"];
        return out;
    }
};

TEST_F(IdentifyTest, OnlyLowerCaseJarsAreTakenAndUnreadableOnesAreUnmatched) {
    write_file(mods() / "a.jar", "jar a");
    write_file(mods() / "b.txt", "text");
    write_file(mods() / "C.JAR", "capital");
    // A folder whose name ends in .jar is still listed, but has no bytes to digest: it comes back
    // with an empty `sha1` rather than being dropped or failing the listing.
    fs::create_directories(mods() / "folder.jar");
    auto jars = hash_import_mod_jars(mods());
    // The listing comes in no promised order, so it is sorted before entries are addressed by
    // index.
    std::sort(jars.begin(), jars.end(), [](auto& x, auto& y) { return x.filename < y.filename; });
    ASSERT_EQ(jars.size(), 2u);
    EXPECT_EQ(jars[0].filename, "a.jar");
    EXPECT_EQ(jars[0].sha1, test::sha1sum(mods() / "a.jar"));
    EXPECT_EQ(jars[1].filename, "folder.jar");
    EXPECT_EQ(jars[1].sha1, std::nullopt);

    // With the folder gone a single candidate is left, and the whole reply can be compared as
    // text. That also fixes the order of the keys and that missing values are written as null
    // instead of being left out.
    fs::remove_all(mods() / "folder.jar");
    auto r = test::call_json("cmd_identify_import_mods", json::Value{{"sourceModsDir", mods().string()},
                                                                {"knownLoader", nullptr},
                                                                {"knownVersion", nullptr}});
    EXPECT_EQ(test::text(r),
              R"({"candidates":[{"filename":"a.jar","matched":false,"projectId":null,"title":null,"iconUrl":null,"author":null,"loader":null,"loaders":[],"versionId":null,"versionNumber":null,"datePublished":null,"loaderMismatch":false}],"detectedLoader":null,"detectedVersion":null})");
    // The unknown digest was asked for once, with the product's User-Agent.
    auto asked = cat.fake.requests();
    // One request in total also shows that no project is fetched for a jar whose version lookup
    // failed.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/v2/version_file/" + test::sha1sum(mods() / "a.jar"));
    EXPECT_EQ(asked[0].query, "algorithm=sha1");
    EXPECT_EQ(asked[0].headers["user-agent"], common::product_user_agent());
    // The status stays readable after the command has ended and holds the last step: jar 1 of 1.
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Checking 'a.jar' against Modrinth", 1, 1}));

    // A missing folder: no candidates, the known values as given.
    auto none = test::call_json("cmd_identify_import_mods", json::Value{{"sourceModsDir", (mods() / "gone").string()},
                                                                   {"knownLoader", "forge"},
                                                                   {"knownVersion", "1.8.9"}});
    EXPECT_EQ(test::text(none), R"({"candidates":[],"detectedLoader":"forge","detectedVersion":"1.8.9"})");
}

TEST_F(IdentifyTest, MatchesDetectionAndMismatches) {
    write_file(mods() / "sodium.jar", "sodium bytes");
    write_file(mods() / "lithium.jar", "lithium bytes");
    write_file(mods() / "forgeonly.jar", "forge bytes");
    // Two of the three jars list fabric, while quilt and forge are listed by one each, so fabric
    // is the loader to detect.
    known("sodium.jar", "AANobbMI", {"fabric", "quilt"}, {"1.20.1", "1.20.2"});
    known("lithium.jar", "gvQqBUqZ", {"fabric"}, {"1.20.1"});
    known("forgeonly.jar", "FORGEMOD", {"forge"}, {"1.20.2"});
    auto r = identify();
    EXPECT_EQ(r.detectedLoader, "fabric");
    EXPECT_EQ(r.detectedVersion, "1.20.1");
    ASSERT_EQ(r.candidates.size(), 3u);
    for (const auto& c : r.candidates) {
        SCOPED_TRACE(c.filename);
        EXPECT_TRUE(c.matched);
        // `loader` holds the loader detected for the whole folder, even on the forge jar. What a
        // jar itself supports is in `loaders`, and the mismatch flag says that the first is not
        // among the second: here {"forge"} lacks fabric.
        EXPECT_EQ(c.loader, "fabric");
        EXPECT_EQ(c.loaderMismatch, c.filename == "forgeonly.jar");
        EXPECT_EQ(c.versionId, "v-" + c.filename);
        EXPECT_EQ(c.author, "someone");
        EXPECT_EQ(c.datePublished, "2024-05-01T10:00:00.000000Z");
    }
    // One lookup per jar and one project per match, each once.
    EXPECT_EQ(cat.fake.total(), 6);
    for (auto req : cat.fake.requests()) EXPECT_EQ(req.headers["user-agent"], common::product_user_agent());

    // A known loader is used as sent.
    r = identify("forge", "1.8.9");
    // The values sent win over what the jars say: 1.8.9 is served for none of them and still comes
    // back. The mismatches turn round with the loader, so now the two fabric jars are flagged and
    // the forge one is not.
    EXPECT_EQ(r.detectedLoader, "forge");
    EXPECT_EQ(r.detectedVersion, "1.8.9");
    for (const auto& c : r.candidates) EXPECT_EQ(c.loaderMismatch, c.filename != "forgeonly.jar") << c.filename;
}

TEST_F(IdentifyTest, TiesGoToTheValueThatReachedTheTopCountFirstInJarOrder) {
    // Jar order is the listing order; read it back to build the expectation.
    write_file(mods() / "one.jar", "one");
    write_file(mods() / "two.jar", "two");
    auto order = hash_import_mod_jars(mods());
    ASSERT_EQ(order.size(), 2u);
    // The answers are handed out after the listing, so the first jar in order is the forge one on
    // any file system. Every loader and game version has a count of one, and the tie falls to the
    // first jar's forge and 1.19.
    known(order[0].filename, "FIRST", {"forge"}, {"1.19"});
    known(order[1].filename, "SECOND", {"fabric"}, {"1.20"});
    auto r = identify();
    EXPECT_EQ(r.detectedLoader, "forge");
    EXPECT_EQ(r.detectedVersion, "1.19");
    // Candidates keep the listing order, so index 1 is the fabric jar, which does not fit the
    // detected forge.
    EXPECT_EQ(r.candidates[1].loaderMismatch, true);
}

TEST_F(IdentifyTest, FailedLookupsLeaveJarsUnmatched) {
    struct Case {
        std::string name;
        // Registers the failing answer for the lookup path it is given. The cases share one jar
        // and so one path, and each registration replaces the one before it.
        std::function<void(const std::string& path)> serve;
    };
    const std::vector<Case> cases = {
        {"404", [&](const std::string& p) { cat.fake.serve_json(p, R"({"error":"not_found"})", 404); }},
        {"500", [&](const std::string& p) { cat.fake.serve_json(p, "{}", 500); }},
        {"rate limited", [&](const std::string& p) { cat.fake.serve_json(p, R"({"error":"ratelimited"})", 429); }},
        {"not a version", [&](const std::string& p) { cat.fake.serve_json(p, R"({"id":"x"})"); }},
        {"not JSON", [&](const std::string& p) { cat.fake.serve_json(p, "<html>"); }},
        {"too long", [&](const std::string& p) {
             // Valid JSON just over the limit: 8 bytes before the padding and 2 after it make the
             // body 10 bytes longer than `MaxCatalogueReplyBytes`.
             std::string huge = R"({"pad":")" + std::string(MaxCatalogueReplyBytes, 'x') + R"("})";
             cat.fake.serve_json(p, huge);
         }},
    };
    // The content is no zip, so there is no descriptor inside to name a loader, and `loaders`
    // stays empty when the lookup fails.
    write_file(mods() / "m.jar", "m bytes");
    const std::string path = FakeCatalogue::api("/version_file/" + test::sha1sum(mods() / "m.jar"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve(path);
        // A failed lookup costs that jar its match, not the call: the command still succeeds and
        // lists the jar.
        auto r = identify();
        ASSERT_EQ(r.candidates.size(), 1u);
        EXPECT_FALSE(r.candidates[0].matched);
        EXPECT_TRUE(r.candidates[0].loaders.empty());
        EXPECT_EQ(r.detectedLoader, std::nullopt);
    }

    // A failed project fetch keeps the match without title, icon or author.
    known("m.jar", "NOPROJ", {"fabric"});
    // This has to follow `known`, which registers a good answer for the same project path; in the
    // other order the title would be found.
    cat.fake.serve_json(FakeCatalogue::api("/project/NOPROJ"), "{}", 503);
    auto r = identify();
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_TRUE(r.candidates[0].matched);
    EXPECT_EQ(r.candidates[0].projectId, "NOPROJ");
    EXPECT_EQ(r.candidates[0].title, std::nullopt);
    EXPECT_EQ(r.candidates[0].iconUrl, std::nullopt);
    EXPECT_EQ(r.candidates[0].author, std::nullopt);
}

TEST_F(IdentifyTest, UnmatchedJarsTellTheLoadersTheirDescriptorsName) {
    // None of these is in the catalogue (every lookup answers 404).
    const std::string toml = "modLoader=\"javafml\"\n[[mods]]\nmodId=\"oldore\"\n";
    write_file(mods() / "oldore-forge.jar", test::make_stored_zip({{"META-INF/mods.toml", toml}}));
    write_file(mods() / "homemade.jar", test::make_stored_zip({{"fabric.mod.json", R"({"schemaVersion":1,"id":"homemade"})"}}));
    // An empty object is enough for the fabric descriptor: the file's presence names the loader,
    // without an id or a schema version.
    write_file(mods() / "both.jar", test::make_stored_zip({{"fabric.mod.json", "{}"}, {"META-INF/mods.toml", toml}}));
    write_file(mods() / "library.jar", test::make_stored_zip({{"com/example/Lib.class", "cafebabe"}}));
    write_file(mods() / "not-a-zip.jar", "just bytes");
    struct Want {
        std::vector<std::string> loaders;
        bool mismatch_fabric;
        bool mismatch_forge;
    };
    // A jar is a mismatch when it names loaders and the wanted one is not among them. With fabric
    // wanted, {"forge"} is flagged and {"fabric", "forge"} is not. An empty list is no evidence
    // either way, so a library or an unreadable zip is not flagged.
    const std::map<std::string, Want> want = {
        {"oldore-forge.jar", {{"forge"}, true, false}},
        {"homemade.jar", {{"fabric"}, false, true}},
        {"both.jar", {{"fabric", "forge"}, false, false}},
        {"library.jar", {{}, false, false}},
        {"not-a-zip.jar", {{}, false, false}},
    };
    for (const char* loader : {"fabric", "forge"}) {
        SCOPED_TRACE(loader);
        auto r = identify(loader, "1.20.1");
        ASSERT_EQ(r.candidates.size(), want.size());
        for (const auto& c : r.candidates) {
            SCOPED_TRACE(c.filename);
            const Want& w = want.at(c.filename);
            EXPECT_FALSE(c.matched);
            // Even with a known loader sent, an unmatched jar has no `loader`; its descriptor
            // fills `loaders` alone.
            EXPECT_EQ(c.loader, std::nullopt);
            EXPECT_EQ(c.loaders, w.loaders);
            EXPECT_EQ(c.loaderMismatch, std::string(loader) == "fabric" ? w.mismatch_fabric : w.mismatch_forge);
        }
    }
    // Nothing detected and nothing known: the loaders are told, nothing is a mismatch.
    auto r = identify();
    // Descriptors do not take part in detection: forge and fabric are both named in this folder,
    // yet no loader is detected. Without one there is nothing to compare a jar with, hence no
    // mismatch below.
    EXPECT_EQ(r.detectedLoader, std::nullopt);
    for (const auto& c : r.candidates) {
        EXPECT_EQ(c.loaders, want.at(c.filename).loaders) << c.filename;
        EXPECT_FALSE(c.loaderMismatch) << c.filename;
    }
}

// Fixture for the copy into a layer. `mods()` is the other launcher's folder and `layer()` the
// target, built from the same version, module and layer ids that `copy` passes on, so the tests
// can look at the result directly. Candidates are made by hand here, and no catalogue is asked.
class CopyModsTest : public test::SandboxTest {
protected:
    // The copier is shared by the whole process. A test may install one that holds references to
    // its own locals, so it is taken out again before those references could be used by the next
    // test.
    void TearDown() override { (void)set_file_copier({}); }
    fs::path mods() const { return sandbox.home() / "other" / "mods"; }
    fs::path layer() const { return library::layer_enabled_dir("1.20.1", "imported", "main"); }
    // An identified candidate with its details filled in. Passing `std::nullopt` as the loader
    // clears `loader` but leaves `loaders` at {"fabric"}, which shows which of the two decides
    // about a record.
    static ImportedModCandidate matched(std::string file, std::string project, std::optional<std::string> loader = "fabric") {
        return {.filename = std::move(file), .matched = true, .projectId = std::move(project), .title = "T",
                .iconUrl = "https://cdn.example/i.png", .author = "A", .loader = std::move(loader),
                .loaders = {"fabric"}, .versionId = "VER", .versionNumber = "1.0", .datePublished = "2024"};
    }
    Result<std::uint64_t> copy(const std::vector<ImportedModCandidate>& candidates,
                               const std::vector<std::string>& names, std::string version = "1.20.1") {
        return copy_import_mods_to_layer(mods(), version, "imported", "main", candidates, names);
    }
};

// A jar that is read-only in the other launcher's folder, imported once and again: the copy is the
// launcher's own, writable by its owner, whatever the original's mode.
TEST_F(CopyModsTest, AReadOnlyJarIsCopiedInTheLaunchersOwnMode) {
    write_file(mods() / "sodium.jar", "sodium");
    fs::permissions(mods() / "sodium.jar",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The second round matters: had the first copy taken over the read-only mode, an ordinary user
    // could not write over it.
    for (int import = 1; import <= 2; ++import) {
        SCOPED_TRACE(import);
        auto n = copy({matched("sodium.jar", "AANobbMI")}, {"sodium.jar"});
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(test::read_file(layer() / "sodium.jar"), "sodium");
        const auto mode = fs::status(layer() / "sodium.jar").permissions();
        EXPECT_NE(mode & fs::perms::owner_write, fs::perms::none);
#ifndef _WIN32
        EXPECT_EQ(mode & (fs::perms::others_write | fs::perms::owner_exec), fs::perms::none);
#endif
    }
}

TEST_F(CopyModsTest, RecordsForIdentifiedJarsOnly) {
    write_file(mods() / "sodium.jar", "sodium");
    write_file(mods() / "plain.jar", "plain");
    write_file(mods() / "noloader.jar", "noloader");
    write_file(mods() / "untitled.jar", "untitled");
    // An older record of sodium.jar is replaced; one of another file stays.
    ASSERT_TRUE(library::write_modrinth_metadata(
        layer(), {library::DownloadedMod{.filename = "sodium.jar", .project_id = "OLD", .title = "Old", .loader = "fabric"},
                  library::DownloadedMod{.filename = "other.jar", .project_id = "KEEP", .title = "Keep", .loader = "fabric"}}));
    // Identified but without a title: the record must fall back to the file name.
    auto untitled = matched("untitled.jar", "UNT");
    untitled.title.reset();
    std::vector<ImportedModCandidate> candidates = {matched("sodium.jar", "AANobbMI"),
                                                    {.filename = "plain.jar"},
                                                    matched("noloader.jar", "NOL", std::nullopt),
                                                    untitled};
    auto n = copy(candidates, {"sodium.jar", "plain.jar", "noloader.jar", "untitled.jar", "sodium.jar"});
    ASSERT_TRUE(n) << n.error();
    // The count is of copies made, not of distinct files: sodium.jar is named twice and counts
    // twice.
    EXPECT_EQ(*n, 5u);
    for (const char* f : {"sodium.jar", "plain.jar", "noloader.jar", "untitled.jar"})
        EXPECT_EQ(test::sha1sum(layer() / f), test::sha1sum(mods() / f)) << f;
    auto records = library::read_modrinth_metadata(layer());
    // Plain.jar has no match and noloader.jar no loader, so neither gets a record. The order is
    // that of a replaced record moving to the end: other.jar stays in front, sodium.jar is added,
    // then untitled.jar, and the second copy of sodium.jar puts its record behind that one.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].filename, "other.jar");
    EXPECT_EQ(records[1], (library::DownloadedMod{.filename = "untitled.jar", .project_id = "UNT", .title = "untitled.jar",
                                                  .author = "A", .icon_url = "https://cdn.example/i.png", .loader = "fabric",
                                                  .loaders = {"fabric"}, .required_deps = {}, .version_id = "VER",
                                                  .version_number = "1.0", .date_published = "2024"}));
    EXPECT_EQ(records[2].filename, "sodium.jar");
    EXPECT_EQ(records[2].project_id, "AANobbMI");
    EXPECT_EQ(records[2].title, "T");
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Copying mod 'sodium.jar'", 5, 5}));
}

TEST_F(CopyModsTest, AnUnmatchedJarReplacingAFileDropsTheOldRecord) {
    write_file(layer() / "mod.jar", "old identified file");
    ASSERT_TRUE(library::write_modrinth_metadata(
        layer(), {library::DownloadedMod{.filename = "mod.jar", .project_id = "OLD", .title = "Old", .loader = "fabric"}}));
    write_file(mods() / "mod.jar", "another file of that name");
    // The old record described the bytes that were just replaced. Keeping it would tie the new
    // file to a project it does not come from, so it goes although nothing takes its place.
    ASSERT_TRUE(copy({{.filename = "mod.jar"}}, {"mod.jar"}));
    EXPECT_EQ(test::read_file(layer() / "mod.jar"), "another file of that name");
    EXPECT_TRUE(library::read_modrinth_metadata(layer()).empty());
}

TEST_F(CopyModsTest, TheLayersOwnFolderAsTheSourceChangesNoRecord) {
    write_file(layer() / "mod.jar", "identified file");
    const library::DownloadedMod record{.filename = "mod.jar", .project_id = "OLD", .title = "Old", .loader = "fabric"};
    ASSERT_TRUE(library::write_modrinth_metadata(layer(), {record}));
    // Calls the folder version directly, since `copy` reads from `mods()`. The candidate is
    // unmatched, as in the test above, but the file is not replaced by another one, so its record
    // still holds. It counts as copied and its bytes stay whole.
    auto n = copy_import_mods(layer(), layer(), {{.filename = "mod.jar"}}, {"mod.jar"});
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(test::read_file(layer() / "mod.jar"), "identified file");
    EXPECT_EQ(library::read_modrinth_metadata(layer()), std::vector<library::DownloadedMod>{record});
}

TEST_F(CopyModsTest, NamesAndIdsThatAreNotPlain) {
    write_file(mods() / "ok.jar", "ok");
    // The first name below, seen from `mods()`, leads to this very file, as does the absolute
    // path. It exists, so these names are passed over for their form and not because nothing is
    // there.
    write_file(sandbox.home() / "x.jar", "outside");
    // Names that would read or write elsewhere are passed over like missing files.
    auto n = copy({}, {"../../x.jar", (sandbox.home() / "x.jar").string(), "..", "", "sub/ok.jar", "ok.jar"});
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u);
    // Passed-over names still advance the position: ok.jar is the sixth of six although it is the
    // one file copied.
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Copying mod 'ok.jar'", 6, 6}));
    EXPECT_EQ(test::entry_names(layer()), (std::vector<std::string>{"modrinth_metadata.json", "ok.jar"}));

    // A version id that is not one plain name is refused before anything is created.
    fs::remove_all(sandbox.app_dir());
    // The application folder was removed first, so its absence after the loop proves that the
    // check comes before any folder is made. The empty id is refused like the others.
    for (const std::string bad : {"../evil", "a/b", "..", ""}) {
        SCOPED_TRACE(bad);
        auto refused = copy({}, {"ok.jar"}, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), fmt::format("Invalid version id: {}", bad));
    }
    EXPECT_FALSE(fs::exists(sandbox.app_dir()));
}

TEST_F(CopyModsTest, MissingFilesAdvanceThePosition) {
    write_file(mods() / "a.jar", "a");
    write_file(mods() / "c.jar", "c");
    fs::create_directories(mods() / "dir.jar");
    std::vector<ImportStatus> seen;
    (void)set_file_copier([&](const fs::path& from, const fs::path& to) -> Status {
        // The status is read inside the copier, at the moment a file is about to be copied, since
        // afterwards only the last step would be visible.
        seen.push_back(import_status_snapshot());
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        return ok();
    });
    auto n = copy({}, {"a.jar", "b.jar", "dir.jar", "c.jar"});
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    // The copier runs for the two regular files alone. The missing b.jar and the folder dir.jar
    // take positions 2 and 3 without a copy, so c.jar is reported as 4 of 4.
    EXPECT_EQ(seen, (std::vector<ImportStatus>{{"Copying mod 'a.jar'", 1, 4}, {"Copying mod 'c.jar'", 4, 4}}));

    // No names: the folder and its (empty) records exist afterwards.
    fs::remove_all(sandbox.app_dir());
    EXPECT_EQ(copy({}, {}), Result<std::uint64_t>(0));
    EXPECT_EQ(test::read_file(layer() / "modrinth_metadata.json"), "[]");
}

TEST_F(CopyModsTest, UnreadableRecordsFailBeforeCopying) {
    write_file(mods() / "a.jar", "a");
    // A record without its `project_id` makes the list unreadable. The old records are needed to
    // write the new list, so they are read first and a failure leaves both the folder and this
    // file as they were.
    write_file(layer() / "modrinth_metadata.json", R"([{"filename":"x.jar"}])");
    auto n = copy({matched("a.jar", "P")}, {"a.jar"});
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), fmt::format("Could not read {}: missing field `project_id`",
                                     (layer() / "modrinth_metadata.json").string()));
    EXPECT_FALSE(fs::exists(layer() / "a.jar"));
    EXPECT_EQ(test::read_file(layer() / "modrinth_metadata.json"), R"([{"filename":"x.jar"}])");
}

TEST_F(CopyModsTest, ThroughTheCommand) {
    write_file(mods() / "a.jar", "a");
    // The arguments without the outer braces, so that the cases below can each add their own
    // `candidates`. The path goes through `quoted` because it may hold characters that JSON must
    // escape.
    const std::string base = fmt::format(R"("sourceModsDir":{},"versionId":"1.20.1","moduleId":"imported","layerId":"main","filenames":["a.jar"])",
                                         test::quoted(mods()));
    // The array form of a candidate, in the order of its keys.
    auto n = test::call("cmd_copy_import_mods",
                        "{" + base + R"(,"candidates":[["a.jar",true,"PRJ","Title",null,null,"fabric",["fabric"],"V","1",null,false]]})");
    EXPECT_EQ(test::text(n), "1");
    auto records = library::read_modrinth_metadata(layer());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].project_id, "PRJ");

    struct Case {
        std::string candidates;
        std::string error;
    };
    // A bad candidate is refused while the arguments are read, and the message names the argument
    // and the command before the cause.
    const std::string prefix = "invalid args `candidates` for command `cmd_copy_import_mods`: ";
    // `loaders` and `matched` have to be present, and `matched` must be a real boolean. Fields
    // such as `projectId` and `title` are missing here too, but they are optional and cause no
    // error.
    for (const auto& c : std::vector<Case>{
             {R"([{"filename":"a.jar","matched":true,"loaderMismatch":false}])", "missing field `loaders`"},
             {R"([{"filename":"a.jar","loaders":[],"loaderMismatch":false}])", "missing field `matched`"},
             {R"([{"filename":"a.jar","matched":"yes","loaders":[],"loaderMismatch":false}])",
              "invalid type: string \"yes\", expected a boolean"}}) {
        SCOPED_TRACE(c.candidates);
        auto refused = test::call("cmd_copy_import_mods", "{" + base + R"(,"candidates":)" + c.candidates + "}");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), prefix + c.error);
    }
    // Without a title the candidate reads as untitled.
    auto untitled = test::call("cmd_copy_import_mods",
                               "{" + base + R"(,"candidates":[{"filename":"a.jar","matched":true,"projectId":"P","loader":"forge","loaders":[],"loaderMismatch":true,"junk":1}]})");
    // The unknown key is ignored, and a flagged mismatch does not stop the copy: the flag informs
    // the user, and the names sent decide what is copied.
    EXPECT_EQ(test::text(untitled), "1");
    records = library::read_modrinth_metadata(layer());
    // Still one record, as the second import of a.jar replaced the first one's. Its loader comes
    // from `loader`, even with `loaders` empty.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, "a.jar");
    EXPECT_EQ(records[0].loader, "forge");
}

} // namespace
} // namespace tolvex::import
