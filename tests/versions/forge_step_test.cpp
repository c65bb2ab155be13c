// The Forge step: release list, installer download and run or lay-out (the stand-in installer of
// support/standin_forge), launcher_profiles.json, the installed-version finder, the library walk,
// and the real installed Forge version JSONs and install profile.
#include "core/common/data_dir.hpp"
#include "core/common/sha1.hpp"
#include "core/versions/forge.hpp"
#include "core/versions/manifest.hpp"
#include "core/versions/maven.hpp"
#include "support/http_fake.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"
#include "support/standin_game.hpp"
#include "support/standin_forge.hpp"
#include "versions/mojang_fake.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tolvex::versions {
namespace {

namespace fs = std::filesystem;

// Drops the library names and keeps the order, so a comparison with an expected list checks the
// order of the classpath as well as its content.
std::vector<fs::path> files_of(const std::vector<ClasspathEntry>& entries) {
    std::vector<fs::path> out;
    for (const auto& e : entries)
        out.push_back(e.file);
    return out;
}

// The order and layout of this list matter to the tests. The step takes 1.20.1-47.1.0 for game
// 1.20.1, which is the last entry with the prefix "1.20.1-", although 47.2.0 is higher and is
// named as latest and release. 1.20.10-99.0.0 comes later still but lacks the hyphen after
// "1.20.1". The entry spread over three lines must come out trimmed.
constexpr const char* kMavenMetadata = R"(<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>net.minecraftforge</groupId>
  <artifactId>forge</artifactId>
  <versioning>
    <latest>1.20.1-47.2.0</latest>
    <release>1.20.1-47.2.0</release>
    <versions>
      <version>1.20-46.0.14</version>
      <version>1.20.1-47.0.0</version>
      <version>
        1.20.1-47.2.0
      </version>
      <version>1.20.1-47.1.0</version>
      <version>1.20.10-99.0.0</version>
      <version>1.7.10-10.13.4.1614-1.7.10</version>
    </versions>
    <lastUpdated>20240101000000</lastUpdated>
  </versioning>
</metadata>
)";

// The later installer of 1.20.1-47.1.0: it leaves versions/1.20.1-forge-47.1.0 (its Forge jar made
// by itself, a dependency to fetch, a library for another system) and Forge's jar in the game
// folder, and ends with `exit_code`.
std::string modern_installer(const std::string& base, const std::string& dep_sha1, const std::string& exit_code = "0",
                             bool hang = false) {
    // This id has to agree in three places: the folder and file name of the version JSON, the `id`
    // inside it, and the `version` of the install profile below. A change to one needs the same
    // change in the others.
    const std::string id = "1.20.1-forge-47.1.0";
    const std::string universal = "net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-universal.jar";
    // JSON braces are doubled because this is a format string; {0} to {3} stand for the id, the
    // universal jar's path, the fake's address and the digest of the dependency. The universal jar
    // has no address, so it can only come from the installer's payload. The osx library points at
    // a path the fixture does not serve, and the hooks set the system to windows, so its rule
    // leaves it out.
    const std::string json = fmt::format(
        R"({{"id":"{0}","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
        R"("arguments":{{"game":["--launchTarget","forgeclient"],"jvm":["-DignoreList=x"]}},"libraries":[)"
        R"({{"name":"net.minecraftforge:forge:1.20.1-47.1.0:universal","downloads":{{"artifact":{{"path":"{1}","url":"","sha1":"0"}}}}}},)"
        R"({{"name":"org.example:dep:1.0","downloads":{{"artifact":{{"path":"org/example/dep/1.0/dep-1.0.jar","url":"{2}/maven/org/example/dep/1.0/dep-1.0.jar","sha1":"{3}"}}}}}},)"
        R"({{"name":"org.example:osx:1.0","rules":[{{"action":"allow","os":{{"name":"osx"}}}}],)"
        R"("downloads":{{"artifact":{{"path":"org/example/osx/1.0/osx-1.0.jar","url":"{2}/none","sha1":"0"}}}}}}]}})",
        id, universal, base, dep_sha1);
    std::vector<test::ZipItem> entries{{"payload/versions/" + id + "/" + id + ".json", json},
                                       {"payload/libraries/" + universal, test::make_stored_zip({{"forge", "universal"}})},
                                       {"standin/exit-code", exit_code}};
    if (hang) entries.push_back({"standin/hang", ""});
    // The `spec` and `version` fields make this the later form of profile, the one that is run and
    // not laid out. The old form carries `install` and `versionInfo` instead.
    return test::forge_installer_jar(
        R"({"spec":1,"profile":"forge","version":"1.20.1-forge-47.1.0","minecraft":"1.20.1","data":{},"processors":[]})",
        entries);
}

// Fixture for the whole step: a fake server, recorded status and log calls, and a `run` that goes
// through prepare_forge_loader. gtest builds a new fixture for each test, but within one test
// files, served paths and records carry over from one `run` to the next, and several tests depend
// on that.
class ForgeStepTest : public test::SandboxTest {
protected:
    void SetUp() override {
        // Release list and installers are looked up below the fake's root, vendor libraries below
        // /vendor, so a request shows by its path which of the two settings it used. These must be
        // set before `run`.
        sandbox.set_env("TOLVEX_FORGE_MAVEN_REPOSITORY", forge.base_url());
        sandbox.set_env("TOLVEX_LIBRARY_BASE_URL", forge.url("/vendor"));
        // Cuts the pause between tries to 1 ms, so tests of failing requests do not wait.
        sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
        // Only the list and the dependency are served for every test. The installer is left to the
        // test, which picks its exit code or content through serve_modern or its own serve call.
        forge.serve("/net/minecraftforge/forge/maven-metadata.xml", {.body = kMavenMetadata, .content_type = "text/xml"});
        forge.serve("/maven/org/example/dep/1.0/dep-1.0.jar", {.body = dep});
    }
    // Serves the installer of 1.20.1-47.1.0; false when the stand-in could not be built.
    bool serve_modern(const std::string& exit_code = "0", bool hang = false) {
        const std::string jar = modern_installer(forge.base_url(), common::sha1_hex(dep), exit_code, hang);
        forge.serve(modern_path, {.body = jar});
        return !jar.empty();
    }
    Result<LoaderSetup> run(const std::string& game_version, std::chrono::milliseconds timeout = std::chrono::minutes(10)) {
        auto client = common::http_client();
        if (!client) return fail(client.error());
        auto h = hooks();
        h.installer_timeout = timeout;
        // Falls back to the bare name "java" when no program was found. Tests that fail before an
        // installer starts, such as ReleaseListFailures, can then still run on a machine without
        // Java.
        const fs::path java = test::java_program().empty() ? fs::path("java") : test::java_program();
        return prepare_forge_loader(*client, java, game_version, h);
    }
    // The callbacks hold `this`, so the hooks must not outlive the fixture. The status callback
    // drops its first argument and keeps message and progress. The system is fixed to windows so
    // that library rules give the same result on whatever machine runs the tests.
    LoaderHooks hooks() {
        LoaderHooks h;
        h.status = [this](const std::string&, const std::string& m, float p) { statuses.emplace_back(m, p); };
        h.log = [this](std::string_view line) { log.emplace_back(line); };
        h.os_name = "windows";
        return h;
    }
    // Compares whole entries, not parts. One entry may hold several lines, as the installer's
    // stdout does, so the expected text must include its line breaks.
    bool logged(std::string_view line) const { return std::ranges::find(log, line) != log.end(); }
    std::vector<std::pair<std::string, float>> statuses;
    std::vector<std::string> log;
    test::HttpFake forge;
    const std::string dep = test::make_stored_zip({{"dep.class", "dep"}});
    const std::string modern_path = "/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar";
};

// Follows 1.20.1 through the step: the list gives 1.20.1-47.1.0, its installer is fetched and run,
// and the version JSON it leaves supplies the main class, arguments and libraries. No installer of
// 47.2.0 is served, so a choice by highest number would fail here.
TEST_F(ForgeStepTest, DownloadsAndRunsTheInstallerThenReadsItsProfile) {
    if (!serve_modern()) GTEST_SKIP() << "javac or jar is not available";
    auto r = run("1.20.1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "Forge");
    EXPECT_EQ(r->main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
    const fs::path libs = common::libraries_dir();
    // The order is that of the version JSON, and the osx library is missing from it. The first
    // file came from the installer's payload, the second from the fake server.
    const std::vector<fs::path> expected{libs / "net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-universal.jar",
                                         libs / "org/example/dep/1.0/dep-1.0.jar"};
    EXPECT_EQ(files_of(r->classpath), expected);
    EXPECT_EQ(r->classpath[1].name, "org.example:dep:1.0");
    EXPECT_EQ(test::read_file(expected[1]), dep);
    EXPECT_EQ(r->game_args, (std::vector<json::Value>{"--launchTarget", "forgeclient"}));
    EXPECT_EQ(r->jvm_args, std::vector<json::Value>{"-DignoreList=x"});
    EXPECT_EQ(forge.count(modern_path), 1);
    // The downloaded installer stays in this folder after the run. Tests that serve another
    // installer at the same address therefore delete this copy first.
    EXPECT_FALSE(test::read_file(common::app_data_dir() / "loader-installers" / "forge-1.20.1-47.1.0-installer.jar").empty());
    EXPECT_EQ(test::read_file(common::minecraft_dir() / "launcher_profiles.json"), launcher_profiles_text("1.20.1"));
    ASSERT_GE(statuses.size(), 2u);
    // The first two statuses are fixed in text, order and progress. Later ones are left open,
    // hence the "at least two" above, which also guards the indexing.
    EXPECT_EQ(statuses[0], (std::pair<std::string, float>{"Downloading Forge installer\u2026", 0.15f}));
    EXPECT_EQ(statuses[1], (std::pair<std::string, float>{"Running Forge installer\u2026", 0.25f}));
    EXPECT_TRUE(logged("Forge version: 1.20.1-47.1.0"));
    EXPECT_TRUE(logged("Forge installer URL: " + forge.url(modern_path)));
    EXPECT_TRUE(logged(fmt::format("Forge installer stdout:\nInstalling Forge 1.20.1-47.1.0 in {}\n",
                                   fs::canonical(common::minecraft_dir()).string())));
    // The accented letter checks that output outside ASCII reaches the log unchanged.
    EXPECT_TRUE(logged("Forge installer stderr:\ninstaller warning \u00e9\n"));
    // Two, not three: the count is taken after the osx library was left out.
    EXPECT_TRUE(logged("Forge libraries on classpath: 2"));

    // The next launch finds the installed version without any request.
    const int requests = forge.total();
    // Without this the list would still hold the first run's statuses, and the expected size of
    // one would not hold.
    statuses.clear();
    auto again = run("1.20.1");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(files_of(again->classpath), expected);
    // An equal total rules out every kind of request: the release list, the installer and the
    // libraries.
    EXPECT_EQ(forge.total(), requests);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, "Forge already installed, loading profile\u2026");
}

// The installer wrote its version file and then failed: that version is no installed one, neither
// for the next launch (which runs the installer again) nor for the version list.
TEST_F(ForgeStepTest, AnInstallerThatFailedAfterWritingItsProfileLeavesNoInstalledVersion) {
    if (!serve_modern("1")) GTEST_SKIP() << "javac or jar is not available";
    // The repeated word comes from joining two texts: the message says "exit " and
    // exit_status_text(1) gives "exit code: 1".
    const std::string failed = "Forge installer failed (exit exit code: 1). Check: " + common::launch_debug_log_path().string();
    auto r = run("1.20.1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), failed);
    EXPECT_TRUE(logged("Forge installer stderr:\ninstaller warning \u00e9\n"));
    // Stdout is logged on failure as well, and once only, so the log the message points to has
    // what is needed to find the cause.
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& l) { return l.starts_with("Forge installer stdout:\n"); }), 1);
    const std::string id = "1.20.1-forge-47.1.0";
    // Shows that the version file really is there. Without this the next two checks would also
    // pass if the installer had written nothing, and would prove nothing about failed runs.
    ASSERT_TRUE(fs::exists(common::versions_dir() / id / (id + ".json")));
    EXPECT_FALSE(find_installed_loader_version("forge", "1.20.1"));
    EXPECT_EQ(std::ranges::count(list_installed_versions(), id), 0);

    // Cleared so that the count below sees the second run alone. One "Running" status there means
    // the leftover version file was not taken for an installation.
    statuses.clear();
    auto again = run("1.20.1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), failed);
    EXPECT_EQ(std::ranges::count(statuses, std::pair<std::string, float>{"Running Forge installer\u2026", 0.25f}), 1);

    // Once the installer ends well, the version counts.
    ASSERT_TRUE(serve_modern("0"));
    // The copy kept from the earlier runs still ends with 1. Deleting it makes the next run fetch
    // the newly served jar, which ends with 0.
    fs::remove(common::app_data_dir() / "loader-installers" / "forge-1.20.1-47.1.0-installer.jar");
    auto fixed = run("1.20.1");
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_TRUE(find_installed_loader_version("forge", "1.20.1"));
    // The folder and id are the same as after the failure, so it is the outcome of the installer
    // that decides whether the version is listed, not the presence of its file.
    EXPECT_EQ(std::ranges::count(list_installed_versions(), id), 1);
}

TEST_F(ForgeStepTest, AnInstallerThatNeverEndsIsStopped) {
    if (!serve_modern("0", true)) GTEST_SKIP() << "javac or jar is not available";
    // Two seconds replace the default of ten minutes, and the error message must give the limit
    // that was really in force.
    auto r = run("1.20.1", std::chrono::seconds(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Forge installer did not finish within 2 seconds and was stopped. Check: " +
                             common::launch_debug_log_path().string());
    // A stopped installer counts like a failed one: whatever it left behind must not be found as
    // an installed version.
    EXPECT_FALSE(find_installed_loader_version("forge", "1.20.1"));
}

// The installer of 1.7.10 (the real install_profile.json) has no client install into a folder the
// launcher names: it is laid out instead of run, its Forge jar put at its library path and its
// `versionInfo` written as the version file, and the walk takes the libraries from there.
TEST_F(ForgeStepTest, AnOldInstallerIsLaidOutWithoutBeingRun) {
    // Its addresses moved onto the fake, so that nothing could reach the hosts it names.
    const std::string profile_text = test::move_urls_to(
        test::read_file(test::sample_data_dir() / "forge" / "install_profile-1.7.10-10.13.4.1614-1.7.10.json"),
        forge.base_url());
    // Kept in a variable because the same bytes are compared again at the end, at the library
    // path. There the file is called forge-{release}.jar, without the "-universal" of its name
    // inside the installer.
    const std::string universal = test::make_stored_zip({{"cpw/mods/fml/Forge.class", "forge"}});
    const std::string jar = test::forge_installer_jar(profile_text, {{"forge-1.7.10-10.13.4.1614-1.7.10-universal.jar", universal},
                                                                     {"big_logo.png", "png"}});
    if (jar.empty()) GTEST_SKIP() << "javac or jar is not available";
    // The stand-in refuses the client install, as the real installer of this form does.
    const fs::path installer = sandbox.root() / "forge-1.7.10-10.13.4.1614-1.7.10-installer.jar";
    // This copy lies in the sandbox root, not in the launcher's installer folder, so the step
    // below still has to download its own.
    test::write_file(installer, jar);
    // Stderr is joined to stdout so that both parts of the refusal can be searched in `out`,
    // whichever stream they were written to.
    auto refused = test::run_command(fmt::format("'{}' -jar '{}' --installClient '{}' 2>&1", test::java_program().string(),
                                                 installer.string(), sandbox.root().string()));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("'installClient' is not a recognized option"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("--installServer"), std::string::npos) << refused.out;

    const std::string release = "1.7.10-10.13.4.1614-1.7.10";
    forge.serve(fmt::format("/net/minecraftforge/forge/{0}/forge-{0}-installer.jar", release), {.body = jar});
    // Every other library is on disk already, so the walk fetches nothing (the profile names real
    // hosts).
    const auto doc = json::Ordered::parse(profile_text);
    const fs::path libs = common::libraries_dir();
    std::vector<fs::path> expected;
    // Builds the expected classpath in the order of the profile and puts a small zip at each path
    // except Forge's own. Forge's jar is left out on purpose of the later check: it can then only
    // come from the installer, which shows that the lay-out put it there.
    for (const auto& lib : doc["versionInfo"]["libraries"]) {
        expected.push_back(libs / maven_coordinate_path(lib["name"].get<std::string>()).value());
        if (lib["name"] != "net.minecraftforge:forge:" + release)
            test::write_file(expected.back(), test::make_stored_zip({{"x", lib["name"].get<std::string>()}}));
    }
    auto r = run("1.7.10");
    ASSERT_TRUE(r) << r.error();
    // The version id is not the release text: it reads 1.7.10-Forge10.13.4.1614-1.7.10, while the
    // release is 1.7.10-10.13.4.1614-1.7.10. The folder follows the first, the library path the
    // second.
    const std::string id = "1.7.10-Forge10.13.4.1614-1.7.10";
    const fs::path version_file = common::versions_dir() / id / (id + ".json");
    // Compares parsed documents, so the layout of the written file is free while its content must
    // equal `versionInfo`.
    EXPECT_EQ(json::Ordered::parse(test::read_file(version_file)), doc["versionInfo"]);
    EXPECT_EQ(test::read_file(libs / "net/minecraftforge/forge" / release / ("forge-" + release + ".jar")), universal);
    EXPECT_EQ(files_of(r->classpath), expected);
    EXPECT_EQ(r->main_class, "net.minecraft.launchwrapper.Launch");
    EXPECT_EQ(r->client_jar_version, "1.7.10");
    EXPECT_TRUE(logged("Forge profile: " + version_file.string()));
    // A run of the installer logs its stdout even when it fails, so the absence of such an entry
    // shows that no process was started.
    EXPECT_FALSE(std::ranges::any_of(log, [](const std::string& l) { return l.starts_with("Forge installer stdout"); }));
    // The old installer needs no launcher profile store, and none is written for it.
    EXPECT_FALSE(fs::exists(common::minecraft_dir() / "launcher_profiles.json"));
    EXPECT_EQ(std::ranges::count(list_installed_versions(), id), 1);
}

// Installers whose profile cannot be installed from: nothing is written outside the installer
// folder, and nothing counts as installed.
TEST_F(ForgeStepTest, InstallersThatCannotBeInstalledFrom) {
    if (test::standin_forge_classes().empty()) GTEST_SKIP() << "javac or jar is not available";
    // `{}` marks the place of the target. The text is full of single JSON braces, which
    // fmt::format would not accept, so the lambda below replaces the mark by hand.
    const std::string legacy_install =
        R"("install":{"target":"{}","path":"net.minecraftforge:forge:1.20.1-47.1.0","filePath":"forge.jar"},)"
        R"("versionInfo":{"mainClass":"M","libraries":[]})";
    auto legacy = [&](const std::string& target) {
        std::string text = legacy_install;
        // Replaces the two characters of the first "{}", which is the target. With "../../x" the
        // text then reads "target":"../../x".
        text.replace(text.find("{}"), 2, target);
        return "{" + text + "}";
    };
    // `error` is compared as a beginning only, so the case of broken JSON can stop at "does not
    // read: " and leave the parser's own words open.
    struct Case {
        std::string name;
        std::string jar;
        std::string error; // after "The Forge installer forge-1.20.1-47.1.0-installer.jar cannot be installed: "
    };
    // A valid archive, so the case with the climbing target can fail only because of its id and
    // not because of its Forge jar.
    const std::string forge_jar = test::make_stored_zip({{"a", "b"}});
    // The cases follow the checks one after another: the profile must exist, parse, have a known
    // form and give a usable id, and for the old form the Forge jar must be present and be an
    // archive. Each case is meant to pass the checks before the one it names.
    const std::vector<Case> cases = {
        {"no profile", test::make_stored_zip({{"x", "y"}}), "it holds no install_profile.json"},
        {"profile of no known form", test::forge_installer_jar("{}"), "its install_profile.json is of no known form"},
        {"profile that is no JSON", test::forge_installer_jar("{"), "its install_profile.json does not read: "},
        {"modern without a version", test::forge_installer_jar(R"({"spec":1,"processors":[]})"),
         "its install_profile.json names no version id"},
        {"modern version that climbs", test::forge_installer_jar(R"({"spec":1,"version":"../x"})"),
         "its install_profile.json names no version id"},
        {"old target that climbs", test::forge_installer_jar(legacy("../../x"), {{"forge.jar", forge_jar}}),
         "invalid version id ../../x"},
        {"old without its Forge jar", test::forge_installer_jar(legacy("1.20.1-Forge47.1.0")), "it holds no forge.jar"},
        {"old whose Forge jar is no archive", test::forge_installer_jar(legacy("1.20.1-Forge47.1.0"), {{"forge.jar", "<html>"}}),
         "its forge.jar is not a Java archive"},
    };
    const fs::path installer = common::app_data_dir() / "loader-installers" / "forge-1.20.1-47.1.0-installer.jar";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must download its own jar, so the copy of the case before is deleted. In the
        // first round there is none, and fs::remove then just returns false.
        fs::remove(installer);
        forge.serve(modern_path, {.body = c.jar});
        auto r = run("1.20.1");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("The Forge installer forge-1.20.1-47.1.0-installer.jar cannot be installed: " + c.error))
            << r.error();
        EXPECT_TRUE(list_installed_versions().empty());
        // Both climbing ids end in "x", so an entry of that name in either folder would show a
        // write outside the versions folder.
        EXPECT_FALSE(fs::exists(common::app_data_dir() / "x"));
        EXPECT_FALSE(fs::exists(common::minecraft_dir() / "x"));
        // This is the library path that the old form's coordinate
        // net.minecraftforge:forge:1.20.1-47.1.0 leads to. It must stay empty even when the id was
        // good and only the jar was refused.
        EXPECT_FALSE(fs::exists(common::libraries_dir() / "net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0.jar"));
    }
}

TEST_F(ForgeStepTest, ReleaseListFailures) {
    // The list has no entry that begins with "1.19-", so the request for the list succeeds and the
    // choice fails.
    auto none = run("1.19");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No Forge release found for Minecraft 1.19: No loader version found for prefix 1.19-");

    // A release text is a file name and a URL path: one that would climb out is refused.
    forge.serve("/net/minecraftforge/forge/maven-metadata.xml",
                {.body = "<versions><version>1.19-../../x</version></versions>"});
    // Here the prefix "1.19-" matches, so the release is chosen and refused only when its
    // coordinate is checked, before it becomes a path or an address.
    auto climbing = run("1.19");
    ASSERT_FALSE(climbing);
    EXPECT_EQ(climbing.error(),
              "No Forge release found for Minecraft 1.19: Invalid Maven coordinate: net.minecraftforge:forge:1.19-../../x");
    EXPECT_FALSE(fs::exists(common::app_data_dir() / "x"));

    forge.serve("/net/minecraftforge/forge/maven-metadata.xml", {.status = 503, .body = "down"});
    auto down = run("1.20.1");
    ASSERT_FALSE(down);
    // Only the beginning is compared, up to the status code; the rest of the client's message is
    // left open.
    EXPECT_TRUE(down.error().starts_with("No Forge release found for Minecraft 1.20.1: HTTP status server error (503"))
        << down.error();
}

TEST(ForgeReleases, MavenVersionsInDocumentOrder) {
    EXPECT_EQ(parse_maven_versions(kMavenMetadata),
              (std::vector<std::string>{"1.20-46.0.14", "1.20.1-47.0.0", "1.20.1-47.2.0", "1.20.1-47.1.0",
                                        "1.20.10-99.0.0", "1.7.10-10.13.4.1614-1.7.10"}));
    // Duplicates stay in the list, and an element without its closing tag is dropped: "b" does not
    // appear.
    EXPECT_EQ(parse_maven_versions("<version>a</version><version>a</version><version>b"),
              (std::vector<std::string>{"a", "a"}));
    EXPECT_TRUE(parse_maven_versions("").empty());
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    // 0xC0000005 does not fit a positive 32-bit int and becomes -1073741819. Such a negative
    // status is shown as its unsigned value in hex, while 1 above stays decimal.
    EXPECT_EQ(exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
}

// Needs only the sandbox folders; these tests set up no fake server, so none of them may depend on
// a download.
class ForgeFilesTest : public test::SandboxTest {};

TEST_F(ForgeFilesTest, FinderMatchesWholeGameVersionsAndTakesTheNewest) {
    const fs::path versions = common::versions_dir();
    // Makes a version folder and, if asked, its JSON with a file time `age_s` seconds in the past.
    // The time is set after the write, since writing would set it to now again.
    auto folder = [&](const std::string& name, bool with_json, int age_s) {
        fs::create_directories(versions / name);
        if (!with_json) return;
        const fs::path json = versions / name / (name + ".json");
        test::write_file(json, "{}");
        fs::last_write_time(json, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    };
    // Must come before the folder is created: a missing versions folder and an empty one give
    // different errors, and this order checks both.
    EXPECT_EQ(find_installed_loader_version("forge", "1.20").error(), "No such file or directory (os error 2)");
    fs::create_directories(versions);
    EXPECT_EQ(find_installed_loader_version("forge", "1.20").error(), "forge installer did not create a launch profile");
    folder("1.20.1-forge-47.2.0", true, 10);
    folder("1.20.1-forge-47.1.0", true, 100);
    // Three decoys that must not win for 1.20.1: this folder has no JSON, the Fabric one has the
    // newest file but another loader, and the loose file below lies directly in versions. Of the
    // real ones, 47.2.0 is 10 seconds old and 47.1.0 is 100.
    folder("1.20.1-Forge-48.0.0-nojson", false, 0);
    folder("fabric-loader-0.15.11-1.20.1", true, 0);
    test::write_file(versions / "1.20-forge-46.0.14.json", "{}"); // a file, not a folder
    EXPECT_EQ(find_installed_loader_version("forge", "1.20.1").value(),
              versions / "1.20.1-forge-47.2.0" / "1.20.1-forge-47.2.0.json");
    // 1.20 must not start the 1.20.1 game.
    EXPECT_FALSE(find_installed_loader_version("forge", "1.20"));
    // The loader name matches whatever its case, and no hyphen is needed before the number:
    // "Forge46.0.14" is found for "forge".
    folder("1.20-Forge46.0.14", true, 50);
    EXPECT_EQ(find_installed_loader_version("forge", "1.20").value(),
              versions / "1.20-Forge46.0.14" / "1.20-Forge46.0.14.json");
    // The old naming, game version at both ends.
    folder("1.7.10-Forge10.13.3.1400-1.7.10", true, 0);
    EXPECT_TRUE(find_installed_loader_version("forge", "1.7.10"));
    // "1.7.1" is the beginning of "1.7.10" but not the whole game version, so it must not match.
    EXPECT_FALSE(find_installed_loader_version("forge", "1.7.1"));
}

// The game version is the folder name's first token: the same text elsewhere in the name (a
// release number, a longer game version) names another game.
TEST_F(ForgeFilesTest, FinderTableOfFolderNames) {
    struct Case {
        std::string folder;
        std::string game;
        bool matches;
    };
    // Many of the false cases contain the game version as text in the wrong place: "1.16" is the
    // end of release 36.1.16, "1.20" the end of 47.1.20, and "1.2" sits inside "11.2". In
    // "forge-1.20.1" the version is whole but is not the first token.
    const std::vector<Case> cases = {
        {"1.16.5-forge-36.1.16", "1.16", false},
        {"1.16.5-forge-36.1.16", "1.16.5", true},
        {"1.20.1-forge-47.1.20", "1.20", false},
        {"1.20.1-forge-47.1.20", "1.20.1", true},
        {"11.2-forge-1", "1.2", false},
        {"11.2-forge-1", "11.2", true},
        {"1.2-forge-3", "1.2", true},
        {"forge-1.20.1", "1.20.1", false},
        {"1.7.10-Forge10.13.3.1400-1.7.10", "1.7.10", true},
        {"1.7.10-Forge10.13.3.1400-1.7.10", "1.7.1", false},
        // A pre-release or release candidate of the game is another game version.
        {"1.7.10_pre4-Forge10.12.2.1147", "1.7.10", false},
        {"1.7.10_pre4-Forge10.12.2.1147", "1.7.10_pre4", true},
        {"1.20.1-rc1-forge-47.0.1", "1.20.1", false},
        {"1.20.1-rc1-forge-47.0.1", "1.20.1-rc1", true},
        {"1.20.1-Forge-48.0.0", "1.20.1", true},
    };
    const fs::path versions = common::versions_dir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " for " + c.game);
        // Leaves just one folder for each case, so a match cannot come from an earlier row.
        // write_file brings the missing folders back.
        fs::remove_all(versions);
        test::write_file(versions / c.folder / (c.folder + ".json"), "{}");
        auto found = find_installed_loader_version("forge", c.game);
        EXPECT_EQ(found.has_value(), c.matches);
        // EXPECT_EQ does not end the test, so `found` is checked again before it is read; a
        // wrongly empty result is then reported and not dereferenced.
        if (c.matches && found) {
            EXPECT_EQ(*found, versions / c.folder / (c.folder + ".json"));
        }
    }
}

TEST_F(ForgeFilesTest, LauncherProfilesWrittenOnceByteForByte) {
    ASSERT_TRUE(write_launcher_profiles("1.20.1"));
    const fs::path file = common::minecraft_dir() / "launcher_profiles.json";
    // The dates are fixed, so the text depends on the game version alone and can be compared byte
    // for byte. There is no line break after the last brace.
    EXPECT_EQ(test::read_file(file), R"({
  "profiles": {
    "Tolvex-1.20.1": {
      "created": "2026-01-01T00:00:00.000Z",
      "lastUsed": "2026-01-01T00:00:00.000Z",
      "lastVersionId": "1.20.1",
      "name": "Tolvex 1.20.1",
      "type": "custom"
    }
  },
  "settings": {},
  "version": 3
})");
    // A file that is already there is kept as it is, even if it does not parse and another game
    // version is asked for, and the call still reports success.
    test::write_file(file, "not json {");
    ASSERT_TRUE(write_launcher_profiles("1.21"));
    EXPECT_EQ(test::read_file(file), "not json {");
}

// Fixture for the library walk alone: the libraries are given as JSON text and no release list or
// installer takes part. Paths below /vendor stand for the default host, other paths for addresses
// that a library names itself.
class LibraryWalkTest : public test::SandboxTest {
protected:
    void SetUp() override {
        sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
        sandbox.set_env("TOLVEX_LIBRARY_BASE_URL", maven.url("/vendor"));
        hooks.log = [&](std::string_view l) { log.emplace_back(l); };
        hooks.os_name = "windows";
    }
    // `libraries` is one or more JSON objects joined by commas, put inside the list of a minimal
    // profile. Only the braces of the format string are doubled; those in the argument are passed
    // through as they are. Reading it as a LoaderInstallProfile sends the entries through the same
    // parsing as a real file.
    Result<std::vector<ClasspathEntry>> walk(const std::string& libraries) {
        auto profile = json::read_document<LoaderInstallProfile>(fmt::format(R"({{"mainClass":"M","libraries":[{}]}})", libraries));
        if (!profile) return fail(profile.error());
        auto client = common::http_client();
        if (!client) return fail(client.error());
        return walk_forge_libraries(*client, profile->libraries, hooks);
    }
    // The bytes depend on the name alone, so two calls with the same name can be compared or
    // hashed in place of keeping the first result.
    static std::string jar(const std::string& name) { return test::make_stored_zip({{name + ".class", name}}); }
    test::HttpFake maven;
    LoaderHooks hooks;
    std::vector<std::string> log;
    // Worked out while the fixture is constructed, after its base class but before SetUp, so a
    // setting changed in SetUp would not affect this path.
    const fs::path libs = common::libraries_dir();
};

TEST_F(LibraryWalkTest, PutsEveryLibraryThatAppliesOnTheClasspath) {
    // The vendor's host, with the digest beside the file; a repository of its own, with a digest
    // the profile lists (second of two) or none at all.
    const std::string used = jar("used");
    maven.serve("/vendor/g/used/1/used-1.jar", {.body = used});
    // The digest file ends with a line break, which must not count as part of the digest.
    maven.serve("/vendor/g/used/1/used-1.jar.sha1", {.body = common::sha1_hex(used) + "\n"});
    maven.serve("/repo/g/fetched/1/fetched-1.jar", {.body = jar("fetched")});
    maven.serve("/repo/g/listed/1/listed-1.jar", {.body = jar("listed")});
    // A present file that is no archive (a torn or foreign file) is fetched again.
    maven.serve("/vendor/g/torn/1/torn-1.jar", {.body = jar("torn")});
    test::write_file(libs / "g/torn/1/torn-1.jar", "<html>");
    test::write_file(libs / "g/present/1/present-1.jar", jar("present"));
    test::write_file(libs / "made/by/installer.jar", jar("installer"));
    // On windows the first rule list ends in "allow", because its "disallow" is for osx only. An
    // empty rule list keeps a library out, just as a plain "disallow" does. The address "/repo//"
    // must be joined without its extra slashes. "g:made" has a digest that no file could match,
    // yet the file the installer left is taken, since it has no address to be fetched from.
    const std::string doc = fmt::format(R"(
        {{"name":"g:used:1","rules":[{{"action":"allow"}},{{"action":"disallow","os":{{"name":"osx"}}}}]}},
        {{"name":"g:disallowed:1","rules":[{{"action":"disallow"}}]}},
        {{"name":"g:empty-rules:1","rules":[]}},
        {{"name":"g:present:1"}},
        {{"name":"g:torn:1"}},
        {{"name":"g:fetched:1","url":"{0}/repo//"}},
        {{"name":"g:listed:1","url":"{0}/repo/","checksums":["{1}","{2}"]}},
        {{"name":"g:made:1","downloads":{{"artifact":{{"path":"made/by/installer.jar","url":"","sha1":"0"}}}}}},
        {{"name":"org.lwjgl.lwjgl:lwjgl-platform:2.9.0","natives":{{"windows":"natives-windows"}},"extract":{{"exclude":["META-INF/"]}}}},
        {{"name":"g:natives-classifiers:1","natives":{{"windows":"natives-windows"}},"downloads":{{"classifiers":{{}}}}}}
    )",
                                        maven.base_url(), std::string(40, '0'), common::sha1_hex(jar("listed")));
    auto classpath = walk(doc);
    ASSERT_TRUE(classpath) << classpath.error();
    // The order is that of the document, no matter how a file was obtained: the torn one, fetched
    // anew, stays between the present one and the fetched one.
    EXPECT_EQ(files_of(*classpath),
              (std::vector<fs::path>{libs / "g/used/1/used-1.jar", libs / "g/present/1/present-1.jar",
                                     libs / "g/torn/1/torn-1.jar", libs / "g/fetched/1/fetched-1.jar",
                                     libs / "g/listed/1/listed-1.jar", libs / "made/by/installer.jar"}));
    EXPECT_EQ(test::read_file(libs / "g/used/1/used-1.jar"), used);
    EXPECT_EQ(test::read_file(libs / "g/torn/1/torn-1.jar"), jar("torn"));
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty log.
    EXPECT_TRUE(log.empty()) << log.front();
    // A natives library holds native code only: no plain jar of it is asked for.
    EXPECT_EQ(maven.count("/vendor/org/lwjgl/lwjgl/lwjgl-platform/2.9.0/lwjgl-platform-2.9.0.jar"), 0);
    EXPECT_EQ(maven.count("/vendor/g/natives-classifiers/1/natives-classifiers-1.jar"), 0);
    // A present file is never fetched again.
    const int requests = maven.total();
    auto again = walk(doc);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(files_of(*again), files_of(*classpath));
    EXPECT_EQ(maven.total(), requests);
}

// A library that cannot be had ends the walk with its name and the reason, and leaves nothing at
// its name for a later launch to take (not even a temporary file).
TEST_F(LibraryWalkTest, ALibraryThatCannotBeHadStopsTheWalk) {
    // A valid archive, so the cases that serve it can fail only because of the digest.
    const std::string good = jar("good");
    maven.serve("/vendor/g/tampered/1/tampered-1.jar", {.body = good});
    maven.serve("/vendor/g/tampered/1/tampered-1.jar.sha1", {.body = std::string(40, '0')});
    maven.serve("/repo/g/unlisted/1/unlisted-1.jar", {.body = good});
    maven.serve("/repo/g/swapped/1/swapped-1.jar", {.body = good});
    maven.serve("/repo/g/swapped/1/swapped-1.jar.sha1", {.body = std::string(40, 'a')});
    maven.serve("/repo/g/page/1/page-1.jar", {.body = "<!DOCTYPE html><html>Not here</html>", .content_type = "text/html"});
    maven.serve("/vendor/g/page/1/page-1.jar", {.body = "<html></html>", .content_type = "text/html"});
    maven.serve("/files/page.jar", {.body = "<html></html>", .content_type = "text/html"});
    const std::string base = maven.base_url();
    const std::string zeros(40, '0');
    // `reason` is compared as a beginning, which leaves open the system's own words after "cannot
    // be reached: ". An empty `file` is for cases that are refused before a path below the
    // libraries folder exists.
    struct Case {
        std::string library;
        std::string file; // below the libraries folder; "" for none
        std::string reason; // what the message holds after "Library {name} could not be downloaded: "
    };
    // The cases cover a wrong digest beside the file, a wrong one in the list, missing files,
    // pages in place of jars, an unreachable host and refused paths. One page case gives the true
    // SHA-1 of the page and still fails, so a matching digest does not replace the archive check.
    // The page cases share one file, so a leftover of one would show in the next.
    const std::vector<Case> cases = {
        {R"({"name":"g:tampered:1"})", "g/tampered/1/tampered-1.jar",
         fmt::format("SHA1 mismatch for {}/vendor/g/tampered/1/tampered-1.jar", base)},
        {R"({"name":"g:absent:1"})", "g/absent/1/absent-1.jar", fmt::format("HTTP 404 Not Found for {}/vendor/g/absent/1/absent-1.jar", base)},
        {fmt::format(R"({{"name":"g:unlisted:1","url":"{}/repo/","checksums":["{}"]}})", base, zeros),
         "g/unlisted/1/unlisted-1.jar",
         fmt::format("SHA1 mismatch for {0}/repo/g/unlisted/1/unlisted-1.jar: got {1} expected one of {2}", base,
                     common::sha1_hex(good), zeros)},
        {fmt::format(R"({{"name":"g:swapped:1","url":"{}/repo/"}})", base), "g/swapped/1/swapped-1.jar",
         fmt::format("SHA1 mismatch for {}/repo/g/swapped/1/swapped-1.jar", base)},
        // A host's error page with 200 and no digest beside it.
        {fmt::format(R"({{"name":"g:page:1","url":"{}/repo"}})", base), "g/page/1/page-1.jar",
         fmt::format("{}/repo/g/page/1/page-1.jar did not answer with a Java archive", base)},
        {R"({"name":"g:page:1"})", "g/page/1/page-1.jar",
         fmt::format("{}/vendor/g/page/1/page-1.jar did not answer with a Java archive", base)},
        {fmt::format(R"({{"name":"g:page:1","downloads":{{"artifact":{{"path":"g/page/1/page-1.jar","url":"{}/files/page.jar","sha1":"{}"}}}}}})",
                     base, common::sha1_hex("<html></html>")),
         "g/page/1/page-1.jar", fmt::format("{}/files/page.jar did not answer with a Java archive", base)},
        // Nothing listens on port 1 of the loopback: the host is asked once, not retried.
        {R"({"name":"g:unreachable:1","url":"http://127.0.0.1:1/repo"})", "g/unreachable/1/unreachable-1.jar",
         "http://127.0.0.1:1 cannot be reached: "},
        {fmt::format(R"({{"name":"g:escape:1","downloads":{{"artifact":{{"path":"../../escape.jar","url":"{}/e","sha1":"0"}}}}}})", base),
         "", "Refused library path: ../../escape.jar"},
        {R"({"name":"g:made:1","downloads":{"artifact":{"path":"missing.jar","url":"","sha1":"0"}}})", "missing.jar",
         "the profile names no address for it"},
        {fmt::format(R"({{"name":"a:..:b","url":"{}/repo"}})", base), "", "Invalid Maven coordinate: a:..:b"},
        {R"({"name":"a:..:b"})", "", "Invalid Maven coordinate: a:..:b"},
    };
    // A library before the one that fails is taken; none after it is asked for.
    test::write_file(libs / "first.jar", jar("first"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        auto name = json::Value::parse(c.library)["name"].get<std::string>();
        // The failing library stands between one that is present and one that would need a
        // request, so the walk must get past the first and stop before the third.
        auto r = walk(R"({"name":"g:first:1","downloads":{"artifact":{"path":"first.jar","url":"","sha1":"0"}}},)" + c.library +
                      R"(,{"name":"g:after:1"})");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(fmt::format("Library {} could not be downloaded: {}", name, c.reason))) << r.error();
        if (!c.file.empty()) {
            EXPECT_FALSE(fs::exists(libs / c.file));
            // "missing.jar" lies directly in the libraries folder, which holds first.jar and so is
            // not empty; the check for leftovers makes sense only for files in a folder of their
            // own.
            if (fs::path(c.file).has_parent_path()) {
                EXPECT_TRUE(test::folder_names(libs / fs::path(c.file).parent_path()).empty());
            }
        }
        EXPECT_EQ(maven.count("/vendor/g/after/1/after-1.jar"), 0);
    }
    EXPECT_FALSE(fs::exists(common::app_data_dir() / "escape.jar"));
}

TEST_F(ForgeFilesTest, RealForgeProfilesReadAndWalkToTheirPaths) {
    // The expected paths come from a Python program, so the test is skipped where the interpreter
    // cannot be started.
    if (std::system("python3 -c 1 > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    for (const char* name : {"1.17.1-forge-37.0.97.json", "1.7.10-Forge10.13.3.1400-1.7.10.json"}) {
        SCOPED_TRACE(name);
        const fs::path file = test::sample_data_dir() / "forge" / name;
        auto profile = json::read_document<LoaderInstallProfile>(test::read_file(file));
        ASSERT_TRUE(profile) << profile.error();
        // The paths as python computes them: the artifact's path, else the coordinate's.
        std::string command = fmt::format(
            "python3 -c \"import json,sys\nfor l in json.load(open(sys.argv[1]))['libraries']:\n"
            " a=l.get('downloads',{{}}).get('artifact')\n"
            " g,n,v=l['name'].split(':')[:3]\n"
            " print(a['path'] if a else '/'.join(g.split('.')+[n,v,n+'-'+v+'.jar']))\" '{}'",
            file.string());
        // The program gets the file's path as its argument and prints one path for each library. A
        // coordinate a.b:c:1 becomes a/b/c/1/c-1.jar. This way the launcher's own path code is
        // checked against a second calculation and not against itself.
        auto python = test::run_command(command);
        ASSERT_EQ(python.status, 0);
        const std::string& out = python.out;
        // Every file present, so the walk fetches nothing (the documents name real hosts).
        std::vector<fs::path> expected;
        std::size_t start = 0;
        // Takes one path per line. For "a\nb\n" it finds the breaks at 1 and 3, yields "a" and
        // "b", and ends when no further break is found; print ends each path with a break, so none
        // is lost.
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            expected.push_back(common::libraries_dir() / out.substr(start, end - start));
            // Must be a real zip: the walk fetches a present file again when it is no archive.
            test::write_file(expected.back(), test::make_stored_zip({{"a.class", "jar"}}));
        }
        std::vector<std::string> log;
        LoaderHooks hooks;
        hooks.log = [&](std::string_view l) { log.emplace_back(l); };
        hooks.os_name = "windows";
        auto client = common::http_client();
        ASSERT_TRUE(client);
        auto walked = walk_forge_libraries(*client, profile->libraries, hooks);
        ASSERT_TRUE(walked) << walked.error();
        EXPECT_EQ(files_of(*walked), expected);
        EXPECT_TRUE(log.empty()) << log.front();
        // Both profiles must give one path for each library, so none was dropped by a rule or as
        // natives, and the output of the Python program was complete.
        EXPECT_EQ(expected.size(), profile->libraries.size());
    }
}

} // namespace
} // namespace tolvex::versions
