// The Forge step: release list, installer download and run (a stand-in installer built with javac
// at test time), launcher_profiles.json, the installed-version finder, the library walk, and the
// real installed Forge version JSONs.
#include "core/common/data_dir.hpp"
#include "core/common/sha1.hpp"
#include "core/versions/forge.hpp"
#include "core/versions/maven.hpp"
#include "support/http_fake.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"
#include "versions/mojang_fake.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tolvex::versions {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_of(const std::vector<ClasspathEntry>& entries) {
    std::vector<fs::path> out;
    for (const auto& e : entries)
        out.push_back(e.file);
    return out;
}

// Writes versions/<gv>-forge-<fv>/<same>.json and one library file it brings itself, prints to
// both streams and exits with the code of the first line of <game dir>/installer-control.txt.
// The release comes from the installer's own file name, as with the real one.
constexpr const char* kInstallerSource = R"JAVA(
import java.nio.file.*;
import java.util.List;
public class Installer {
    public static void main(String[] args) throws Exception {
        String dir = null;
        for (int i = 0; i + 1 < args.length; i++) if (args[i].equals("--installClient")) dir = args[i + 1];
        Path game = Paths.get(dir);
        String jar = Paths.get(Installer.class.getProtectionDomain().getCodeSource().getLocation().toURI())
                         .getFileName().toString();
        String release = jar.substring("forge-".length(), jar.length() - "-installer.jar".length());
        String gv = release.substring(0, release.indexOf('-'));
        String fv = release.substring(release.indexOf('-') + 1);
        List<String> control = Files.readAllLines(game.resolve("installer-control.txt"));
        if (control.get(0).trim().equals("hang")) Thread.sleep(120000);
        int code = Integer.parseInt(control.get(0).trim());
        String base = control.get(1).trim();
        String sha = control.get(2).trim();
        System.out.println("Installing Forge " + release + " in " + Paths.get("").toAbsolutePath());
        System.err.println("installer warning \u00e9");
        if (code == 0) {
            String id = gv + "-forge-" + fv;
            Path folder = game.resolve("versions").resolve(id);
            Files.createDirectories(folder);
            String universal = "net/minecraftforge/forge/" + release + "/forge-" + release + "-universal.jar";
            Path own = game.resolve("libraries").resolve(universal);
            Files.createDirectories(own.getParent());
            Files.write(own, "universal".getBytes("UTF-8"));
            String json = "{\"id\":\"" + id + "\",\"mainClass\":\"cpw.mods.bootstraplauncher.BootstrapLauncher\","
                + "\"arguments\":{\"game\":[\"--launchTarget\",\"forgeclient\"],\"jvm\":[\"-DignoreList=x\"]},"
                + "\"libraries\":["
                + "{\"name\":\"net.minecraftforge:forge:" + release + ":universal\",\"downloads\":{\"artifact\":"
                + "{\"path\":\"" + universal + "\",\"url\":\"\",\"sha1\":\"0\"}}},"
                + "{\"name\":\"org.example:dep:1.0\",\"downloads\":{\"artifact\":{\"path\":\"org/example/dep/1.0/dep-1.0.jar\","
                + "\"url\":\"" + base + "/maven/org/example/dep/1.0/dep-1.0.jar\",\"sha1\":\"" + sha + "\"}}},"
                + "{\"name\":\"org.example:osx:1.0\",\"rules\":[{\"action\":\"allow\",\"os\":{\"name\":\"osx\"}}],"
                + "\"downloads\":{\"artifact\":{\"path\":\"org/example/osx/1.0/osx-1.0.jar\",\"url\":\"" + base
                + "/none\",\"sha1\":\"0\"}}}]}";
            Files.write(folder.resolve(id + ".json"), json.getBytes("UTF-8"));
        }
        System.exit(code);
    }
}
)JAVA";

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

// The stand-in installer jar, built once for the whole binary.
const std::string& installer_jar() {
    static const std::string bytes = [] {
        if (std::system("javac -version > /dev/null 2>&1") != 0) return std::string();
        const fs::path dir = fs::temp_directory_path() / fmt::format("tolvex-forge-installer-{}", ::getpid());
        fs::create_directories(dir / "classes");
        test::write_file(dir / "Installer.java", kInstallerSource);
        const std::string command =
            fmt::format("cd '{}' && javac -d classes Installer.java > build.log 2>&1 && jar cfe installer.jar Installer "
                        "-C classes . >> build.log 2>&1",
                        dir.string());
        std::string jar = std::system(command.c_str()) == 0 ? test::read_file(dir / "installer.jar") : std::string();
        std::error_code ec;
        fs::remove_all(dir, ec);
        return jar;
    }();
    return bytes;
}

class ForgeStepTest : public test::SandboxTest {
protected:
    void SetUp() override {
        sandbox.set_env("TOLVEX_FORGE_MAVEN_REPOSITORY", forge.base_url());
        sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
        forge.serve("/net/minecraftforge/forge/maven-metadata.xml", {.body = kMavenMetadata, .content_type = "text/xml"});
        forge.serve("/maven/org/example/dep/1.0/dep-1.0.jar", {.body = "dep"});
    }
    void control(const std::string& exit_code) {
        test::write_file(common::minecraft_dir() / "installer-control.txt",
                         fmt::format("{}\n{}\n{}\n", exit_code, forge.base_url(), common::sha1_hex("dep")));
    }
    Result<LoaderSetup> run(const std::string& game_version, std::chrono::milliseconds timeout = std::chrono::minutes(10)) {
        auto client = common::http_client();
        if (!client) return fail(client.error());
        auto h = hooks();
        h.installer_timeout = timeout;
        return prepare_forge_loader(*client, "java", game_version, h);
    }
    LoaderHooks hooks() {
        LoaderHooks h;
        h.status = [this](const std::string&, const std::string& m, float p) { statuses.emplace_back(m, p); };
        h.log = [this](std::string_view line) { log.emplace_back(line); };
        h.os_name = "windows";
        return h;
    }
    bool logged(std::string_view line) const { return std::ranges::find(log, line) != log.end(); }
    std::vector<std::pair<std::string, float>> statuses;
    std::vector<std::string> log;
    test::HttpFake forge;
};

TEST_F(ForgeStepTest, DownloadsAndRunsTheInstallerThenReadsItsProfile) {
    if (installer_jar().empty()) GTEST_SKIP() << "javac or jar is not available";
    const std::string jar_path = "/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar";
    forge.serve(jar_path, {.body = installer_jar()});
    control("0");
    auto r = run("1.20.1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "Forge");
    EXPECT_EQ(r->main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
    const fs::path libs = common::libraries_dir();
    const std::vector<fs::path> expected{libs / "net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-universal.jar",
                                         libs / "org/example/dep/1.0/dep-1.0.jar"};
    EXPECT_EQ(files_of(r->classpath), expected);
    EXPECT_EQ(r->classpath[1].name, "org.example:dep:1.0");
    EXPECT_EQ(test::read_file(expected[1]), "dep");
    EXPECT_EQ(r->game_args, (std::vector<json::Value>{"--launchTarget", "forgeclient"}));
    EXPECT_EQ(r->jvm_args, std::vector<json::Value>{"-DignoreList=x"});
    EXPECT_EQ(forge.count(jar_path), 1);
    EXPECT_FALSE(test::read_file(common::app_data_dir() / "loader-installers" / "forge-1.20.1-47.1.0-installer.jar").empty());
    EXPECT_EQ(test::read_file(common::minecraft_dir() / "launcher_profiles.json"), launcher_profiles_text("1.20.1"));
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], (std::pair<std::string, float>{"Downloading Forge installer\u2026", 0.15f}));
    EXPECT_EQ(statuses[1], (std::pair<std::string, float>{"Running Forge installer\u2026", 0.25f}));
    EXPECT_TRUE(logged("Forge version: 1.20.1-47.1.0"));
    EXPECT_TRUE(logged("Forge installer URL: " + forge.url(jar_path)));
    EXPECT_TRUE(logged(fmt::format("Forge installer stdout:\nInstalling Forge 1.20.1-47.1.0 in {}\n",
                                   fs::canonical(common::minecraft_dir()).string())));
    EXPECT_TRUE(logged("Forge installer stderr:\ninstaller warning \u00e9\n"));
    EXPECT_TRUE(logged("Forge libraries on classpath: 2"));

    // The next launch finds the installed version without any request.
    const int requests = forge.total();
    statuses.clear();
    auto again = run("1.20.1");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(files_of(again->classpath), expected);
    EXPECT_EQ(forge.total(), requests);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, "Forge already installed, loading profile\u2026");
}

TEST_F(ForgeStepTest, InstallerExitCodeFailsAfterBothStreamsWereLogged) {
    if (installer_jar().empty()) GTEST_SKIP() << "javac or jar is not available";
    forge.serve("/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar", {.body = installer_jar()});
    control("1");
    auto r = run("1.20.1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Forge installer failed (exit exit code: 1). Check: " + common::launch_debug_log_path().string());
    EXPECT_TRUE(logged("Forge installer stderr:\ninstaller warning \u00e9\n"));
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& l) { return l.starts_with("Forge installer stdout:\n"); }), 1);
}

TEST_F(ForgeStepTest, AnInstallerThatNeverEndsIsStopped) {
    if (installer_jar().empty()) GTEST_SKIP() << "javac or jar is not available";
    forge.serve("/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar", {.body = installer_jar()});
    control("hang");
    auto r = run("1.20.1", std::chrono::seconds(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Forge installer did not finish within 2 seconds and was stopped. Check: " +
                             common::launch_debug_log_path().string());
}

TEST_F(ForgeStepTest, ReleaseListFailures) {
    auto none = run("1.19");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No Forge release found for Minecraft 1.19: No loader version found for prefix 1.19-");

    // A release text is a file name and a URL path: one that would climb out is refused.
    forge.serve("/net/minecraftforge/forge/maven-metadata.xml",
                {.body = "<versions><version>1.19-../../x</version></versions>"});
    auto climbing = run("1.19");
    ASSERT_FALSE(climbing);
    EXPECT_EQ(climbing.error(),
              "No Forge release found for Minecraft 1.19: Invalid Maven coordinate: net.minecraftforge:forge:1.19-../../x");
    EXPECT_FALSE(fs::exists(common::app_data_dir() / "x"));

    forge.serve("/net/minecraftforge/forge/maven-metadata.xml", {.status = 503, .body = "down"});
    auto down = run("1.20.1");
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("No Forge release found for Minecraft 1.20.1: HTTP status server error (503"))
        << down.error();
}

TEST(ForgeReleases, MavenVersionsInDocumentOrder) {
    EXPECT_EQ(parse_maven_versions(kMavenMetadata),
              (std::vector<std::string>{"1.20-46.0.14", "1.20.1-47.0.0", "1.20.1-47.2.0", "1.20.1-47.1.0",
                                        "1.20.10-99.0.0", "1.7.10-10.13.4.1614-1.7.10"}));
    EXPECT_EQ(parse_maven_versions("<version>a</version><version>a</version><version>b"),
              (std::vector<std::string>{"a", "a"}));
    EXPECT_TRUE(parse_maven_versions("").empty());
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    EXPECT_EQ(exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
}

class ForgeFilesTest : public test::SandboxTest {};

TEST_F(ForgeFilesTest, FinderMatchesWholeGameVersionsAndTakesTheNewest) {
    const fs::path versions = common::versions_dir();
    auto folder = [&](const std::string& name, bool with_json, int age_s) {
        fs::create_directories(versions / name);
        if (!with_json) return;
        const fs::path json = versions / name / (name + ".json");
        test::write_file(json, "{}");
        fs::last_write_time(json, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    };
    EXPECT_EQ(find_installed_loader_version("forge", "1.20").error(), "No such file or directory (os error 2)");
    fs::create_directories(versions);
    EXPECT_EQ(find_installed_loader_version("forge", "1.20").error(), "forge installer did not create a launch profile");
    folder("1.20.1-forge-47.2.0", true, 10);
    folder("1.20.1-forge-47.1.0", true, 100);
    folder("1.20.1-Forge-48.0.0-nojson", false, 0);
    folder("fabric-loader-0.15.11-1.20.1", true, 0);
    test::write_file(versions / "1.20-forge-46.0.14.json", "{}"); // a file, not a folder
    EXPECT_EQ(find_installed_loader_version("forge", "1.20.1").value(),
              versions / "1.20.1-forge-47.2.0" / "1.20.1-forge-47.2.0.json");
    // 1.20 must not start the 1.20.1 game.
    EXPECT_FALSE(find_installed_loader_version("forge", "1.20"));
    folder("1.20-Forge46.0.14", true, 50);
    EXPECT_EQ(find_installed_loader_version("forge", "1.20").value(),
              versions / "1.20-Forge46.0.14" / "1.20-Forge46.0.14.json");
    // The old naming, game version at both ends.
    folder("1.7.10-Forge10.13.3.1400-1.7.10", true, 0);
    EXPECT_TRUE(find_installed_loader_version("forge", "1.7.10"));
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
        fs::remove_all(versions);
        test::write_file(versions / c.folder / (c.folder + ".json"), "{}");
        auto found = find_installed_loader_version("forge", c.game);
        EXPECT_EQ(found.has_value(), c.matches);
        if (c.matches && found) {
            EXPECT_EQ(*found, versions / c.folder / (c.folder + ".json"));
        }
    }
}

TEST_F(ForgeFilesTest, LauncherProfilesWrittenOnceByteForByte) {
    ASSERT_TRUE(write_launcher_profiles("1.20.1"));
    const fs::path file = common::minecraft_dir() / "launcher_profiles.json";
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
    test::write_file(file, "not json {");
    ASSERT_TRUE(write_launcher_profiles("1.21"));
    EXPECT_EQ(test::read_file(file), "not json {");
}

TEST_F(ForgeFilesTest, LibraryWalkWarnsAndGoesOn) {
    sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
    test::HttpFake maven;
    sandbox.set_env("TOLVEX_LIBRARY_BASE_URL", maven.url("/vendor"));
    maven.serve("/repo/g/fetched/1/fetched-1.jar", {.body = "f"});
    // A repository of its own: digests listed by the profile (the old profiles' "checksums"), one
    // listed second, one not at all; and one checked by the repository's ".sha1".
    maven.serve("/repo/g/listed/1/listed-1.jar", {.body = "l"});
    maven.serve("/repo/g/unlisted/1/unlisted-1.jar", {.body = "x"});
    maven.serve("/repo/g/swapped/1/swapped-1.jar", {.body = "s"});
    maven.serve("/repo/g/swapped/1/swapped-1.jar.sha1", {.body = std::string(40, 'a')});
    // The vendor's host: one library with its digest beside it, one whose digest does not match.
    const std::string used = test::make_stored_zip({{"used.class", "u"}});
    maven.serve("/vendor/g/used/1/used-1.jar", {.body = used});
    maven.serve("/vendor/g/used/1/used-1.jar.sha1", {.body = common::sha1_hex(used) + "\n"});
    maven.serve("/vendor/g/tampered/1/tampered-1.jar", {.body = used});
    maven.serve("/vendor/g/tampered/1/tampered-1.jar.sha1", {.body = std::string(40, '0')});
    const fs::path libs = common::libraries_dir();
    test::write_file(libs / "g/present/1/present-1.jar", "p");
    test::write_file(libs / "made/by/installer.jar", "i");
    const std::string doc = fmt::format(R"({{"mainClass":"M","libraries":[
        {{"name":"g:used:1","rules":[{{"action":"allow"}},{{"action":"disallow","os":{{"name":"osx"}}}}]}},
        {{"name":"g:tampered:1"}},
        {{"name":"g:absent:1"}},
        {{"name":"g:disallowed:1","rules":[{{"action":"disallow"}}]}},
        {{"name":"g:empty-rules:1","rules":[]}},
        {{"name":"g:present:1"}},
        {{"name":"g:fetched:1","url":"{0}/repo//"}},
        {{"name":"g:listed:1","url":"{0}/repo/","checksums":["{1}","{2}"]}},
        {{"name":"g:unlisted:1","url":"{0}/repo/","checksums":["{1}"]}},
        {{"name":"g:swapped:1","url":"{0}/repo/"}},
        {{"name":"g:escape:1","downloads":{{"artifact":{{"path":"../../escape.jar","url":"{0}/e","sha1":"0"}}}}}},
        {{"name":"g:made:1","downloads":{{"artifact":{{"path":"made/by/installer.jar","url":"","sha1":"0"}}}}}},
        {{"name":"g:missing-empty-url:1","downloads":{{"artifact":{{"path":"missing.jar","url":"","sha1":"0"}}}}}},
        {{"name":"a:..:b","url":"{0}/repo"}},
        {{"name":"a:..:b"}}
    ]}})",
                                        maven.base_url(), std::string(40, '0'), common::sha1_hex("l"));
    auto profile = json::read_document<LoaderInstallProfile>(doc);
    ASSERT_TRUE(profile) << profile.error();
    std::vector<std::string> log;
    LoaderHooks hooks;
    hooks.log = [&](std::string_view l) { log.emplace_back(l); };
    hooks.os_name = "windows";
    auto client = common::http_client();
    ASSERT_TRUE(client);
    auto classpath = walk_forge_libraries(*client, profile->libraries, hooks);
    EXPECT_EQ(files_of(classpath),
              (std::vector<fs::path>{libs / "g/used/1/used-1.jar", libs / "g/present/1/present-1.jar",
                                     libs / "g/fetched/1/fetched-1.jar", libs / "g/listed/1/listed-1.jar",
                                     libs / "made/by/installer.jar"}));
    EXPECT_EQ(test::read_file(libs / "g/used/1/used-1.jar"), used);
    ASSERT_EQ(log.size(), 6u) << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_EQ(log[2], fmt::format("Warning: could not download {}: SHA1 mismatch for {}: got {} expected one of {}",
                                  maven.url("/repo/g/unlisted/1/unlisted-1.jar"),
                                  maven.url("/repo/g/unlisted/1/unlisted-1.jar"), common::sha1_hex("x"),
                                  std::string(40, '0')));
    EXPECT_TRUE(log[3].starts_with(fmt::format("Warning: could not download {}: SHA1 mismatch",
                                               maven.url("/repo/g/swapped/1/swapped-1.jar"))))
        << log[3];
    // Nothing of a refused jar is left, not even its temporary file.
    EXPECT_TRUE(!fs::exists(libs / "g/unlisted/1") || fs::is_empty(libs / "g/unlisted/1"));
    EXPECT_FALSE(fs::exists(libs / "g/swapped/1/swapped-1.jar"));
    log.erase(log.begin() + 2, log.begin() + 4);
    EXPECT_TRUE(log[0].starts_with(fmt::format("Warning: could not download {}: SHA1 mismatch",
                                               maven.url("/vendor/g/tampered/1/tampered-1.jar"))))
        << log[0];
    EXPECT_TRUE(log[1].starts_with(
        fmt::format("Warning: could not download {}: ", maven.url("/vendor/g/absent/1/absent-1.jar"))))
        << log[1];
    EXPECT_EQ(log[2], fmt::format("Warning: could not download {}/e: Refused library path: ../../escape.jar",
                                  maven.base_url()));
    EXPECT_TRUE(log[3].starts_with("Warning: could not download : ")) << log[3];
    EXPECT_FALSE(fs::exists(common::app_data_dir() / "escape.jar"));
    EXPECT_FALSE(fs::exists(libs / "g/tampered/1/tampered-1.jar"));
    EXPECT_EQ(maven.count("/repo/g/fetched/1/fetched-1.jar"), 1);
    // A present file is never fetched again.
    EXPECT_EQ(files_of(walk_forge_libraries(*client, profile->libraries, hooks)), files_of(classpath));
    EXPECT_EQ(maven.count("/vendor/g/used/1/used-1.jar"), 1);
}

TEST_F(ForgeFilesTest, RealForgeProfilesReadAndWalkToTheirPaths) {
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
        auto python = test::run_command(command);
        ASSERT_EQ(python.status, 0);
        const std::string& out = python.out;
        // Every file present, so the walk fetches nothing (the documents name real hosts).
        std::vector<fs::path> expected;
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            expected.push_back(common::libraries_dir() / out.substr(start, end - start));
            test::write_file(expected.back(), "jar");
        }
        std::vector<std::string> log;
        LoaderHooks hooks;
        hooks.log = [&](std::string_view l) { log.emplace_back(l); };
        hooks.os_name = "windows";
        auto client = common::http_client();
        ASSERT_TRUE(client);
        EXPECT_EQ(files_of(walk_forge_libraries(*client, profile->libraries, hooks)), expected);
        EXPECT_TRUE(log.empty()) << log.front();
        EXPECT_EQ(expected.size(), profile->libraries.size());
    }
}

} // namespace
} // namespace tolvex::versions
