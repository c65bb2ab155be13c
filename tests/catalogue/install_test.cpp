// The installer with its dependency walk, and the re-resolution of a base mod set, against the
// fake catalogue.
#include "catalogue/fake_catalogue.hpp"
#include "core/catalogue/catalogue.hpp"
#include "core/library/library.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace tolvex::catalogue {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalogue;

class InstallTest : public test::SandboxTest {
protected:
    FakeCatalogue cat{sandbox};
    common::HttpClient client = *common::http_client();
    fs::path dir = sandbox.app_dir() / "mods" / "1.20.1";

    Result<std::vector<std::string>> install(const std::string& id, const std::string& loader = "fabric",
                                             const fs::path* into = nullptr) {
        return install_modrinth_project(client, id, "1.20.1", loader, into ? *into : dir);
    }
    static std::string jar(const std::string& id) { return id + "-1.0.0-v-" + id + ".jar"; }
    std::vector<std::string> recorded_ids(const fs::path& folder) const {
        std::vector<std::string> ids;
        for (const auto& r : library::read_modrinth_metadata(folder)) ids.push_back(r.project_id);
        return ids;
    }
    std::map<std::string, std::vector<std::string>> recorded_deps(const fs::path& folder) const {
        std::map<std::string, std::vector<std::string>> deps;
        for (const auto& r : library::read_modrinth_metadata(folder)) deps[r.project_id + "/" + r.loader] = r.required_deps;
        return deps;
    }
    // Requests made more than once (path and query), from the `from`th request on.
    std::vector<std::string> repeated_requests(std::size_t from = 0) const {
        std::map<std::string, int> seen;
        auto all = cat.fake.requests();
        for (std::size_t i = from; i < all.size(); ++i) ++seen[all[i].path + "?" + all[i].query];
        std::vector<std::string> twice;
        for (const auto& [k, n] : seen)
            if (n > 1) twice.push_back(k);
        return twice;
    }
};

// R requires A and B; A requires C, the shared S and the Fabric API; B requires S.
void serve_tree(FakeCatalogue& cat) {
    cat.add(FakeCatalogue::mod("R", {"A", "B"}));
    cat.add(FakeCatalogue::mod("A", {"C", "S", std::string(FabricApiProjectId)}));
    cat.add(FakeCatalogue::mod("B", {"S"}));
    cat.add(FakeCatalogue::mod("C"));
    cat.add(FakeCatalogue::mod("S"));
    cat.add(FakeCatalogue::mod(std::string(FabricApiProjectId)));
}

TEST_F(InstallTest, ThreeLevelTreeVisitsEachProjectOnceInDepthFirstOrder) {
    serve_tree(cat);
    const std::string api(FabricApiProjectId);
    // The walk is replayed over level-wise answers: one request at a time and eight at once must
    // give the same records in the same order.
    for (const char* concurrency : {"1", "8"}) {
        SCOPED_TRACE(concurrency);
        sandbox.set_env("TOLVEX_CATALOGUE_CONCURRENCY", concurrency);
        const fs::path folder = sandbox.app_dir() / "mods" / concurrency;
        auto before = cat.fake.total();
        auto names = install("R", "fabric", &folder);
        ASSERT_TRUE(names) << names.error();
        // The Fabric API is visited first, then R, its last listed dependency B with S, then A and C.
        EXPECT_EQ(*names, (std::vector<std::string>{jar(api), jar("R"), jar("B"), jar("S"), jar("A"), jar("C")}));
        EXPECT_EQ(recorded_ids(folder), (std::vector<std::string>{api, "R", "B", "S", "A", "C"}));
        auto deps = recorded_deps(folder);
        EXPECT_EQ(deps["R/fabric"], (std::vector<std::string>{"A", "B"}));
        // The Fabric API is installed but never listed as a requirement under "fabric".
        EXPECT_EQ(deps["A/fabric"], (std::vector<std::string>{"C", "S"}));
        EXPECT_EQ(deps["B/fabric"], (std::vector<std::string>{"S"}));
        EXPECT_EQ(deps["S/fabric"], std::vector<std::string>{});
        for (const auto& id : {api, std::string("R"), std::string("B"), std::string("S"), std::string("A"), std::string("C")})
            EXPECT_EQ(test::read_file(folder / jar(id)), FakeCatalogue::file_body(jar(id)));
        // Four requests per project: version list, version, file, project; none twice.
        EXPECT_EQ(cat.fake.total() - before, 6 * 4);
        EXPECT_EQ(repeated_requests(static_cast<std::size_t>(before)), std::vector<std::string>{});
        auto filter = cat.fake.requests_for(FakeCatalogue::api("/project/S/version"));
        ASSERT_FALSE(filter.empty());
        EXPECT_EQ(filter.back().query, "loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D");
        EXPECT_EQ(filter.back().headers["user-agent"], common::product_user_agent());
    }
}

TEST_F(InstallTest, FabricApiIsAddedOnceAndOnlyForFabric) {
    serve_tree(cat);
    cat.add(FakeCatalogue::mod("Q", {std::string(FabricApiProjectId)}, {"fabric", "quilt"}));
    const std::string api(FabricApiProjectId);
    struct Case {
        std::string name;
        std::string project;
        std::string loader;
        std::optional<std::string> fabric_api_record; // loader of a record already in the folder
        std::vector<std::string> names;
        int fabric_api_lists; // version-list requests for the Fabric API
    };
    const std::vector<Case> cases = {
        {.name = "added first", .project = "S", .loader = "fabric", .names = {jar(api), jar("S")}, .fabric_api_lists = 1},
        {.name = "recorded under another loader", .project = "S", .loader = "fabric",
         .fabric_api_record = "forge", .names = {jar("S")}, .fabric_api_lists = 0},
        {.name = "the Fabric API itself", .project = api, .loader = "fabric", .names = {jar(api)}, .fabric_api_lists = 1},
        {.name = "quilt adds nothing", .project = "S", .loader = "quilt", .names = {}, .fabric_api_lists = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = sandbox.app_dir() / "cases" / c.name;
        if (c.fabric_api_record) {
            auto r = library::DownloadedMod{.filename = "fapi.jar", .project_id = api, .title = "Fabric API",
                                            .loader = *c.fabric_api_record};
            ASSERT_TRUE(library::write_modrinth_metadata(folder, {r}));
        }
        const int lists_before = cat.count("/project/" + api + "/version");
        auto names = install(c.project, c.loader, &folder);
        if (c.loader == "quilt") {
            // S has no quilt version.
            ASSERT_FALSE(names);
            EXPECT_EQ(names.error(), "No compatible version for S (quilt on 1.20.1)");
        } else {
            ASSERT_TRUE(names) << names.error();
            EXPECT_EQ(*names, c.names);
        }
        EXPECT_EQ(cat.count("/project/" + api + "/version") - lists_before, c.fabric_api_lists);
    }

    // Quilt: versions asked for "quilt", recorded as "fabric" with "quilt" kept in loaders, and the
    // Fabric API left in the requirements since it is not added for quilt.
    const fs::path quilt = sandbox.app_dir() / "quilt";
    auto names = install("Q", "quilt", &quilt);
    ASSERT_FALSE(names) << "the Fabric API has no quilt version here";
    cat.add(FakeCatalogue::mod(api, {}, {"fabric", "quilt"}));
    names = install("Q", "quilt", &quilt);
    ASSERT_TRUE(names) << names.error();
    auto records = library::read_modrinth_metadata(quilt);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].project_id, "Q");
    EXPECT_EQ(records[0].loader, "fabric");
    EXPECT_EQ(records[0].loaders, (std::vector<std::string>{"fabric", "quilt"}));
    EXPECT_EQ(records[0].required_deps, std::vector<std::string>{api});
}

TEST_F(InstallTest, DependencyWithoutCompatibleVersionFailsBeforeAnythingIsWritten) {
    cat.add(FakeCatalogue::mod(std::string(FabricApiProjectId)));
    cat.add(FakeCatalogue::mod("R", {"D"}));
    cat.add(FakeCatalogue::mod("D", {}, {"forge"}));
    auto names = install("R", "fabric");
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), "No compatible version for D (fabric on 1.20.1)");
    EXPECT_FALSE(fs::exists(dir));
    for (const auto& r : cat.fake.requests()) EXPECT_FALSE(r.path.starts_with("/files/")) << r.path;
}

TEST_F(InstallTest, RefusedDependencyRequestFailsTheInstall) {
    // A 429 or 5xx on the dependency request is no empty dependency list.
    struct Case {
        int status;
        std::string text;
    };
    const std::vector<Case> cases = {{429, "HTTP status client error (429 Too Many Requests) for url ({})"},
                                     {500, "HTTP status server error (500 Internal Server Error) for url ({})"},
                                     {503, "HTTP status server error (503 Service Unavailable) for url ({})"}};
    cat.add(FakeCatalogue::mod("R", {"A"}, {"forge"}));
    cat.add(FakeCatalogue::mod("A", {}, {"forge"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        if (c.status == 429) cat.rate_limit("/version/v-A");
        else cat.answer("/version/v-A", c.status, R"({"error":"broken"})");
        auto names = install("R", "forge");
        ASSERT_FALSE(names);
        EXPECT_EQ(names.error(), fmt::format(fmt::runtime(c.text), cat.base() + "/version/v-A"));
        EXPECT_FALSE(fs::exists(dir));
    }
}

TEST_F(InstallTest, RecordsGoWhereTheyBelong) {
    cat.add(FakeCatalogue::mod("R", {"A"}, {"fabric", "forge"}));
    cat.add(FakeCatalogue::mod("A", {}, {"fabric", "forge"}));
    // An earlier record of R under another loader, and an older record of A for forge.
    ASSERT_TRUE(library::write_modrinth_metadata(
        dir, {library::DownloadedMod{.filename = "r-fabric.jar", .project_id = "R", .title = "R", .loader = "fabric"},
              library::DownloadedMod{.filename = "a-old.jar", .project_id = "A", .title = "A", .loader = "forge"},
              library::DownloadedMod{.filename = "other.jar", .project_id = "O", .title = "O", .loader = "forge"}}));
    for (const char* recorded : {"r-fabric.jar", "a-old.jar", "other.jar"}) test::write_file(dir / recorded, "old");
    // A's file is already there (the release's bytes, put there by hand): not downloaded again, not
    // reported.
    test::write_file(dir / jar("A"), FakeCatalogue::file_body(jar("A")));
    auto names = install("R", "forge");
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, std::vector<std::string>{jar("R")});
    EXPECT_EQ(test::read_file(dir / jar("A")), FakeCatalogue::file_body(jar("A")));
    EXPECT_EQ(cat.fake.count(FakeCatalogue::file_path(jar("A"))), 0);
    auto records = library::read_modrinth_metadata(dir);
    ASSERT_EQ(records.size(), 4u);
    // The fabric record of R stays first with its own (empty) list; the requirements go onto the
    // forge record this install wrote.
    EXPECT_EQ(records[0].filename, "r-fabric.jar");
    EXPECT_EQ(records[0].required_deps, std::vector<std::string>{});
    EXPECT_EQ(records[1].project_id, "O");
    EXPECT_EQ(records[2].project_id, "R");
    EXPECT_EQ(records[2].loader, "forge");
    EXPECT_EQ(records[2].required_deps, std::vector<std::string>{"A"});
    EXPECT_EQ(records[2].title, "Title R");
    EXPECT_EQ(records[2].author, "someone");
    EXPECT_EQ(records[2].version_id, "v-R");
    EXPECT_EQ(records[2].date_published, "2024-05-01T10:00:00.000000Z");
    // The old forge record of A is replaced, and its jar goes: the folder gives the game one jar
    // of A. The fabric jar of R, another loader's, stays.
    EXPECT_EQ(records[3].filename, jar("A"));
    EXPECT_FALSE(fs::exists(dir / "a-old.jar"));
    EXPECT_TRUE(fs::exists(dir / "r-fabric.jar"));
}

TEST_F(InstallTest, FilesThatCannotBeInstalled) {
    struct Case {
        std::string name;
        std::vector<test::FakeFile> files;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no files", {}, "No files for E"},
        {"parent folder", {{.filename = "../evil.jar", .body = "x"}}, "Unusable file name ../evil.jar for E"},
        {"sub folder", {{.filename = "sub/evil.jar", .body = "x"}}, "Unusable file name sub/evil.jar for E"},
        {"backslash", {{.filename = "sub\\evil.jar", .body = "x"}}, "Unusable file name sub\\evil.jar for E"},
        {"colon", {{.filename = "C:evil.jar", .body = "x"}}, "Unusable file name C:evil.jar for E"},
        {"dot dot", {{.filename = "..", .body = "x"}}, "Unusable file name .. for E"},
    };
    cat.add(FakeCatalogue::mod("R", {"E"}, {"forge"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeProject e{.id = "E", .versions = {{.id = "v-E", .loaders = {"forge"}, .files = c.files}}};
        if (c.files.empty()) e.versions[0].files = {};
        cat.add(e);
        if (c.files.empty()) {
            // FakeCatalogue gives a version without files one default file; serve the empty list.
            auto body = FakeCatalogue::version_json(e, e.versions[0]);
            body["files"] = json::Ordered::array();
            cat.answer("/project/E/version", 200, json::Ordered::array({body}).dump());
        }
        const fs::path folder = sandbox.app_dir() / "cases" / c.name;
        auto names = install("R", "forge", &folder);
        ASSERT_FALSE(names);
        EXPECT_EQ(names.error(), c.error);
        // R, visited before E, is installed and recorded, without its requirements.
        auto records = library::read_modrinth_metadata(folder);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].project_id, "R");
        EXPECT_EQ(records[0].required_deps, std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(sandbox.app_dir() / "cases" / "evil.jar"));
        EXPECT_FALSE(fs::exists(folder / "sub"));
    }
}

TEST_F(InstallTest, FileWithWrongSha1IsNotKept) {
    test::FakeProject bad{.id = "W",
                          .versions = {{.id = "v-W", .loaders = {"forge"}, .files = {{.filename = "w.jar", .body = "w", .sha1 = test::Sha1::Wrong}}}}};
    cat.add(bad);
    test::FakeProject good{.id = "G",
                           .versions = {{.id = "v-G", .loaders = {"forge"}, .files = {{.filename = "g.jar", .body = "g", .sha1 = test::Sha1::Right}}}}};
    cat.add(good);
    auto names = install("W", "forge");
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), fmt::format("SHA1 mismatch for {}: got {} expected {}", cat.fake.url("/files/w.jar"),
                                         common::sha1_hex("w"), std::string(40, '0')));
    EXPECT_FALSE(fs::exists(dir / "w.jar"));
    EXPECT_EQ(recorded_ids(dir), std::vector<std::string>{});
    names = install("G", "forge");
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(test::read_file(dir / "g.jar"), "g");
}

// The files of one install are fetched at once, so a failed project can come after others whose
// files already arrived; those are never recorded, and must not stay behind (from the base folder
// they would reach the game).
TEST_F(InstallTest, AFailedInstallLeavesNoUnrecordedJarBehind) {
    // Visited in the order R, B, A: B's file fails its digest, A's arrives at the same time.
    cat.add(FakeCatalogue::mod("R", {"A", "B"}, {"forge"}));
    cat.add(test::FakeProject{.id = "B", .versions = {{.id = "v-B", .loaders = {"forge"},
                                                        .files = {{.filename = "b.jar", .body = "b", .sha1 = test::Sha1::Wrong}}}}});
    cat.add(FakeCatalogue::mod("A", {}, {"forge"}));
    // A jar of A's name that was there before the install is the user's and stays.
    const fs::path kept_folder = sandbox.app_dir() / "kept";
    test::write_file(kept_folder / jar("A"), "user's own");
    for (const fs::path& folder : {dir, kept_folder}) {
        SCOPED_TRACE(folder.string());
        auto names = install("R", "forge", &folder);
        ASSERT_FALSE(names);
        EXPECT_TRUE(names.error().starts_with("SHA1 mismatch for ")) << names.error();
        EXPECT_EQ(recorded_ids(folder), std::vector<std::string>{"R"});
        EXPECT_TRUE(fs::exists(folder / jar("R")));
        EXPECT_FALSE(fs::exists(folder / "b.jar"));
    }
    EXPECT_FALSE(fs::exists(dir / jar("A")));
    EXPECT_EQ(test::read_file(kept_folder / jar("A")), "user's own");
}

TEST_F(InstallTest, MutualRequirementsAreVisitedOnce) {
    cat.add(FakeCatalogue::mod("A", {"B"}, {"forge"}));
    cat.add(FakeCatalogue::mod("B", {"A"}, {"forge"}));
    auto names = install("A", "forge");
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, (std::vector<std::string>{jar("A"), jar("B")}));
    EXPECT_EQ(recorded_deps(dir)["B/forge"], std::vector<std::string>{"A"});
    EXPECT_EQ(repeated_requests(), std::vector<std::string>{});
}

TEST_F(InstallTest, RequestsInFlightStayWithinTheLimit) {
    // Twenty dependencies of one project form one level; their version lists are counted while
    // they are being answered.
    std::vector<std::string> deps;
    for (int i = 0; i < 20; ++i) deps.push_back(fmt::format("D{}", i));
    cat.add(FakeCatalogue::mod("R", deps, {"forge"}));
    auto in_flight = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    const std::string base_url = cat.fake.base_url();
    for (const auto& id : deps) {
        auto project = FakeCatalogue::mod(id, {}, {"forge"});
        cat.add(project);
        auto& version = project.versions[0];
        version.files.push_back({.filename = FakeCatalogue::default_filename(project, version),
                                 .body = FakeCatalogue::file_body(FakeCatalogue::default_filename(project, version))});
        const std::string body =
            FakeCatalogue::with_base(json::Ordered::array({FakeCatalogue::version_json(project, version)}).dump(), base_url);
        cat.fake.handle(FakeCatalogue::api("/project/" + id + "/version"),
                        [=](const httplib::Request&, httplib::Response& res) {
                            int now = ++*in_flight;
                            for (int seen = *most; now > seen && !most->compare_exchange_weak(seen, now);) {}
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            --*in_flight;
                            res.set_content(body, "application/json");
                        });
    }
    sandbox.set_env("TOLVEX_CATALOGUE_CONCURRENCY", "4");
    auto names = install("R", "forge");
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(names->size(), 21u);
    EXPECT_LE(most->load(), 4);
    EXPECT_EQ(repeated_requests(), std::vector<std::string>{});
}

// ---- re-resolution ---------------------------------------------------------------------------

class ReResolutionTest : public InstallTest {
protected:
    fs::path enabled = library::mods_dir("1.20.1");
    fs::path disabled = library::mods_disabled_dir("1.20.1");

    ModInstallReport run(const std::string& loader, DisabledOnly mode = DisabledOnly::LeaveAlone) {
        auto report = install_modrinth_projects("1.20.1", loader, client, enabled, disabled, mode);
        EXPECT_TRUE(report) << report.error();
        return report ? *report : ModInstallReport{};
    }
    static library::DownloadedMod rec(const std::string& id, const std::string& loader = "forge") {
        return {.filename = id + "-old.jar", .project_id = id, .title = id, .loader = loader};
    }
};

TEST_F(ReResolutionTest, ProjectRecordedOnlyInTheDisabledFolder) {
    cat.add(FakeCatalogue::mod("X", {}, {"forge"}));
    cat.add(FakeCatalogue::mod("Y", {}, {"forge"}));
    ASSERT_TRUE(library::write_modrinth_metadata(enabled, {rec("X")}));
    ASSERT_TRUE(library::write_modrinth_metadata(disabled, {rec("Y")}));
    test::write_file(disabled / "Y-old.jar", "off");

    // Before a launch: the mod the user switched off is not brought back.
    auto report = run("forge");
    EXPECT_EQ(report, (ModInstallReport{.converted = {jar("X")}}));
    EXPECT_EQ(cat.count("/project/Y/version"), 0);
    EXPECT_EQ(recorded_ids(enabled), (std::vector<std::string>{"X"}));
    EXPECT_FALSE(fs::exists(enabled / jar("Y")));
    EXPECT_EQ(library::read_modrinth_metadata(disabled), std::vector<library::DownloadedMod>{rec("Y")});

    // A conversion installs it for the new loader, into the disabled folder.
    report = run("forge", DisabledOnly::IntoDisabled);
    EXPECT_EQ(report, (ModInstallReport{.converted = {jar("Y")}}));
    EXPECT_FALSE(fs::exists(enabled / jar("Y")));
    EXPECT_TRUE(fs::exists(disabled / jar("Y")));
    // The new jar replaces the one recorded for the same loader, so the mod has one jar when it
    // is switched on again.
    EXPECT_FALSE(fs::exists(disabled / "Y-old.jar"));
    EXPECT_EQ(recorded_ids(enabled), (std::vector<std::string>{"X"}));
}

TEST_F(ReResolutionTest, OutcomesPerProject) {
    cat.add(FakeCatalogue::mod("ok", {}, {"forge"}));
    cat.add(FakeCatalogue::mod("needs-missing", {"missing"}, {"forge"}));
    cat.add(FakeCatalogue::mod("missing", {}, {"fabric"}));
    cat.add(FakeCatalogue::mod("broken", {}, {"forge"}));
    cat.answer("/project/broken/version", 500, "{}");
    cat.answer("/project/shouty/version", 404, R"({"error":"not_found"})");
    ASSERT_TRUE(library::write_modrinth_metadata(enabled, {rec("ok"), rec("needs-missing"), rec("ok", "fabric")}));
    ASSERT_TRUE(library::write_modrinth_metadata(disabled, {rec("ok"), rec("broken"), rec("shouty")}));
    auto report = run("forge", DisabledOnly::IntoDisabled);
    EXPECT_EQ(report.converted, std::vector<std::string>{jar("ok")});
    EXPECT_EQ(report.unsupported, std::vector<std::string>{"needs-missing"});
    // Any other failure, a refused status among them, is a plain failure.
    EXPECT_EQ(report.failed, (std::vector<std::string>{"broken", "shouty"}));
    EXPECT_EQ(cat.count("/project/ok/version"), 1);
    EXPECT_EQ(pre_launch_summary("forge", report), "Pre-launch forge mod install: installed=1, unsupported=1, failed=2");
}

TEST_F(ReResolutionTest, EmptyFolders) {
    cat.add(FakeCatalogue::mod(std::string(FabricApiProjectId)));
    EXPECT_EQ(run("forge"), ModInstallReport{});
    EXPECT_EQ(cat.fake.total(), 0);
    const std::string api_jar = jar(std::string(FabricApiProjectId));
    EXPECT_EQ(run("fabric"), (ModInstallReport{.converted = {api_jar}}));
    // Present already: still named, as the install names the Fabric API under "fabric".
    EXPECT_EQ(run("fabric"), (ModInstallReport{.converted = {api_jar}}));
    EXPECT_EQ(cat.fake.count(FakeCatalogue::file_path(api_jar)), 1);
    for (const char* loader : {"quilt", "neoforge"}) {
        SCOPED_TRACE(loader);
        fs::remove_all(enabled);
        EXPECT_EQ(run(loader), ModInstallReport{});
    }
}

} // namespace
} // namespace tolvex::catalogue
