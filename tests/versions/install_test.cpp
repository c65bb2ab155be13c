// Installation and removal against the loopback fake serving the real manifest and version JSONs.
#include "core/common/data_dir.hpp"
#include "core/common/http.hpp"
#include "core/versions/install.hpp"
#include "core/versions/manifest.hpp"
#include "core/versions/rules.hpp"
#include "versions/mojang_fake.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvex::versions {
namespace {

namespace fs = std::filesystem;

struct StatusCall {
    std::string stage;
    std::string message;
    float progress;
};

class InstallTest : public test::SandboxTest {
protected:
    Status install(const std::string& id, std::size_t concurrency = 1, const std::string& os = "windows") {
        auto client = common::http_client();
        EXPECT_TRUE(client);
        InstallOptions options;
        options.os_name = os;
        options.concurrency = concurrency;
        options.status = [this](const std::string& stage, const std::string& message, float progress) {
            std::lock_guard lock(m_mutex);
            calls.push_back({stage, message, progress});
        };
        options.warn = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            warnings.push_back(line);
        };
        return install_version(*client, id, options);
    }

    std::vector<std::string> messages_starting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.message.starts_with(prefix)) out.push_back(c.message);
        return out;
    }

    void expect_monotonic() const {
        for (std::size_t i = 1; i < calls.size(); ++i)
            EXPECT_GE(calls[i].progress, calls[i - 1].progress) << calls[i].message;
    }

    test::MojangFake mojang{sandbox};
    std::vector<StatusCall> calls;
    std::vector<std::string> warnings;
    std::mutex m_mutex;
};

TEST_F(InstallTest, UnknownIdOrEmptyListEndsAfterTheFirstStatusAndWritesNothing) {
    struct Case {
        const char* label;
        bool empty_manifest;
        const char* id;
    };
    for (const Case& c : {Case{"unknown id", false, "1.20.1-nonexistent"}, Case{"case differs", false, "1.20.1-PRE1"},
                          Case{"empty list", true, "1.20.1"}}) {
        SCOPED_TRACE(c.label);
        calls.clear();
        if (c.empty_manifest) mojang.serve_manifest_text(R"({"versions":[]})");
        else mojang.serve_manifest();
        auto st = install(c.id);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), fmt::format("Version {} not found", c.id));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].stage, "downloading");
        EXPECT_EQ(calls[0].message, fmt::format("Fetching version info for {}\u2026", c.id));
        EXPECT_FLOAT_EQ(calls[0].progress, 0.03f);
        EXPECT_FALSE(fs::exists(common::versions_dir() / c.id));
    }
}

TEST_F(InstallTest, AManifestRefusedByItsStatusOrWithABadBodyFails) {
    mojang.serve_version("1.20.1", test::generated_objects(3));
    // A manifest body under an error status is still a refusal, named by its status.
    mojang.serve_manifest(500);
    auto refused = install("1.20.1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HTTP status server error (500 Internal Server Error) for url (" +
                                   mojang.fake.url(test::MojangFake::manifest_path()) + ")");
    EXPECT_FALSE(fs::exists(common::versions_dir() / "1.20.1"));

    for (const char* body : {"<html>Bad gateway</html>", R"({"versions":[{"id":"1.20.1","type":"release","url":"x"}]})"}) {
        SCOPED_TRACE(body);
        mojang.serve_manifest_text(body);
        auto bad = install("1.20.1");
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().starts_with("error decoding response body: ")) << bad.error();
    }

    mojang.serve_manifest();
    auto st = install("1.20.1");
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (3 assets)");
}

TEST_F(InstallTest, FullInstallReportsEveryStepAndWritesEveryFile) {
    for (std::size_t concurrency : {1u, 16u}) {
        SCOPED_TRACE(concurrency);
        calls.clear();
        mojang.serve_manifest();
        mojang.serve_version("1.20.1", test::generated_objects(130));
        auto st = install("1.20.1", concurrency);
        ASSERT_TRUE(st) << st.error();
        const fs::path mc = common::minecraft_dir();
        EXPECT_EQ(test::read_file(mc / "versions/1.20.1/1.20.1.json"), mojang.version_text);
        EXPECT_EQ(test::read_file(mc / "versions/1.20.1/1.20.1.jar"), "client jar of 1.20.1");
        EXPECT_TRUE(fs::exists(mc / "assets/indexes/5.json"));

        // Exactly the libraries that apply to Windows are on disk.
        const std::size_t n = mojang.version["libraries"].size();
        std::size_t expected_libraries = 0;
        for (const auto& lib : mojang.version["libraries"]) {
            std::optional<std::vector<Rule>> rules;
            if (lib.contains("rules")) rules = *json::from_value<std::vector<Rule>>(json::Value::parse(lib["rules"].dump()));
            bool applies = library_applies(rules, "windows");
            fs::path file = mc / "libraries" / lib["downloads"]["artifact"]["path"].get<std::string>();
            EXPECT_EQ(fs::exists(file), applies) << file;
            expected_libraries += applies;
        }
        EXPECT_GT(expected_libraries, 10u);

        // The status sequence: the fixed steps, one "Libraries i/n" per entry (applying or not), the
        // asset counts, the final message.
        ASSERT_GE(calls.size(), 3 + n + 1 + 130 + 1);
        EXPECT_EQ(calls[0].message, "Fetching version info for 1.20.1\u2026");
        EXPECT_EQ(calls[1].message, "Parsing version data\u2026");
        EXPECT_FLOAT_EQ(calls[1].progress, 0.08f);
        EXPECT_EQ(calls[2].message, "Downloading client JAR\u2026");
        EXPECT_FLOAT_EQ(calls[2].progress, 0.12f);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(calls[3 + i].message, fmt::format("Libraries {}/{}", i + 1, n));
            EXPECT_FLOAT_EQ(calls[3 + i].progress, 0.15f + 0.40f * float(i) / float(n));
        }
        EXPECT_EQ(calls[3 + n].message, "Downloading asset index\u2026");
        EXPECT_FLOAT_EQ(calls[3 + n].progress, 0.57f);
        auto assets = messages_starting("Assets ");
        ASSERT_EQ(assets.size(), 130u);
        EXPECT_EQ(assets.back(), "Assets 130/130");
        EXPECT_EQ(calls.back().stage, "idle");
        EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (130 assets)");
        EXPECT_FLOAT_EQ(calls.back().progress, 1.0f);
        for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].stage, "downloading");
        expect_monotonic();
        EXPECT_TRUE(warnings.empty()) << warnings.front();

        if (concurrency == 1) {
            // Start again from scratch for the concurrent run.
            std::error_code ec;
            fs::remove_all(mc, ec);
        }
    }
}

TEST_F(InstallTest, PresentObjectsReportAtEveryFiftiethAndTheLast) {
    auto objects = test::generated_objects(120);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    // Present means the right length; the content itself is not read.
    for (const auto& [name, content] : objects)
        test::write_file(common::assets_dir() / "objects" / test::MojangFake::object_path(content).substr(8),
                         std::string(content.size(), 'x'));
    auto st = install("1.20.1", 4);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(messages_starting("Assets "), (std::vector<std::string>{"Assets 50/120", "Assets 100/120", "Assets 120/120"}));
    EXPECT_FLOAT_EQ(calls[calls.size() - 2].progress, 0.97f);
    EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (120 assets)");
    for (const auto& [name, content] : objects) EXPECT_EQ(mojang.fake.count(test::MojangFake::object_path(content)), 0);
}

// A version with a file missing is not installed: the game would start without it.
TEST_F(InstallTest, OneFailedObjectAmongTenIsCountedAndTheInstallFails) {
    for (std::size_t concurrency : {1u, 8u}) {
        SCOPED_TRACE(concurrency);
        std::error_code ec;
        fs::remove_all(common::assets_dir() / "objects", ec);
        calls.clear();
        warnings.clear();
        auto objects = test::generated_objects(10);
        mojang.serve_manifest();
        mojang.serve_version("1.20.1", objects);
        const std::string broken = test::MojangFake::object_path(objects.begin()->second);
        mojang.fake.serve(broken, test::Route{.status = 404});
        auto st = install("1.20.1", concurrency);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(),
                  "1 file of version 1.20.1 could not be downloaded; the first: HTTP 404 Not Found for " +
                      mojang.fake.url(broken));
        EXPECT_TRUE(fs::exists(common::versions_dir() / "1.20.1" / InstallIncompleteMarker));
        auto assets = messages_starting("Assets ");
        ASSERT_EQ(assets.size(), 10u);
        // Once the failure has happened every later message carries the count.
        auto first_failed = std::find_if(assets.begin(), assets.end(), [](const auto& m) { return m.ends_with("(1 failed)"); });
        ASSERT_NE(first_failed, assets.end());
        for (auto it = first_failed; it != assets.end(); ++it) EXPECT_TRUE(it->ends_with(" (1 failed)")) << *it;
        EXPECT_EQ(assets.back(), "Assets 9/10 (1 failed)");
        EXPECT_EQ(calls.back().stage, "downloading");
        ASSERT_EQ(warnings.size(), 1u);
        std::string hash = broken.substr(broken.rfind('/') + 1);
        EXPECT_TRUE(warnings[0].starts_with("Asset failed (non-fatal): " + hash + " \u2014 HTTP 404 Not Found for "))
            << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("\n"));
        expect_monotonic();
    }
}

TEST_F(InstallTest, ProgressNeverStepsBackWhenPresentObjectsAndFailuresMix) {
    // Objects 0 and 1 fail, 9 is present. Present objects are counted before any download is
    // queued (silently, being neither the 50th nor the last), so every message comes from a
    // download and counts the present one in, however fast the downloads come back; progress never
    // steps back. The failures are server
    // errors, tried ten times, so they end after the other downloads.
    auto objects = test::generated_objects(10);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    auto it = objects.begin();
    mojang.fake.serve(test::MojangFake::object_path((it++)->second), test::Route{.status = 503});
    mojang.fake.serve(test::MojangFake::object_path((it++)->second), test::Route{.status = 503});
    const std::string& last = objects.rbegin()->second;
    test::write_file(common::assets_dir() / "objects" / test::MojangFake::object_path(last).substr(8), last);
    auto st = install("1.20.1", 1);
    ASSERT_FALSE(st);
    EXPECT_TRUE(
        st.error().starts_with("2 files of version 1.20.1 could not be downloaded; the first: HTTP 503 "))
        << st.error();
    auto assets = messages_starting("Assets ");
    ASSERT_EQ(assets.size(), 9u);
    EXPECT_EQ(assets[0], "Assets 2/10");
    EXPECT_EQ(assets[6], "Assets 8/10");
    EXPECT_EQ(assets[7], "Assets 8/10 (1 failed)");
    EXPECT_EQ(assets[8], "Assets 8/10 (2 failed)");
    EXPECT_FLOAT_EQ(calls.back().progress, 0.97f);
    expect_monotonic();
    EXPECT_EQ(calls.back().message, "Assets 8/10 (2 failed)");
}

TEST_F(InstallTest, DownloadsInFlightStayWithinTheSetting) {
    sandbox.set_env("TOLVEX_DOWNLOAD_CONCURRENCY", "4");
    auto objects = test::generated_objects(24);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    std::atomic<int> in_flight{0}, most{0};
    for (const auto& [name, content] : objects)
        mojang.fake.handle(test::MojangFake::object_path(content), [&, content](const httplib::Request&, httplib::Response& res) {
            int now = ++in_flight;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
            // Long enough for the workers to overlap; the handler is what is measured, not a wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            --in_flight;
            res.set_content(content, "application/octet-stream");
        });
    ASSERT_TRUE(install("1.20.1", 0)); // 0: the setting decides
    EXPECT_LE(most.load(), 4);
    EXPECT_GE(most.load(), 2);
    EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (24 assets)");
}

TEST_F(InstallTest, NamesSharingAHashFetchItOnce) {
    std::map<std::string, std::string> objects{{"a/first.ogg", "same bytes"}, {"b/second.ogg", "same bytes"},
                                               {"c/other.ogg", "other"}};
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    auto st = install("1.20.1", 8);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(mojang.fake.count(test::MojangFake::object_path("same bytes")), 1);
    EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (3 assets)");
}

TEST_F(InstallTest, SecondInstallKeepsTheVersionJsonAndFetchesNothing) {
    mojang.serve_manifest();
    mojang.serve_version("1.7.10", test::generated_objects(60));
    ASSERT_TRUE(install("1.7.10"));
    const std::string first_json = mojang.version_text;
    const fs::path natives = common::natives_dir("1.7.10");
    ASSERT_FALSE(fs::is_empty(natives));
    // A native removed since is unpacked again; a file no jar writes stays.
    fs::path some_native = fs::recursive_directory_iterator(natives)->path();
    while (fs::is_directory(some_native)) some_native = fs::directory_iterator(some_native)->path();
    fs::remove(some_native);
    test::write_file(natives / "user-file.txt", "mine");

    // The served version JSON changes; the stored one must be kept and no file fetched again.
    mojang.fake.serve_json(mojang.version_path, R"({"changed":true})");
    const int before = mojang.fake.total();
    calls.clear();
    auto st = install("1.7.10");
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(mojang.fake.total() - before, 1); // the manifest alone
    EXPECT_EQ(test::read_file(common::versions_dir() / "1.7.10/1.7.10.json"), first_json);
    EXPECT_TRUE(fs::exists(some_native));
    EXPECT_EQ(test::read_file(natives / "user-file.txt"), "mine");
    EXPECT_EQ(calls.back().message, "Version 1.7.10 installed (60 assets)");

    // A library file that no longer matches its SHA-1 is fetched again.
    const auto& lib = mojang.version["libraries"][0]["downloads"]["artifact"];
    test::write_file(common::libraries_dir() / lib["path"].get<std::string>(), "tampered");
    ASSERT_TRUE(install("1.7.10"));
    EXPECT_EQ(test::read_file(common::libraries_dir() / lib["path"].get<std::string>()),
              mojang.blobs[test::path_of(lib["url"].get<std::string>(), mojang.fake.base_url())]);
}

TEST_F(InstallTest, NativesSkipFoldersExcludedPrefixesAndEscapingNames) {
    const std::vector<test::ZipItem> entries = {
        {"META-INF/", ""},           {"META-INF/MANIFEST.MF", "excluded"}, {"lwjgl64.dll", "dll"},
        {"sub/", ""},                {"sub/deeper/x.dll", "nested"},       {"../escape.dll", "outside"},
        {"/absolute.dll", "rooted"}, {"sub/../../climb.dll", "outside"},  {"C:evil.dll", "drive"},
    };
    mojang.serve_manifest();
    mojang.serve_version("1.7.10", {}, entries);
    auto st = install("1.7.10");
    ASSERT_TRUE(st) << st.error();
    const fs::path natives = common::natives_dir("1.7.10");
    EXPECT_EQ(test::read_file(natives / "lwjgl64.dll"), "dll");
    EXPECT_EQ(test::read_file(natives / "sub/deeper/x.dll"), "nested");
    EXPECT_FALSE(fs::exists(natives / "META-INF"));
    EXPECT_FALSE(fs::exists(natives.parent_path() / "escape.dll"));
    EXPECT_FALSE(fs::exists(natives.parent_path().parent_path() / "climb.dll"));
    EXPECT_FALSE(fs::exists(natives / "C:evil.dll"));
    // Only the Windows natives jars were fetched and unpacked; the linux one was not.
    EXPECT_TRUE(fs::exists(natives / "natives-windows"));
    EXPECT_FALSE(fs::exists(natives / "natives-linux"));
    // The twitch natives name "natives-windows-${arch}": the classifier of this 64-bit build is
    // fetched and unpacked, the 32-bit one is not.
    std::size_t twitch = 0;
    for (const auto& lib : mojang.version["libraries"])
        if (lib["name"].get<std::string>().find("twitch") != std::string::npos && lib.contains("natives")) {
            ++twitch;
            const std::string name = lib["name"].get<std::string>();
            for (const auto& [key, artifact] : lib["downloads"]["classifiers"].items()) {
                SCOPED_TRACE(name + " " + key);
                const bool ours = key == "natives-windows-64";
                EXPECT_EQ(mojang.fake.count(test::path_of(artifact["url"].get<std::string>(), mojang.fake.base_url())),
                          ours ? 1 : 0);
                EXPECT_EQ(fs::exists(natives / key / (name + ".txt")), ours);
            }
        }
    EXPECT_EQ(twitch, 2u);
    EXPECT_EQ(calls.back().message, "Version 1.7.10 installed (0 assets)");
    EXPECT_EQ(calls[calls.size() - 2].message, "Downloading asset index\u2026");
}

// The game's logging configuration (1.7 to 1.18.1 bundle a log4j that needs it to be safe) comes
// with the version into assets/log_configs, verified by its SHA-1 like every other file.
TEST_F(InstallTest, TheLoggingConfigurationComesWithTheVersionVerifiedByItsDigest) {
    mojang.serve_manifest();
    for (const char* id : {"1.7.10", "1.12.2"}) {
        SCOPED_TRACE(id);
        mojang.serve_version(id, {});
        const auto& file = mojang.version["logging"]["client"]["file"];
        const std::string path = test::path_of(file["url"].get<std::string>(), mojang.fake.base_url());
        const fs::path stored = common::assets_dir() / "log_configs" / file["id"].get<std::string>();
        const int before = mojang.fake.count(path);
        auto st = install(id);
        ASSERT_TRUE(st) << st.error();
        EXPECT_EQ(test::read_file(stored), mojang.blobs[path]);
        EXPECT_EQ(mojang.fake.count(path) - before, 1);
        // Kept while it matches; a changed file is fetched again.
        ASSERT_TRUE(install(id));
        EXPECT_EQ(mojang.fake.count(path) - before, 1);
        test::write_file(stored, "changed");
        ASSERT_TRUE(install(id));
        EXPECT_EQ(test::read_file(stored), mojang.blobs[path]);
        EXPECT_EQ(mojang.fake.count(path) - before, 2);
    }

    // One that cannot be had fails the install, as the client jar does; a file id that would
    // leave the folder is refused before anything is fetched.
    struct Case {
        const char* label;
        std::string file_id, sha1, error;
    };
    const Case cases[] = {
        {"wrong digest", "other.xml", std::string(40, '0'), "SHA1 mismatch for "},
        {"file id leaves the folder", "../escape.xml", "", "Invalid logging configuration in version 1.12.2: file id ../escape.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mojang.serve_version("1.12.2", {}, {}, [&](json::Ordered& doc) {
            auto& file = doc["logging"]["client"]["file"];
            file["id"] = c.file_id;
            if (!c.sha1.empty()) file["sha1"] = c.sha1;
        });
        const std::string url = mojang.version["logging"]["client"]["file"]["url"].get<std::string>();
        const int before = mojang.fake.count(test::path_of(url, mojang.fake.base_url()));
        auto st = install("1.12.2");
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().find(c.error), std::string::npos) << st.error();
        EXPECT_FALSE(fs::exists(common::assets_dir() / "log_configs" / c.file_id));
        if (c.sha1.empty()) {
            EXPECT_EQ(mojang.fake.count(test::path_of(url, mojang.fake.base_url())), before);
        }
    }
}

TEST_F(InstallTest, LinuxSelectsTheLinuxLibrariesAndNatives) {
    mojang.serve_manifest();
    mojang.serve_version("1.7.10", {}, {{"liblwjgl64.so", "so"}});
    ASSERT_TRUE(install("1.7.10", 1, "linux"));
    const fs::path natives = common::natives_dir("1.7.10");
    EXPECT_EQ(test::read_file(natives / "liblwjgl64.so"), "so");
    EXPECT_TRUE(fs::exists(natives / "natives-linux"));
    EXPECT_FALSE(fs::exists(natives / "natives-windows"));
}

TEST_F(InstallTest, LibraryFailuresFailTheInstallAndRefusedPathsAreNeverJoined) {
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", {}, {}, [](json::Ordered& doc) {
        json::Ordered picked = json::Ordered::array();
        for (const auto& lib : doc["libraries"])
            if (!lib.contains("rules") && picked.size() < 2) picked.push_back(lib);
        picked[0]["downloads"]["artifact"]["path"] = "../../../escape.jar";
        picked[1]["downloads"]["artifact"]["sha1"] = std::string(40, '0');
        doc["libraries"] = picked;
    });
    auto st = install("1.20.1");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "2 files of version 1.20.1 could not be downloaded; the first: Invalid library "
                          "path: ../../../escape.jar");
    EXPECT_TRUE(fs::exists(common::versions_dir() / "1.20.1" / InstallIncompleteMarker));
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& w : warnings) EXPECT_TRUE(w.starts_with("Library download failed (non-fatal): ")) << w;
    EXPECT_NE(warnings[1].find("SHA1 mismatch for "), std::string::npos) << warnings[1];
    EXPECT_FALSE(fs::exists(common::minecraft_dir().parent_path() / "escape.jar"));
    EXPECT_FALSE(fs::exists(common::app_data_dir().parent_path() / "escape.jar"));
}

TEST_F(InstallTest, VersionWithoutLibrariesGoesFromClientToAssetIndex) {
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", {}, {}, [](json::Ordered& doc) { doc["libraries"] = json::Ordered::array(); });
    ASSERT_TRUE(install("1.20.1"));
    std::vector<std::string> all;
    for (const auto& c : calls) all.push_back(c.message);
    EXPECT_EQ(all, (std::vector<std::string>{"Fetching version info for 1.20.1\u2026", "Parsing version data\u2026",
                                             "Downloading client JAR\u2026", "Downloading asset index\u2026",
                                             "Version 1.20.1 installed (0 assets)"}));
}

// The client jar may still be tried again when every asset is in: the status then names the jar's
// step (its progress stays where the assets took it), not the last asset count.
TEST_F(InstallTest, AClientJarStillBeingTriedAfterTheAssetsIsShown) {
    sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", test::generated_objects(20));
    const std::string jar_path = test::path_of(mojang.version["downloads"]["client"]["url"].get<std::string>(),
                                               mojang.fake.base_url());
    const std::string jar = mojang.blobs.at(jar_path);
    // Refused once, then held until the last asset has been reported, then served: the jar is
    // still being tried when the assets are done, however the retries and the assets interleave.
    std::atomic<bool> assets_in{false};
    std::atomic<bool> refused_once{false};
    mojang.fake.handle(jar_path, [&](const httplib::Request&, httplib::Response& res) {
        if (!refused_once.exchange(true)) {
            res.status = 503;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!assets_in && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        res.set_content(jar, "application/java-archive");
    });
    auto client = common::http_client();
    ASSERT_TRUE(client);
    InstallOptions options;
    options.os_name = "windows";
    options.concurrency = 4;
    options.status = [&](const std::string& stage, const std::string& message, float progress) {
        std::lock_guard lock(m_mutex);
        calls.push_back({stage, message, progress});
        if (message == "Assets 20/20") assets_in = true;
    };
    options.warn = [](const std::string&) {};
    auto st = install_version(*client, "1.20.1", options);
    ASSERT_TRUE(st) << st.error();
    EXPECT_GT(mojang.fake.count(jar_path), 1);
    auto last_assets = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.message == "Assets 20/20"; });
    ASSERT_NE(last_assets, calls.end());
    std::vector<std::string> after;
    for (auto it = last_assets + 1; it != calls.end(); ++it) after.push_back(it->message);
    EXPECT_EQ(after, (std::vector<std::string>{"Downloading client JAR\u2026", "Version 1.20.1 installed (20 assets)"}));
    EXPECT_FLOAT_EQ((last_assets + 1)->progress, 0.97f);
    EXPECT_EQ((last_assets + 1)->stage, "downloading");
}

TEST_F(InstallTest, FailedInstallIsNotListedUntilTheNextInstallFinishesIt) {
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", test::generated_objects(3));
    const std::string jar_path =
        test::path_of(mojang.version["downloads"]["client"]["url"].get<std::string>(), mojang.fake.base_url());
    const std::string jar = mojang.blobs[jar_path];
    mojang.fake.serve(jar_path, test::Route{.status = 503});
    auto listed = [] {
        auto ids = list_installed_versions();
        return std::find(ids.begin(), ids.end(), "1.20.1") != ids.end();
    };

    // The version JSON is written, then the client jar fails: the folder exists but is no version.
    auto st = install("1.20.1");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("HTTP 503 Service Unavailable for ")) << st.error();
    EXPECT_EQ(calls.back().stage, "downloading");
    const fs::path folder = common::versions_dir() / "1.20.1";
    EXPECT_TRUE(fs::exists(folder / "1.20.1.json"));
    EXPECT_TRUE(fs::exists(folder / InstallIncompleteMarker));
    EXPECT_FALSE(listed());

    // The next install finishes it: the stored JSON is kept (not fetched again), the jar arrives.
    mojang.fake.serve(jar_path, test::Route{.body = jar});
    const int json_fetches = mojang.fake.count(mojang.version_path);
    st = install("1.20.1");
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(mojang.fake.count(mojang.version_path), json_fetches);
    EXPECT_EQ(test::read_file(folder / "1.20.1.jar"), jar);
    EXPECT_FALSE(fs::exists(folder / InstallIncompleteMarker));
    EXPECT_TRUE(listed());

    // A folder left by a process killed mid-install holds the marker too; folders without it (an
    // install from before the marker existed, a loader's own folder) stay listed.
    test::write_file(common::versions_dir() / "1.19.4" / InstallIncompleteMarker, "installing\n");
    test::write_file(common::versions_dir() / "fabric-loader-0.15.11-1.20.1/fabric-loader-0.15.11-1.20.1.json", "{}");
    auto ids = list_installed_versions();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"1.20.1", "fabric-loader-0.15.11-1.20.1"}));
}

// A stored version JSON is checked against the manifest's digest; where the manifest names none,
// one that does not parse (torn, or a portal's page) is fetched again, while one that parses but is
// no version still ends the install.
TEST_F(InstallTest, StoredVersionJsonIsVerifiedOrFetchedAgainWhenItDoesNotRead) {
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", test::generated_objects(2));
    const fs::path json_path = common::versions_dir() / "1.20.1/1.20.1.json";
    struct Case {
        const char* label;
        bool digest;
        std::string stored;
        std::string error_prefix; // empty: the install succeeds with the served JSON
    };
    const Case cases[] = {
        {"digest, not UTF-8", true, "{\"id\":\"1.20.1\xff\"}", ""},
        {"digest, another version", true, R"({"id":"1.20.1"})", ""},
        {"no digest, torn", false, R"({"id":"1.20.1","downloads":{"cli)", ""},
        {"no digest, portal page", false, "<html><body>Sign in to the network</body></html>", ""},
        {"no digest, not UTF-8", false, "{\"id\":\"1.20.1\xff\"}", ""},
        {"no digest, parses but no version", false, R"({"id":"1.20.1"})", "missing field `mainClass`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mojang.serve_manifest();
        mojang.serve_version("1.20.1", test::generated_objects(2));
        if (!c.digest) mojang.drop_manifest_sha1("1.20.1");
        calls.clear();
        test::write_file(json_path, c.stored);
        auto st = install("1.20.1");
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(st) << st.error();
            EXPECT_EQ(test::read_file(json_path), mojang.version_text);
        } else {
            ASSERT_FALSE(st);
            EXPECT_TRUE(st.error().starts_with(c.error_prefix)) << st.error();
            EXPECT_EQ(calls.back().message, "Parsing version data\u2026");
            EXPECT_EQ(test::read_file(json_path), c.stored);
        }
    }
    // A body that does not match the manifest's digest (a portal answering 200) is never stored.
    fs::remove(json_path);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", test::generated_objects(2));
    mojang.fake.serve_json(mojang.version_path, "<html>portal</html>");
    auto st = install("1.20.1");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("SHA1 mismatch for ")) << st.error();
    EXPECT_FALSE(fs::exists(json_path));
}

TEST_F(InstallTest, StoredIndexThatCannotBeReadEndsTheInstall) {
    mojang.serve_manifest();
    const fs::path json_path = common::versions_dir() / "1.20.1/1.20.1.json";
    fs::remove(json_path);
    // An asset index whose bytes match its SHA-1 but do not read as an index.
    mojang.serve_version("1.20.1", {}, {}, [&](json::Ordered& doc) {
        std::string bad = R"({"objects":{"a":{"size":1}}})";
        doc["assetIndex"]["sha1"] = common::sha1_hex(bad);
        doc["assetIndex"]["size"] = bad.size();
        mojang.fake.serve(test::path_of(doc["assetIndex"]["url"].get<std::string>(), mojang.fake.base_url()),
                          test::Route{.body = bad});
    });
    auto st = install("1.20.1");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("missing field `hash`")) << st.error();
    EXPECT_EQ(calls.back().message, "Downloading asset index\u2026");
}

TEST_F(InstallTest, RefusedVersionIdsWriteNothing) {
    mojang.serve_manifest();
    for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "C:x"}) {
        SCOPED_TRACE(id);
        calls.clear();
        auto st = install(id);
        ASSERT_FALSE(st);
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(uninstall_version(id));
    }
    EXPECT_EQ(mojang.fake.total(), 0);
}

TEST_F(InstallTest, RemovalTakesTheVersionAndNativesAndLeavesTheRest) {
    EXPECT_TRUE(uninstall_version("1.20.1")); // not installed: nothing to do
    mojang.serve_manifest();
    mojang.serve_version("1.7.10", test::generated_objects(5));
    ASSERT_TRUE(install("1.7.10"));
    ASSERT_TRUE(fs::exists(common::natives_dir("1.7.10")));
    ASSERT_TRUE(uninstall_version("1.7.10"));
    EXPECT_FALSE(fs::exists(common::versions_dir() / "1.7.10"));
    EXPECT_FALSE(fs::exists(common::natives_dir("1.7.10")));
    EXPECT_FALSE(fs::is_empty(common::libraries_dir()));
    EXPECT_FALSE(fs::is_empty(common::assets_dir() / "objects"));
    EXPECT_TRUE(fs::exists(common::versions_dir()));
}

// Objects are written without a flush each, so one a crash left empty or short must not count as
// present: its length is compared with the index's.
TEST_F(InstallTest, PresentObjectOfTheWrongLengthIsFetchedAgain) {
    auto objects = test::generated_objects(6);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    ASSERT_TRUE(install("1.20.1", 4));
    auto it = objects.begin();
    const std::string truncated = it->second, emptied = std::next(it)->second, kept = std::next(it, 2)->second;
    auto stored = [](const std::string& content) {
        const std::string h = common::sha1_hex(content);
        return common::assets_dir() / "objects" / h.substr(0, 2) / h;
    };
    test::write_file(stored(truncated), truncated.substr(0, truncated.size() / 2));
    test::write_file(stored(emptied), "");
    calls.clear();
    ASSERT_TRUE(install("1.20.1", 4));
    EXPECT_EQ(test::read_file(stored(truncated)), truncated);
    EXPECT_EQ(test::read_file(stored(emptied)), emptied);
    EXPECT_EQ(mojang.fake.count(test::MojangFake::object_path(truncated)), 2);
    EXPECT_EQ(mojang.fake.count(test::MojangFake::object_path(emptied)), 2);
    EXPECT_EQ(mojang.fake.count(test::MojangFake::object_path(kept)), 1);
    EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (6 assets)");
}

// With many transfers in flight the messages still count exactly, in order, and progress never
// steps back.
TEST_F(InstallTest, ManyInFlightKeepExactMonotonicProgress) {
    auto objects = test::generated_objects(300);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    ASSERT_TRUE(install("1.20.1", 64));
    expect_monotonic();
    auto assets = messages_starting("Assets ");
    ASSERT_EQ(assets.size(), 300u);
    for (std::size_t i = 0; i < assets.size(); ++i) EXPECT_EQ(assets[i], fmt::format("Assets {}/300", i + 1));
    auto index = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.message == "Downloading asset index\u2026"; });
    auto first_asset = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.message.starts_with("Assets "); });
    EXPECT_LT(index, first_asset);
    EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (300 assets)");
}

// The natives of one version share one budget; an entry may not hold more than the archive
// declares. A jar that goes past either fails there and leaves no part of that entry.
// One slow link shared by all of a server's answers: it sends `rate` bytes a second in all,
// a piece at a time, in the order the pieces are asked for, however many connections ask.
class SharedLink {
public:
    explicit SharedLink(std::size_t rate) : m_rate(static_cast<double>(rate)) {}
    // Blocks until the link has room for `bytes` more.
    void take(std::size_t bytes) {
        std::chrono::steady_clock::time_point at;
        {
            std::lock_guard lock(m_mutex);
            at = std::max(m_next, std::chrono::steady_clock::now());
            m_next = at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(static_cast<double>(bytes) / m_rate));
        }
        std::this_thread::sleep_until(at);
    }

private:
    double m_rate;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_next{};
};

// Serves `objects` through `link`, `piece` bytes at a time, with ranges, as the object store does.
void serve_over(test::MojangFake& mojang, const std::shared_ptr<SharedLink>& link,
                const std::map<std::string, std::string>& objects, std::size_t piece) {
    for (const auto& [name, content] : objects) {
        auto body = std::make_shared<std::string>(content);
        mojang.fake.handle(test::MojangFake::object_path(content), [link, body, piece](const httplib::Request& req,
                                                                                       httplib::Response& res) {
            res.status = req.ranges.empty() ? 200 : 206;
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [link, body, piece](size_t offset, size_t length, httplib::DataSink& sink) {
                                         const std::size_t n = std::min<std::size_t>(piece, length);
                                         link->take(n);
                                         sink.write(body->data() + offset, n);
                                         return true;
                                     });
        });
    }
}

// Where the store keeps the object of `content`, and what a file holds ("<missing>" for none).
fs::path stored_object(const std::string& content) {
    return common::assets_dir() / "objects" / test::MojangFake::object_path(content).substr(8);
}
std::string content_of(const fs::path& file) { return fs::exists(file) ? test::read_file(file) : "<missing>"; }

// `count` objects of `size` bytes named "minecraft/slow/<i>.bin".
std::map<std::string, std::string> slow_objects(int count, std::size_t size) {
    std::map<std::string, std::string> objects;
    for (int i = 0; i < count; ++i) {
        std::string content = fmt::format("slow object {} ", i);
        content.resize(size, static_cast<char>('a' + i % 26));
        objects.emplace(fmt::format("minecraft/slow/{}.bin", i), std::move(content));
    }
    return objects;
}

// 64 objects at the default width on one link of 64 KiB/s: each transfer gets about 1 KiB/s, half
// the low-speed floor set here, while the link as a whole brings 32 times the floor. Judged alone,
// every transfer was cut at the end of its first window, tried again from its first byte, and the
// install answered success with most objects absent; judged by the link, every object arrives in
// its first attempt. The server serves ranges, as the object store does.
TEST_F(InstallTest, ObjectsSharingASlowLinkAllArrive) {
    sandbox.set_env("TOLVEX_LOW_SPEED_BYTES_PER_S", "2048");
    sandbox.set_env("TOLVEX_LOW_SPEED_WINDOW_MS", "1000");
    const auto objects = slow_objects(64, 4096);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    serve_over(mojang, std::make_shared<SharedLink>(64 * 1024), objects, 256);
    auto st = install("1.20.1", 0); // 0: the default width
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (64 assets)");
    for (const auto& [name, content] : objects) {
        EXPECT_EQ(content_of(stored_object(content)), content);
        EXPECT_EQ(mojang.fake.count(test::MojangFake::object_path(content)), 1) << name;
    }
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

// 64 objects whose server drips each at 20 bytes a second: together they bring more than the
// floor, which kept every one of them going for as long as the server liked (here 20 s, and 14
// hours for a sound of 1 MiB); but they average below a sixteenth of the floor each, so each
// attempt is cut at the end of its window and the install ends failed once every object has had
// its attempts. The dripping answers end by themselves.
TEST_F(InstallTest, ObjectsThatAllDripAreCutThoughTheyBringTheFloorTogether) {
    sandbox.set_env("TOLVEX_LOW_SPEED_BYTES_PER_S", "512");
    sandbox.set_env("TOLVEX_LOW_SPEED_WINDOW_MS", "300");
    const auto objects = slow_objects(64, 400);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    for (const auto& [name, content] : objects)
        mojang.fake.serve(test::MojangFake::object_path(content), {.body = content, .trickle_chunk = 2, .trickle_pause_ms = 100});
    auto st = install("1.20.1", 0);
    ASSERT_FALSE(st) << "the dripping objects were waited for";
    // (An answer that the loaded fake has not begun within the window is cut as a request.)
    EXPECT_TRUE(st.error().starts_with("64 files of version 1.20.1 could not be downloaded; the first: ")) << st.error();
    EXPECT_NE(st.error().find(": Operation too slow: "), std::string::npos) << st.error();
    for (const auto& [name, content] : objects) {
        EXPECT_FALSE(fs::exists(stored_object(content))) << name;
        EXPECT_LE(mojang.fake.count(test::MojangFake::object_path(content)), 10) << name;
    }
}

// A narrow link that serves its waiting pieces in turn: 16 objects at once wait longer between
// two pieces (16 x 30 ms) than the stall limit, so each attempt of each is cut with at most one
// more piece, and no object of 11 pieces arrived in its ten attempts; one at a time, a piece comes
// every 30 ms. A transfer that stalls while the others flow halves the number at once (down to
// one) and is tried again alone, so every object arrives.
TEST_F(InstallTest, TransfersThatStarveOneAnotherOnANarrowLinkGoFewerAtOnce) {
    sandbox.set_env("TOLVEX_STALL_TIMEOUT_MS", "300");
    const auto objects = slow_objects(16, 11 * 256);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", objects);
    serve_over(mojang, std::make_shared<SharedLink>(256 * 1000 / 30), objects, 256);
    auto st = install("1.20.1", 0);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(calls.back().message, "Version 1.20.1 installed (16 assets)");
    for (const auto& [name, content] : objects) EXPECT_EQ(content_of(stored_object(content)), content) << name;
}

TEST(NativesLimits, BudgetAndDeclaredSizeStopTheJar) {
    test::Sandbox sandbox;
    const fs::path jar = sandbox.root() / "natives.jar";
    const fs::path target = sandbox.root() / "natives";
    test::write_file(jar, test::make_stored_zip({{"a.so", std::string(600, 'a')}, {"b.so", std::string(600, 'b')}}));
    std::uint64_t budget = 1000;
    auto st = extract_natives(jar, target, {}, budget);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Entry b.so holds more than 400 bytes");
    EXPECT_EQ(test::read_file(target / "a.so"), std::string(600, 'a'));
    EXPECT_FALSE(fs::exists(target / "b.so"));
    EXPECT_EQ(budget, 400u); // nothing of b.so was written
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(target)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.so"}); // no temporary file stays

    // A Deflate entry that unpacks to more than its header declares.
    const std::string big(200000, 'z');
    std::string packed(compressBound(big.size()) + 16, '\0');
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(big.data()));
    zs.avail_in = static_cast<uInt>(big.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = static_cast<uInt>(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
    const std::uint32_t declared = 1000;
    std::string zip, central;
    auto u16 = [](std::string& s, std::uint16_t v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8)); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, std::uint16_t(v & 0xFFFF)), u16(s, std::uint16_t(v >> 16)); };
    const std::string name = "bomb.so";
    u32(zip, 0x04034b50), u16(zip, 20), u16(zip, 0), u16(zip, 8), u16(zip, 0), u16(zip, 0x21);
    u32(zip, crc), u32(zip, static_cast<std::uint32_t>(packed.size())), u32(zip, declared), u16(zip, std::uint16_t(name.size())), u16(zip, 0);
    zip += name + packed;
    u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 8), u16(central, 0), u16(central, 0x21);
    u32(central, crc), u32(central, static_cast<std::uint32_t>(packed.size())), u32(central, declared);
    u16(central, std::uint16_t(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0), u32(central, 0);
    central += name;
    const auto cd_at = static_cast<std::uint32_t>(zip.size());
    zip += central;
    u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, 1), u16(zip, 1), u32(zip, static_cast<std::uint32_t>(central.size())), u32(zip, cd_at), u16(zip, 0);
    test::write_file(jar, zip);
    budget = NativesLimit;
    st = extract_natives(jar, target, {}, budget);
    ASSERT_FALSE(st);
    EXPECT_FALSE(fs::exists(target / "bomb.so"));
}

TEST(RelativeBelowTest, RefusesNamesThatLeaveTheirFolder) {
    struct Case {
        const char* name;
        const char* want; // nullptr: refused
    };
    const Case cases[] = {
        {"org/lwjgl/lwjgl.jar", "org/lwjgl/lwjgl.jar"}, {"a\\b.dll", "a/b.dll"}, {"./x", "x"},
        {"", nullptr}, {"/etc/passwd", nullptr}, {"\\x", nullptr}, {"C:x", nullptr}, {"..", nullptr},
        {"a/../../b", nullptr}, {"a/..\\b", nullptr}, {".", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = relative_below(c.name);
        if (!c.want) EXPECT_FALSE(got);
        else {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->generic_string(), c.want);
        }
    }
}

} // namespace
} // namespace tolvex::versions
