// The catalogue commands through the command table, and the debug routines.
#include "bridge/dispatcher.hpp"
#include "catalogue/fake_catalogue.hpp"
#include "commands/registry.hpp"
#include "core/catalogue/catalogue.hpp"
#include "core/library/library.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace tolvex::catalogue {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalogue;

// Sends JSON payloads through the command table and checks three things: the reply text, the
// requests the fake catalogue recorded, and the jars and records left in the sandboxed library
// folders. Tests prepare a library by writing records and jars themselves, and usually need both,
// because a record counts only beside its file. The two debug routines are called directly and
// checked in their pretty form. Several tests run in steps that build on the folders an earlier
// step left behind, so their order matters.
class CatalogueCommandsTest : public test::SandboxTest {
protected:
    FakeCatalogue cat{sandbox};

    // Refused arguments and failures inside a command come back alike, as the reply's error, so
    // tests tell them apart by the text.
    bridge::Reply call(const std::string& name, const std::string& payload) {
        auto v = json::parse(payload);
        EXPECT_TRUE(v) << v.error();
        return bridge::invoke(commands::command_table(), name, *v);
    }
    // Turns either outcome into one string, so that a failed command shows its message in the
    // comparison instead of ending the test.
    static std::string text(const bridge::Reply& r) { return r ? json::write_compact(*r) : "error: " + r.error(); }
    // The name the fake gives the file of a project built by FakeCatalogue::mod: R becomes
    // R-1.0.0-v-R.jar. Versions with their own id or files are named differently, such as
    // p-1.0.0-v3.jar in VersionList.
    static std::string jar(const std::string& id) { return id + "-1.0.0-v-" + id + ".jar"; }
};

// Follows a search from payload to query to the trimmed page, then separates arguments refused
// before a request goes out from replies that fail after one.
TEST_F(CatalogueCommandsTest, SearchPage) {
    // Carries many keys that the record does not have; the reply must hold the record's eight and
    // nothing more.
    const std::string hit = R"({"project_id":"AANobbMI","project_type":"mod","slug":"sodium","author":"jellysquid3","title":"Sodium","description":"Fast","categories":["optimization","fabric"],"display_categories":["optimization"],"versions":["1.21.1"],"downloads":100,"follows":5,"icon_url":"https://cdn.example/i.png","date_created":"2020","date_modified":"2024","latest_version":"v","license":"LGPL-3.0","client_side":"required","server_side":"unsupported","gallery":[]})";
    cat.fake.serve_json("/v2/search", R"({"hits":[)" + hit + R"(],"offset":0,"limit":20,"total_hits":1})");
    auto r = call("cmd_search_modrinth", R"({"query":"sodium","gameVersion":"1.21.1","loader":"fabric"})");
    EXPECT_EQ(text(r), R"({"hits":[{"project_id":"AANobbMI","slug":"sodium","title":"Sodium","description":"Fast","author":"jellysquid3","downloads":100,"icon_url":"https://cdn.example/i.png","categories":["optimization","fabric"]}],"total_hits":1})");
    // The payload gave neither offset nor limit, so the 0 and 20 here are the command's defaults.
    EXPECT_EQ(cat.fake.requests().back().query,
              "query=sodium&offset=0&limit=20&facets=%5B%5B%22versions%3A1.21.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D");
    // A null offset counts as left out, an empty query is allowed, and a limit of 1000 goes out
    // unclamped.
    ASSERT_TRUE(call("cmd_search_modrinth", R"({"query":"","offset":null,"limit":1000})"));
    EXPECT_EQ(cat.fake.requests().back().query, "query=&offset=0&limit=1000");

    struct Case {
        std::string name;
        std::string payload;
        std::string error;
    };
    const std::vector<Case> refused = {
        {"no query", R"({})", "invalid args `query` for command `cmd_search_modrinth`: command cmd_search_modrinth missing required key query"},
        {"negative offset", R"({"query":"a","offset":-1})", "invalid args `offset` for command `cmd_search_modrinth`: invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The request total is compared before and after: an argument error must be found without
        // asking the catalogue.
        auto before = cat.fake.total();
        auto reply = call("cmd_search_modrinth", c.payload);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(cat.fake.total(), before);
    }

    const std::string url = cat.base() + "/search?query=a&offset=0&limit=20";
    // Here payload holds the body the server answers with, not the command's arguments, and an
    // empty one stands for a 500 reply.
    const std::vector<Case> failing = {
        {"500", "", "HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
        {"no total", R"({"hits":[]})", "error decoding response body"},
        {"hit without author", R"({"hits":[{"project_id":"p","slug":"s","title":"t","description":"d","downloads":0,"categories":[]}],"total_hits":1})",
         "error decoding response body"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        // Serving the same path again replaces its earlier answer, so each row starts from its
        // own.
        if (c.payload.empty()) cat.fake.serve_json("/v2/search", "{}", 500);
        else cat.fake.serve_json("/v2/search", c.payload);
        auto reply = call("cmd_search_modrinth", R"({"query":"a"})");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
    }

    // The debug routine: query, version and loader with limit 5, pretty.
    cat.fake.serve_json("/v2/search", R"({"hits":[],"total_hits":0,"offset":0})");
    // The game version comes first and the query last, the reverse of how search_query takes them.
    auto pretty = debug_search_modrinth("26.1.2", "fabric", "sodium");
    ASSERT_TRUE(pretty) << pretty.error();
    EXPECT_EQ(*pretty, "{\n  \"hits\": [],\n  \"total_hits\": 0\n}");
    EXPECT_EQ(cat.fake.requests().back().query,
              "query=sodium&offset=0&limit=5&facets=%5B%5B%22versions%3A26.1.2%22%5D%2C%5B%22categories%3Afabric%22%5D%5D");
}

// The command lists all versions in the server's order and marks each one. Compatible needs both
// the game version and the loader to match: v2 fails on the loader and v1 on the game version.
TEST_F(CatalogueCommandsTest, VersionList) {
    // Neither file of v1 is primary, so its row names the first, a.jar. The versions without
    // listed files get a generated name.
    test::FakeProject p{.id = "p",
                        .versions = {{.id = "v3", .game_versions = {"1.20.1"}, .loaders = {"fabric"}},
                                     {.id = "v2", .game_versions = {"1.20.1"}, .loaders = {"forge"}},
                                     {.id = "v1", .game_versions = {"1.19"}, .loaders = {"fabric"},
                                      .files = {{.filename = "a.jar", .body = "a", .primary = false},
                                                {.filename = "b.jar", .body = "b", .primary = false}}}}};
    cat.add(p);
    auto r = call("cmd_get_mod_versions", R"({"projectId":"p","gameVersion":"1.20.1","loader":"fabric"})");
    EXPECT_EQ(text(r), R"([{"id":"v3","version_number":"1.0.0","game_versions":["1.20.1"],"filename":"p-1.0.0-v3.jar","compatible":true},)"
                       R"({"id":"v2","version_number":"1.0.0","game_versions":["1.20.1"],"filename":"p-1.0.0-v2.jar","compatible":false},)"
                       R"({"id":"v1","version_number":"1.0.0","game_versions":["1.19"],"filename":"a.jar","compatible":false}])");
    // No filter is sent; with one, the incompatible versions would be missing from the reply and
    // could not be shown as such.
    EXPECT_EQ(cat.fake.requests().back().query, "");
    // Loader names are compared exactly.
    r = call("cmd_get_mod_versions", R"({"projectId":"p","gameVersion":"1.20.1","loader":"Fabric"})");
    EXPECT_EQ(text(r).find("true"), std::string::npos);
    // A version without files gives an empty file name and no failure.
    EXPECT_EQ(to_mod_version_option(ModVersion{.id = "x"}, "1", "f").filename, "");
    EXPECT_EQ(call("cmd_get_mod_versions", R"({"projectId":"nope","gameVersion":"1","loader":"f"})").error(),
              "HTTP status client error (404 Not Found) for url (" + cat.base() + "/project/nope/version)");
}

TEST_F(CatalogueCommandsTest, InstallPlan) {
    // R requires A then B; B requires C; A and C require each other; N has no suitable version.
    cat.add(FakeCatalogue::mod("R", {"A", "B", "N"}));
    cat.add(FakeCatalogue::mod("A", {"C"}));
    cat.add(FakeCatalogue::mod("B", {"C"}));
    cat.add(FakeCatalogue::mod("C", {"A"}));
    // N exists for forge alone while the plan asks for fabric. It still gets a row, but its
    // dependency "never" must not be followed.
    test::FakeProject n = FakeCatalogue::mod("N", {"never"}, {"forge"});
    // Without author and icon, the row has to show "Unknown" and null.
    n.author.reset();
    n.icon_url.reset();
    cat.add(n);
    auto r = call("cmd_plan_mod_install", R"({"projectId":"R","gameVersion":"1.20.1","loader":"fabric"})");
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> order;
    for (const auto& row : *r) order.push_back(row["project_id"].get<std::string>());
    // This is the order of a stack. R puts on A, B and N; N comes off first and adds nothing, B
    // leads to C, and C leads to A. A asks for C again, which has been seen, so the cycle ends.
    EXPECT_EQ(order, (std::vector<std::string>{"R", "N", "B", "C", "A"}));
    EXPECT_EQ(json::write_compact((*r)[1]),
              R"({"project_id":"N","slug":"N-slug","title":"Title N","description":"About N","author":"Unknown","downloads":5000,"icon_url":null,"categories":["technology","fabric"]})");
    // Finding no suitable version for N stops the walk there.
    EXPECT_EQ(cat.count("/project/never"), 0);
    // A is required by both R and C, and C by both A and B, yet each project is fetched a single
    // time.
    for (const char* id : {"R", "A", "B", "C", "N"}) EXPECT_EQ(cat.count(std::string("/project/") + id), 1) << id;

    // An unknown project fails the plan: the error reply is read as a project.
    EXPECT_EQ(call("cmd_plan_mod_install", R"({"projectId":"X","gameVersion":"1.20.1","loader":"fabric"})").error(),
              "error decoding response body");
    // The dependencies of B's version are a request of their own, and its status is checked. The
    // refusal fails the whole plan; B is not quietly left out.
    cat.rate_limit("/version/v-B");
    EXPECT_EQ(call("cmd_plan_mod_install", R"({"projectId":"R","gameVersion":"1.20.1","loader":"fabric"})").error(),
              "HTTP status client error (429 Too Many Requests) for url (" + cat.base() + "/version/v-B)");
}

// A module without a layer means the module's own enabled folder. The reply is a list of file
// names, with one entry here because R requires nothing.
TEST_F(CatalogueCommandsTest, DownloadModIntoScope) {
    cat.add(FakeCatalogue::mod("R", {}, {"forge"}));
    auto r = call("cmd_download_mod",
                  R"({"projectId":"R","gameVersion":"1.20.1","loader":"forge","mcVersionId":"1.20.1","moduleId":"m","layerId":null})");
    EXPECT_EQ(text(r), "[\"" + jar("R") + "\"]");
    EXPECT_TRUE(fs::exists(library::module_enabled_dir("1.20.1", "m") / jar("R")));
    // Unlike the version list, the download sends loader and game version as filters, so they
    // appear in the failing url.
    EXPECT_EQ(call("cmd_download_mod", R"({"projectId":"Z","gameVersion":"1.20.1","loader":"forge","mcVersionId":"1.20.1"})").error(),
              "HTTP status client error (404 Not Found) for url (" + cat.base() + "/project/Z/version?loaders=%5B%22forge%22%5D&game_versions=%5B%221.20.1%22%5D)");
    // mcVersionId becomes part of a folder path, where ".." would lead out of it. Just the refusal
    // is checked, not its text.
    EXPECT_FALSE(call("cmd_download_mod", R"({"projectId":"R","gameVersion":"1","loader":"forge","mcVersionId":".."})"));
}

// The steps share one sandbox, and each starts from the records and jars the one before left.
// Together they show how the target folder is chosen, which old jar is removed and what the new
// record takes over from the old.
TEST_F(CatalogueCommandsTest, DownloadExactVersion) {
    // The loader lists matter: "new" names two loaders, so the argument picks between them, and
    // "same" names none, so the argument is all there is to record.
    test::FakeProject p{.id = "P",
                        .versions = {{.id = "new", .loaders = {"fabric", "quilt"}, .files = {{.filename = "p-new.jar", .body = "new"}}},
                                     {.id = "same", .loaders = {}, .files = {{.filename = "p-old.jar", .body = "old"}}},
                                     {.id = "empty", .files = {}}}};
    cat.add(p);
    // "empty" is served without files.
    auto e = FakeCatalogue::version_json(p, {.id = "empty"});
    // Cleared in the JSON itself, because the fake makes up a jar for a version whose file list is
    // empty.
    e["files"] = json::Ordered::array();
    cat.fake.serve_json("/v2/version/empty", e.dump());
    // The dependency "dep" is a marker: it exists only in the old record, so finding it later
    // shows that it was carried over.
    auto old_record = [](std::string filename) {
        return library::DownloadedMod{.filename = std::move(filename), .project_id = "P", .title = "P", .loader = "fabric",
                                      .required_deps = {"dep"}};
    };
    // Module and layer are pasted in as raw JSON, so pass null or an id with its quotes, "\"m\"".
    // The doubled braces are how fmt writes a single one.
    auto request = [&](const std::string& version, const std::string& module, const std::string& layer,
                       const std::string& loader = "fabric") {
        auto payload = fmt::format(R"({{"versionId":"{}","mcVersionId":"1.20.1","moduleId":{},"layerId":{},"projectId":"P","loader":"{}"}})",
                                   version, module, layer, loader);
        return call("cmd_download_mod_exact", payload);
    };

    // Recorded in the disabled base folder: replaced there, so the mod stays disabled.
    const fs::path off = library::mods_disabled_dir("1.20.1");
    // Two records for the same project and loader, with a jar for the first alone. The update must
    // leave one record in their place.
    ASSERT_TRUE(library::write_modrinth_metadata(off, {old_record("p-old.jar"), old_record("p-old2.jar")}));
    test::write_file(off / "p-old.jar", "old");
    EXPECT_EQ(text(request("new", "null", "null")), "\"p-new.jar\"");
    EXPECT_EQ(test::read_file(off / "p-new.jar"), "new");
    EXPECT_FALSE(fs::exists(off / "p-old.jar"));
    auto records = library::read_modrinth_metadata(off);
    ASSERT_EQ(records.size(), 1u);
    // The dependencies come from the old record, the version id and title from the catalogue.
    EXPECT_EQ(records[0].required_deps, std::vector<std::string>{"dep"});
    EXPECT_EQ(records[0].version_id, "new");
    EXPECT_EQ(records[0].title, "Title P");
    // No copy may appear in the enabled folder, which would turn the mod on.
    EXPECT_FALSE(fs::exists(library::mods_dir("1.20.1") / "p-new.jar"));

    // Recorded only in another layer of the module: that layer is updated, the requested one untouched.
    const fs::path other = library::layer_enabled_dir("1.20.1", "m", "other");
    ASSERT_TRUE(library::write_modrinth_metadata(other, {old_record("p-old.jar")}));
    test::write_file(other / "p-old.jar", "old"); // a record counts only beside its file
    // The folder is chosen by project, whatever the loader: the record in "other" is for fabric
    // and the request for quilt, yet the jar goes there. Replacing goes by loader, so the fabric
    // jar is kept.
    EXPECT_EQ(text(request("new", "\"m\"", "\"wanted\"", "quilt")), "\"p-new.jar\"");
    EXPECT_TRUE(fs::exists(other / "p-new.jar"));
    EXPECT_FALSE(fs::exists(library::layer_enabled_dir("1.20.1", "m", "wanted") / "p-new.jar"));
    // Records are per loader: the quilt record joins the fabric one, which keeps its jar.
    EXPECT_EQ(library::read_modrinth_metadata(other).back().loader, "quilt");
    EXPECT_TRUE(fs::exists(other / "p-old.jar"));

    // A recorded old name that is not a plain name never names a file to delete (nor picks the
    // folder: the disabled folder's record, beside its file, would).
    fs::remove_all(off);
    const fs::path base = library::mods_dir("1.20.1");
    // This is the file that "../precious.jar" names when joined to the base folder. It really
    // exists, so a delete that followed the recorded name would be noticed.
    test::write_file(sandbox.app_dir() / "mods" / "precious.jar", "keep");
    ASSERT_TRUE(library::write_modrinth_metadata(base, {old_record("../precious.jar")}));
    EXPECT_EQ(text(request("same", "null", "null", "forge")), "\"p-old.jar\"");
    EXPECT_EQ(test::read_file(sandbox.app_dir() / "mods" / "precious.jar"), "keep");
    records = library::read_modrinth_metadata(base);
    ASSERT_EQ(records.size(), 2u); // the fabric record is fabric's, and stays
    EXPECT_EQ(records[1].loader, "forge"); // a version without loaders records the argument
    // The same version again: the file stays, nothing is downloaded again.
    int files_before = cat.fake.count("/files/p-old.jar");
    EXPECT_EQ(text(request("same", "null", "null")), "\"p-old.jar\"");
    EXPECT_EQ(cat.fake.count("/files/p-old.jar"), files_before);
    EXPECT_TRUE(fs::exists(base / "p-old.jar"));

    // The version itself is found, so the failure has its own text, unlike the unknown version
    // below.
    EXPECT_EQ(request("empty", "null", "null").error(), "No file found for this version");
    EXPECT_EQ(request("gone", "null", "null").error(),
              "HTTP status client error (404 Not Found) for url (" + cat.base() + "/version/gone)");
    // The project lookup down: recorded under the file name.
    cat.answer("/project/P", 503, "{}");
    // The project lookup only supplies details for the record, so its failure does not stop the
    // download.
    ASSERT_TRUE(request("new", "null", "null"));
    records = library::read_modrinth_metadata(base);
    EXPECT_EQ(records.back().title, "p-new.jar");
    // With the lookup down there is no author to record, and the field stays empty.
    EXPECT_FALSE(records.back().author);
}

// A toggle killed between its two writes leaves the mod's record in both folders of a scope, the
// file in one of them, or (once the folder with the file was written again) the record only in the
// other folder. An update must go where the file is and replace it there: the spare record picks no
// folder, neither in a version's own folders nor within one layer, and the convert keeps a disabled
// mod off.
TEST_F(CatalogueCommandsTest, ASpareRecordOfAKilledTogglePicksNoFolder) {
    struct Case {
        std::string name;
        std::string project;
        std::string module; // JSON: null or a quoted id
        std::string layer;
        fs::path file_folder;  // where the file is
        fs::path spare_folder; // where only the record is
        // When false, the folder with the file gets an empty record list, so the file's one record
        // lies in the other folder.
        bool record_beside_file = true;
    };
    // Rows reuse the same folders with the roles swapped. Each has its own project and begins by
    // writing both record lists afresh, which removes what earlier rows recorded; that is why
    // exactly one record is expected at the end.
    const std::vector<Case> cases = {
        {"version folders, file disabled", "A", "null", "null", library::mods_disabled_dir("1.20.1"),
         library::mods_dir("1.20.1")},
        {"version folders, file enabled", "B", "null", "null", library::mods_dir("1.20.1"),
         library::mods_disabled_dir("1.20.1")},
        {"one layer, file disabled", "C", "\"m\"", "\"L\"", library::layer_disabled_dir("1.20.1", "m", "L"),
         library::layer_enabled_dir("1.20.1", "m", "L")},
        {"one layer, file enabled", "D", "\"m\"", "\"L\"", library::layer_enabled_dir("1.20.1", "m", "L"),
         library::layer_disabled_dir("1.20.1", "m", "L")},
        {"version folders, record only beside the other folder, file enabled", "E", "null", "null",
         library::mods_dir("1.20.1"), library::mods_disabled_dir("1.20.1"), false},
        {"one layer, record only beside the other folder, file disabled", "F", "\"m\"", "\"L\"",
         library::layer_disabled_dir("1.20.1", "m", "L"), library::layer_enabled_dir("1.20.1", "m", "L"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cat.add(FakeCatalogue::mod(c.project));
        const std::string old_name = c.project + "-old.jar";
        const library::DownloadedMod record{.filename = old_name, .project_id = c.project, .title = c.project,
                                            .loader = "fabric", .required_deps = {"dep"}};
        test::write_file(c.file_folder / old_name, "old");
        ASSERT_TRUE(library::write_modrinth_metadata(c.file_folder,
                                                     c.record_beside_file ? std::vector{record}
                                                                          : std::vector<library::DownloadedMod>{}));
        ASSERT_TRUE(library::write_modrinth_metadata(c.spare_folder, {record}));
        auto r = call("cmd_download_mod_exact",
                      fmt::format(R"({{"versionId":"v-{0}","mcVersionId":"1.20.1","moduleId":{1},"layerId":{2},"projectId":"{0}","loader":"fabric"}})",
                                  c.project, c.module, c.layer));
        ASSERT_TRUE(r) << r.error();
        // The new jar stands where the old one was, the old one is gone, and the folder with the
        // spare record gets no jar.
        EXPECT_TRUE(fs::exists(c.file_folder / jar(c.project)));
        EXPECT_FALSE(fs::exists(c.file_folder / old_name));
        EXPECT_FALSE(fs::exists(c.spare_folder / jar(c.project)));
        auto kept = library::read_modrinth_metadata(c.file_folder);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].filename, jar(c.project));
        // This holds for E and F as well, where the old record was found only in the spare folder:
        // that record picks no folder, but its dependencies are still taken over.
        EXPECT_EQ(kept[0].required_deps, std::vector<std::string>{"dep"});
    }

    // The convert of the version folders: the mod whose file is disabled stays disabled.
    const fs::path on = library::mods_dir("1.20.1");
    const fs::path off = library::mods_disabled_dir("1.20.1");
    // Clears the jars and records of the rows above, so that Z is the one mod the convert finds.
    fs::remove_all(on);
    fs::remove_all(off);
    cat.add(FakeCatalogue::mod("Z", {}, {"forge"}));
    const library::DownloadedMod z{.filename = "z.jar", .project_id = "Z", .title = "Z", .loader = "fabric"};
    test::write_file(off / "z.jar", "z");
    // The same record goes into both folders while the jar is in the disabled one, as after an
    // interrupted toggle.
    ASSERT_TRUE(library::write_modrinth_metadata(off, {z}));
    ASSERT_TRUE(library::write_modrinth_metadata(on, {z}));
    auto converted = call("cmd_convert_mods_loader", R"({"gameVersion":"1.20.1","loader":"forge","mcVersionId":"1.20.1"})");
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_TRUE(fs::exists(off / jar("Z")));
    EXPECT_FALSE(fs::exists(on / jar("Z")));
}

// Downloads into one layer at the same time each read, change and write the layer's records; none
// may be lost.
TEST_F(CatalogueCommandsTest, ConcurrentDownloadsIntoOneLayerKeepEveryRecord) {
    constexpr int N = 24;
    for (int i = 0; i < N; ++i) cat.add(FakeCatalogue::mod(fmt::format("P{}", i)));
    // Filled with failures, so a slot whose thread did not run cannot pass. Each thread writes its
    // own element, so the vector needs no lock.
    std::vector<bridge::Reply> replies(N, fail("not run"));
    {
        // The inner block ends with the threads being joined, so all replies are complete before
        // they are read. Each lambda takes i by value because the loop goes on changing it.
        std::vector<std::jthread> threads;
        for (int i = 0; i < N; ++i)
            threads.emplace_back([&, i] {
                replies[i] = call("cmd_download_mod_exact",
                                  fmt::format(R"({{"versionId":"v-P{0}","mcVersionId":"1.20.1","moduleId":"m","layerId":"L","projectId":"P{0}","loader":"fabric"}})", i));
            });
    }
    // The error is read only for a failed reply: the streamed part is evaluated when the
    // expectation fails.
    for (int i = 0; i < N; ++i) EXPECT_TRUE(replies[i]) << i << ": " << replies[i].error();
    const fs::path layer = library::layer_enabled_dir("1.20.1", "m", "L");
    std::set<std::string> ids;
    // insert reports false for an id already in the set, so a doubled record fails here and a lost
    // one in the count below.
    for (const auto& r : library::read_modrinth_metadata(layer)) EXPECT_TRUE(ids.insert(r.project_id).second) << r.project_id;
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(N));
}

// X has a forge version and is replaced; F has none and is listed as unsupported, which is kept
// apart from failed.
TEST_F(CatalogueCommandsTest, ConvertModsLoader) {
    cat.add(FakeCatalogue::mod("X", {}, {"forge"}));
    cat.add(FakeCatalogue::mod("F", {}, {"fabric"}));
    ASSERT_TRUE(library::write_modrinth_metadata(library::mods_dir("1.20.1"),
        {library::DownloadedMod{.filename = "x.jar", .project_id = "X", .title = "X", .loader = "fabric"},
         library::DownloadedMod{.filename = "f.jar", .project_id = "F", .title = "F", .loader = "fabric"}}));
    // The recorded files are there: a write of the folder keeps only records whose file it holds.
    test::write_file(library::mods_dir("1.20.1") / "x.jar", "x");
    test::write_file(library::mods_dir("1.20.1") / "f.jar", "f");
    auto r = call("cmd_convert_mods_loader", R"({"gameVersion":"1.20.1","loader":"forge","mcVersionId":"1.20.1"})");
    EXPECT_EQ(text(r), "{\"converted\":[\"" + jar("X") + "\"],\"unsupported\":[\"F\"],\"failed\":[]}");
    EXPECT_EQ(call("cmd_convert_mods_loader", R"({"gameVersion":"1.20.1","loader":"forge"})").error(),
              "invalid args `mcVersionId` for command `cmd_convert_mods_loader`: command cmd_convert_mods_loader missing required key mcVersionId");
    // The version id names a folder, so one that climbs out of it is refused, with a text of its
    // own.
    EXPECT_EQ(call("cmd_convert_mods_loader", R"({"gameVersion":"1","loader":"forge","mcVersionId":"../x"})").error(),
              "Invalid version id: ../x");
    // A second run over the same folder: X is already recorded for forge and is not converted
    // again, while F is still unsupported. The routine takes no separate version id, so the game
    // version also names the folder.
    auto pretty = debug_convert_mods_loader("1.20.1", "forge");
    ASSERT_TRUE(pretty) << pretty.error();
    EXPECT_EQ(*pretty, "{\n  \"converted\": [],\n  \"unsupported\": [\n    \"F\"\n  ],\n  \"failed\": []\n}");
}

} // namespace
} // namespace tolvex::catalogue
