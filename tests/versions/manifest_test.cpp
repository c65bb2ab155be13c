// Version lists against the real manifest served from the loopback fake.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/versions/manifest.hpp"
#include "versions/mojang_fake.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvex::versions {
namespace {

namespace fs = std::filesystem;

// Runs the version commands by name through the real command table, so argument checks and error
// texts are covered along with the results. Each test prepares the fake manifest service, the
// versions folder in the sandbox, or both, and then inspects the reply. The listing command
// combines the two sources, while the installed-versions command reports folder names even when
// the manifest does not know them.
class VersionListTest : public test::SandboxTest {
protected:
    Result<json::Ordered> call(std::string_view name, const json::Value& payload = json::Value::object()) {
        return bridge::invoke(commands::command_table(), name, payload);
    }
    // Takes the sandbox from the base class, which is constructed before this member.
    test::MojangFake mojang{sandbox};
};

// A version is installed when a folder has exactly its id as name. Near misses such as "1.21.1X"
// must not mark "1.21.1".
TEST_F(VersionListTest, ListsEveryEntryInOrderWithExactInstalledFlags) {
    mojang.serve_manifest();
    const fs::path versions = common::versions_dir();
    fs::create_directories(versions / "1.20.1");                   // empty folder: installed
    fs::create_directories(versions / "1.7.10-forge");             // no manifest entry
    fs::create_directories(versions / "1.12.2-PRE");               // no entry either
    fs::create_directories(versions / "1.16.5");
    fs::create_directories(versions / "1.21.1X");
    fs::create_directories(versions / "24W34A");                   // differs from "24w34a" in case
    // A plain file does not count as installed, although its name is a version id.
    test::write_file(versions / "1.17.1", "a file, not a folder");
    // 1.13 is a link to the 1.16.5 folder and counts as installed under its own name.
    test::make_link(versions / "1.16.5", versions / "1.13");

    auto reply = call("cmd_get_versions");
    ASSERT_TRUE(reply) << reply.error();
    // Expected values come from the sample manifest on disk, so the loop compares every entry with
    // its source.
    auto manifest = json::Ordered::parse(test::read_file(test::sample_data_dir() / "mojang/version_manifest_v2.json"));
    // The loop pairs both lists by index, so their sizes must match first.
    ASSERT_EQ(reply->size(), manifest["versions"].size());
    const std::vector<std::string> installed = {"1.20.1", "1.16.5", "1.13"};
    for (std::size_t i = 0; i < reply->size(); ++i) {
        const auto& item = (*reply)[i];
        const auto& entry = manifest["versions"][i];
        ASSERT_EQ(item["id"], entry["id"]);
        EXPECT_EQ(item["version_type"], entry["type"]);
        EXPECT_EQ(item["release_time"], entry["releaseTime"]);
        bool want = std::find(installed.begin(), installed.end(), entry["id"].get<std::string>()) != installed.end();
        EXPECT_EQ(item["installed"].get<bool>(), want) << entry["id"];
    }
    // Keys in their fixed order; the first release is the manifest's first release.
    EXPECT_EQ(json::write_compact((*reply)[0]).substr(0, 7), R"({"id":")");
    std::vector<std::string> keys;
    for (auto it = (*reply)[0].begin(); it != (*reply)[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "version_type", "release_time", "installed"}));
    auto first_release = std::find_if(reply->begin(), reply->end(), [](const auto& v) { return v["version_type"] == "release"; });
    EXPECT_EQ((*first_release)["id"], "1.21.1");

    // This list needs no manifest entry: 1.7.10-forge, 1.12.2-PRE, 1.21.1X and 24W34A appear here
    // although they set no installed flag above. The file 1.17.1 is absent from both.
    auto ids = call("cmd_get_installed_versions");
    ASSERT_TRUE(ids);
    std::vector<std::string> listed = ids->get<std::vector<std::string>>();
    // Sorted before comparing, so the test does not depend on the order in which folders are read.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"1.12.2-PRE", "1.13", "1.16.5", "1.20.1", "1.21.1X", "1.7.10-forge", "24W34A"}));
}

// With no folder created, both commands still succeed: every flag is false and the id list is an
// empty array, not an error.
TEST_F(VersionListTest, NoVersionsFolderMeansNothingInstalled) {
    mojang.serve_manifest();
    auto reply = call("cmd_get_versions");
    ASSERT_TRUE(reply) << reply.error();
    for (const auto& item : *reply) EXPECT_FALSE(item["installed"].get<bool>());
    auto ids = call("cmd_get_installed_versions");
    ASSERT_TRUE(ids);
    EXPECT_EQ(json::write_compact(*ids), "[]");
}

TEST_F(VersionListTest, FolderNamesThatAreNotUtf8AreListedWithReplacementCharacters) {
    // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD, the bytes EF BF BD, so the listed id
    // no longer equals the folder's name on disk.
    fs::create_directories(common::versions_dir() / "bad\xff" "name");
    auto ids = call("cmd_get_installed_versions");
    ASSERT_TRUE(ids);
    EXPECT_EQ(json::write_compact(*ids), "[\"bad\xEF\xBF\xBDname\"]");
}

TEST_F(VersionListTest, ABrokenManifestRejectsTheWholeList) {
    struct Case {
        const char* label;
        std::string body;
    };
    // The second case has a complete entry before the broken one, and that entry must not be
    // returned alone.
    const Case cases[] = {
        {"not JSON", "<html>502 Bad Gateway</html>"},
        {"entry without releaseTime", R"({"versions":[{"id":"a","type":"release","url":"u","releaseTime":"t"},)"
                                      R"({"id":"b","type":"release","url":"u"}]})"},
        {"id not a string", R"({"versions":[{"id":1,"type":"release","url":"u","releaseTime":"t"}]})"},
        {"no versions", R"({"latest":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mojang.serve_manifest_text(c.body);
        auto reply = call("cmd_get_versions");
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with("error decoding response body: ")) << reply.error();
    }
    // An answer outside 200-299 is named by its status before its body is read as a manifest, also
    // when that body would read as one.
    const std::string url = mojang.fake.url(test::MojangFake::manifest_path());
    struct Refusal {
        int status;
        std::string body;
        std::string error;
    };
    // The last body would parse as an empty list, so only a status check that comes before
    // decoding can produce this error. The Fabric and Forge lists behave differently and read the
    // body whatever the status.
    const Refusal refusals[] = {
        {503, "down for maintenance", "HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
        {404, "<html>Not Found</html>", "HTTP status client error (404 Not Found) for url (" + url + ")"},
        {500, R"({"versions":[]})", "HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.status);
        mojang.serve_manifest_text(r.body, r.status);
        auto reply = call("cmd_get_versions");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), r.error);
    }
    // An unreachable service gives the client's own text.
    sandbox.set_env("TOLVEX_VERSION_MANIFEST_URL", "http://127.0.0.1:1/mc/game/version_manifest_v2.json");
    auto reply = call("cmd_get_versions");
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().empty());
}

TEST_F(VersionListTest, UninstallCommandRefusesDotNamesAndSucceedsForMissingVersions) {
    fs::create_directories(common::versions_dir() / "keep");
    // Joined to the versions folder, "." and "" would name that folder itself, ".." its parent,
    // and "a/b" something nested below it. Each must be refused before anything is removed, and
    // the "keep" folder shows that nothing was.
    for (const char* id : {".", "..", "", "a/b"}) {
        SCOPED_TRACE(id);
        auto reply = call("cmd_uninstall_version", {{"versionId", id}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), fmt::format("Invalid version id: {}", id));
    }
    EXPECT_TRUE(fs::exists(common::versions_dir() / "keep"));
    // Uninstalling a version that has no folder succeeds with null, the same call being harmless
    // to repeat.
    auto missing = call("cmd_uninstall_version", {{"versionId", "1.20.1"}});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_TRUE(missing->is_null());
    // The default payload is an empty object, so the call fails on the absent key with the
    // argument error, not with the invalid id text used for "".
    auto no_key = call("cmd_uninstall_version");
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(),
              "invalid args `versionId` for command `cmd_uninstall_version`: command cmd_uninstall_version missing required key versionId");
}

} // namespace
} // namespace tolvex::versions
