// The launch's own catalogue step through cmd_launch, and what the download commands leave for it:
// files the launch fetches itself (bounded attempts, the strip's Cancel), versions the user pinned,
// jars recorded for two loaders and jars the user put in the folder by hand. The version is not
// installed, so a launch whose catalogue step went through ends at "not installed": the step is
// what these tests look at.
#include "catalogue/fake_catalogue.hpp"
#include "core/catalogue/catalogue.hpp"
#include "core/common/data_dir.hpp"
#include "core/launch/status.hpp"
#include "core/library/library.hpp"
#include "launch/launch_fixture.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

namespace tolvex::catalogue {
namespace {

namespace fs = std::filesystem;
using launch::test_support::call;
using test::FakeCatalogue;
using test::FakeProject;

const std::string NotInstalled = "Version 1.20.1 not installed — install it first.";

class LaunchInstallTest : public test::SandboxTest {
protected:
    void SetUp() override {
        launch::set_launch_status("idle", "", 0.0f);
        ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
        ASSERT_TRUE(library::write_selected_loader("fabric"));
        cat.add(api);
    }

    FakeCatalogue cat{sandbox};
    FakeProject api = FakeCatalogue::mod(std::string(FabricApiProjectId));
    const fs::path base = library::mods_dir("1.20.1");

    // cmd_launch as the page sends it for the base folder; the failure's text, "" on success.
    static std::string launch() {
        auto payload = launch::test_support::launch_payload("1.20.1");
        payload["enabledModuleLayerIds"] = json::Value::array();
        std::string error;
        call("cmd_launch", payload, &error);
        return error;
    }
    static json::Value status() { return call("cmd_get_launch_status", json::Value::object()); }
    static std::string file_of(const FakeProject& p, std::size_t version = 0) {
        return FakeCatalogue::default_filename(p, p.versions[version]);
    }
    std::vector<library::DownloadedMod> records_of(const std::string& project) const {
        std::vector<library::DownloadedMod> out;
        for (auto& r : library::read_modrinth_metadata(base))
            if (r.project_id == project) out.push_back(std::move(r));
        return out;
    }
    static std::string download(const std::string& project, const std::string& loader = "fabric") {
        std::string error;
        call("cmd_download_mod",
             json::Value{{"projectId", project}, {"gameVersion", "1.20.1"}, {"loader", loader},
                         {"mcVersionId", "1.20.1"}, {"moduleId", nullptr}, {"layerId", nullptr}},
             &error);
        return error;
    }
    static std::string download_exact(const std::string& project, const std::string& version) {
        std::string error;
        call("cmd_download_mod_exact",
             json::Value{{"versionId", version}, {"mcVersionId", "1.20.1"}, {"moduleId", nullptr},
                         {"layerId", nullptr}, {"projectId", project}, {"loader", "fabric"}},
             &error);
        return error;
    }
};

// The file server holds every request: each attempt is cut by the stall limit, the launch gives up
// after three of them with the download's own words and the name of what is missing, and the game
// is never started without it.
TEST_F(LaunchInstallTest, AFileTheServerHoldsEndsTheLaunchAfterThreeAttempts) {
    sandbox.set_env("TOLVEX_STALL_TIMEOUT_MS", "200");
    const std::string path = FakeCatalogue::file_path(file_of(api));
    cat.fake.serve(path, {.body = FakeCatalogue::file_body(file_of(api)), .stall_after = 0, .stall_ms = 600000});

    const std::string error = launch();
    EXPECT_EQ(cat.fake.count(path), LaunchFileAttempts);
    const std::string head = "Fabric API could not be installed for this launch: ";
    EXPECT_EQ(error.substr(0, head.size()), head) << error;
    EXPECT_NE(error.find(cat.fake.url(path) + ": Operation timed out: no data received for 200 milliseconds"),
              std::string::npos)
        << error;
    EXPECT_EQ(status()["state"], "error");
    EXPECT_EQ(status()["message"], "Launch failed: " + error);
    EXPECT_FALSE(fs::exists(base / file_of(api)));
    const std::string log = test::read_file(common::launch_debug_log_path());
    EXPECT_NE(log.find("Launch failed before/during Java start: " + error), std::string::npos) << log;

    // Once the file comes, the launch goes on past the catalogue step.
    cat.add(api);
    EXPECT_EQ(launch(), NotInstalled);
    EXPECT_TRUE(fs::exists(base / file_of(api)));
}

// The strip's Cancel, through the command it calls, ends a launch that waits on a held request in
// the middle of it (the server holds it for a minute, the stall limit would wait an hour), with no
// further attempt.
TEST_F(LaunchInstallTest, CancelEndsALaunchThatWaitsOnItsOwnDownload) {
    sandbox.set_env("TOLVEX_STALL_TIMEOUT_MS", "3600000");
    const std::string path = FakeCatalogue::file_path(file_of(api));
    cat.fake.serve(path, {.body = FakeCatalogue::file_body(file_of(api)), .stall_after = 0, .stall_ms = 60000});
    EXPECT_EQ(call("cmd_cancel_launch", json::Value::object()), false);
    EXPECT_EQ(status()["cancellable"], false);

    std::string error;
    std::thread launching([&] { error = launch(); });
    const bool held = test::wait_for([&] { return cat.fake.count(path) == 1 && status()["cancellable"] == true; });
    EXPECT_TRUE(held);
    EXPECT_EQ(call("cmd_cancel_launch", json::Value::object()), held);
    launching.join();

    EXPECT_EQ(error, "Launch cancelled");
    EXPECT_EQ(cat.fake.count(path), 1);
    auto s = status();
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["message"], "Launch cancelled");
    EXPECT_EQ(s["cancellable"], false);
    EXPECT_FALSE(fs::exists(base / file_of(api)));
}

// A version the user picked stays through the launch's re-resolution, though the catalogue lists a
// newer one first; the user's own update moves to the newest and the next launch follows the
// catalogue again. A record of an earlier build (no pin key) is re-resolved as before.
TEST_F(LaunchInstallTest, APinnedVersionIsKeptUntilTheUserUpdatesIt) {
    FakeProject p{.id = "server-mod",
                  .versions = {{.id = "new", .version_number = "2.0.0"}, {.id = "old", .version_number = "1.0.0"}}};
    cat.add(p);
    const std::string newest = file_of(p, 0), picked = file_of(p, 1);

    ASSERT_EQ(download_exact("server-mod", "old"), "");
    ASSERT_EQ(records_of("server-mod").size(), 1u);
    EXPECT_TRUE(records_of("server-mod")[0].pinned);
    EXPECT_NE(test::read_file(base / library::MetadataFileName).find("\"pinned\": true"), std::string::npos);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(launch(), NotInstalled);
        EXPECT_TRUE(fs::exists(base / picked));
        EXPECT_FALSE(fs::exists(base / newest));
        ASSERT_EQ(records_of("server-mod").size(), 1u);
        EXPECT_EQ(records_of("server-mod")[0].version_id, "old");
    }
    EXPECT_EQ(cat.fake.count(FakeCatalogue::file_path(newest)), 0);
    EXPECT_EQ(cat.count("/project/server-mod/version"), 0);

    // A project that requires the pinned one leaves it as it is too.
    cat.add(FakeCatalogue::mod("needs-it", {"server-mod"}));
    ASSERT_EQ(download("needs-it"), "");
    EXPECT_EQ(records_of("server-mod")[0].version_id, "old");

    ASSERT_EQ(download("server-mod"), "");
    ASSERT_EQ(records_of("server-mod").size(), 1u);
    EXPECT_FALSE(records_of("server-mod")[0].pinned);
    EXPECT_EQ(records_of("server-mod")[0].version_id, "new");

    // An earlier build's record of the old version, without the key, follows the catalogue.
    auto records = library::read_modrinth_metadata(base);
    for (auto& r : records)
        if (r.project_id == "server-mod") r = {.filename = picked, .project_id = "server-mod", .title = "S",
                                               .loader = "fabric", .version_id = "old"};
    test::write_file(base / picked, FakeCatalogue::file_body(picked));
    fs::remove(base / newest);
    ASSERT_TRUE(library::write_modrinth_metadata(base, records));
    EXPECT_EQ(test::read_file(base / library::MetadataFileName).find("pinned"), std::string::npos);
    EXPECT_EQ(launch(), NotInstalled);
    EXPECT_TRUE(fs::exists(base / newest));
    EXPECT_FALSE(fs::exists(base / picked));
    EXPECT_EQ(records_of("server-mod")[0].version_id, "new");
}

// One jar recorded for Fabric and for Forge: a release for Fabric alone replaces the Fabric record
// and brings its own jar, while the jar and the record Forge still uses stay.
TEST_F(LaunchInstallTest, AReleaseForOneLoaderKeepsTheJarTheOtherLoadersRecordNames) {
    FakeProject p{.id = "both",
                  .versions = {{.id = "fabric-2", .loaders = {"fabric"}, .version_number = "2.0.0"},
                               {.id = "any-1", .loaders = {"fabric", "forge"}}}};
    cat.add(p);
    const std::string shared = file_of(p, 1), fabric_jar = file_of(p, 0);
    test::write_file(base / shared, FakeCatalogue::file_body(shared));
    ASSERT_TRUE(library::write_modrinth_metadata(
        base, {{.filename = shared, .project_id = "both", .title = "Both", .loader = "forge", .version_id = "any-1"},
               {.filename = shared, .project_id = "both", .title = "Both", .loader = "fabric", .version_id = "any-1"}}));

    struct Case {
        const char* label;
        std::function<std::string()> run;
    };
    const Case cases[] = {
        {"the user's update", [&] { return download("both"); }},
        {"the launch's re-resolution", [&] { return launch() == NotInstalled ? "" : "launch"; }},
        {"a version picked for Fabric", [&] { return download_exact("both", "fabric-2"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.run(), "");
        EXPECT_TRUE(fs::exists(base / shared));
        EXPECT_TRUE(fs::exists(base / fabric_jar));
        std::map<std::string, std::string> by_loader;
        for (const auto& r : records_of("both")) by_loader[r.loader] = r.filename;
        EXPECT_EQ(by_loader, (std::map<std::string, std::string>{{"fabric", fabric_jar}, {"forge", shared}}));
    }
}

// A jar the user put in the folder under the name of a release: taken as the release only when its
// bytes are the release's; otherwise it stays his own, unrecorded and untouched, and the install
// says why it did not go on.
TEST_F(LaunchInstallTest, AHandPlacedJarUnderAReleasesNameIsTakenOnlyWithTheReleasesBytes) {
    FakeProject p = FakeCatalogue::mod("hand");
    cat.add(p);
    const std::string name = file_of(p);
    const std::string clash = name_clash_message(name, "hand");
    struct Case {
        const char* label;
        std::string bytes;
        bool exact;
        std::string error;
    };
    const Case cases[] = {
        {"other bytes, install", "the user's own build", false, clash},
        {"other bytes, picked version", "the user's own build", true, clash},
        {"the release's bytes", FakeCatalogue::file_body(name), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(base);
        test::write_file(base / name, c.bytes);
        const int fetched = cat.fake.count(FakeCatalogue::file_path(name));
        EXPECT_EQ(c.exact ? download_exact("hand", p.versions[0].id) : download("hand"), c.error);
        EXPECT_EQ(test::read_file(base / name), c.bytes);
        EXPECT_EQ(records_of("hand").size(), c.error.empty() ? 1u : 0u);
        EXPECT_EQ(cat.fake.count(FakeCatalogue::file_path(name)), fetched);
    }
}

} // namespace
} // namespace tolvex::catalogue
