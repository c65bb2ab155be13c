// Forge launches through the install, the Forge step and the command line, on the real version
// JSONs, the real installed Forge profiles and the real install profile of an old installer: a
// stand-in `java` runs the stand-in Forge installer (support/standin_forge) on the machine's java,
// and plays the game (it records the argument file it was started with and waits to be released).
// Everything is served from loopback, with the hashes of the stand-in files rewritten.
#include "core/common/data_dir.hpp"
#include "core/common/sha1.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/status.hpp"
#include "core/library/metadata.hpp"
#include "core/versions/maven.hpp"
#include "launch/launch_fixture.hpp"
#include "platform/platform.hpp"
#include "platform/process_control.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"
#include "support/standin_forge.hpp"
#include "support/standin_game.hpp"
#include "support/wait_for.hpp"
#include "versions/mojang_fake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace tolvex::launch {
namespace {
namespace fs = std::filesystem;

using test_support::call;
using test_support::launch_payload;

std::string arg_after(const std::vector<std::string>& args, std::string_view key) {
    auto it = std::find(args.begin(), args.end(), key);
    return it == args.end() || it + 1 == args.end() ? "<none>" : *(it + 1);
}

std::vector<std::string> split_classpath(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos <= text.size();) {
        auto end = text.find(platform::classpath_separator(), pos);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string maven_path(const std::string& name) {
    return versions::maven_coordinate_path(name).value().generic_string();
}

class LoaderProfileLaunchTest : public test_support::LaunchTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the stand-in java is a POSIX sh script";
#endif
        if (test::standin_forge_classes().empty() || test::java_program().empty())
            GTEST_SKIP() << "javac/java not available";
        LaunchTest::SetUp();
    }

    fs::path record() const { return sandbox.root() / "java-command-line.txt"; }
    // Every stand-in game notes its pid here as it starts.
    fs::path games() const { return sandbox.root() / "java-games"; }
    fs::path release_file(std::uint32_t pid) const { return sandbox.root() / fmt::format("java-release-{}", pid); }

    // Releases every stand-in game started so far and waits until each has ended. Each waits for a
    // release file of its own, which nothing removes, so a game whose poll has not yet seen its
    // file when the next launch starts (or the sandbox goes) still ends.
    void release() const override {
        if (!fs::exists(games())) return;
        std::istringstream lines(test::read_file(games()));
        for (std::uint32_t pid; lines >> pid;) {
            test::write_file(release_file(pid), "");
            EXPECT_TRUE(test::wait_for([&] { return !platform::is_process_running(pid); })) << "stand-in " << pid;
        }
    }

    // The recording java of `major` in JAVA_HOME: run with "-jar" it runs the machine's java (the
    // stand-in Forge installer); as the game it records what it was given, notes its pid and waits
    // for its own release file.
    void stand_in_java(int major) {
        const fs::path home = sandbox.root() / fmt::format("jdk-{}", major);
        test::write_recording_java(home, major, record(),
                                   {.jar_runs_on_the_machines_java = true,
                                    .games = games(),
                                    .release_prefix = (sandbox.root() / "java-release-").string()});
        sandbox.set_env("JAVA_HOME", home.string());
    }

    // Installs game version `id` from the real version JSON.
    void install_game(test::MojangFake& mojang, const std::string& id) {
        mojang.serve_manifest();
        mojang.serve_version(id, test::generated_objects(3));
        std::string error;
        auto installed = call("cmd_install_version", json::Value{{"versionId", id}}, &error);
        ASSERT_TRUE(installed.is_null()) << error;
    }

    // The form of installer serve_forge builds: an old one (install_profile.json with `install` and
    // `versionInfo`, Forge's own jar inside), or a later one (a `spec` profile; when run it leaves
    // the profile and Forge's own jar in the game folder, then ends with `exit_code`).
    enum class Form { Old, Later };

    // The Forge maven lists `release` and serves its installer, of `form`, whose version file is
    // the real profile `profile_file` (an installed version file, or the `versionInfo` of a real
    // install profile), its URLs on the fake. Every library the profile names is served where it
    // says (a library that names no address on the vendor's library host, with its digest beside
    // it), unless the installer brings it. Returns the profile as served.
    json::Ordered serve_forge(test::MojangFake& mojang, const std::string& release, const std::string& profile_file,
                              Form form, const std::string& exit_code = "0") {
        const std::string base = mojang.fake.base_url();
        sandbox.set_env("TOLVEX_FORGE_MAVEN_REPOSITORY", mojang.fake.url("/forge-maven"));
        sandbox.set_env("TOLVEX_LIBRARY_BASE_URL", mojang.fake.url("/libraries.minecraft.net"));
        sandbox.set_env("TOLVEX_MODRINTH_API_BASE", mojang.fake.url("/modrinth"));
        mojang.fake.serve(
            "/forge-maven/net/minecraftforge/forge/maven-metadata.xml",
            {.body = fmt::format("<metadata><versioning><versions><version>{}</version></versions>"
                                 "</versioning></metadata>",
                                 release),
             .content_type = "text/xml"});
        std::string text = test::read_file(test::sample_data_dir() / "forge" / profile_file);
        // The old profiles name Forge's own maven over plain http.
        for (std::size_t at; (at = text.find("http://files.minecraftforge.net/maven/")) != std::string::npos;)
            text.replace(at, 38, base + "/files.minecraftforge.net/maven/");
        auto document = json::Ordered::parse(test::move_urls_to(text, base));
        const bool install_profile = document.contains("versionInfo");
        json::Ordered profile = install_profile ? document["versionInfo"] : document;
        std::vector<test::ZipItem> entries;
        std::string forge_name;
        for (auto& lib : profile["libraries"]) {
            const std::string name = lib["name"].get<std::string>();
            std::string path;
            if (lib.contains("downloads")) {
                auto& artifact = lib["downloads"]["artifact"];
                path = test::path_of(artifact["url"].get<std::string>(), base);
                auto known = mojang.blobs.find(path);
                std::string bytes =
                    known != mojang.blobs.end() ? known->second : test::make_stored_zip({{name, name}});
                artifact["sha1"] = common::sha1_hex(bytes);
                artifact["size"] = bytes.size();
                if (known == mojang.blobs.end())
                    mojang.fake.serve(path, {.body = bytes});
                continue;
            }
            const std::string bytes = test::make_stored_zip({{name, name}});
            if (name.starts_with("net.minecraftforge:forge:")) {
                // The installer brings Forge itself.
                forge_name = name;
                forge_library = name;
                forge_jar = bytes;
                continue;
            }
            if (lib.contains("url")) {
                path = test::path_of(
                    versions::maven_file_url(lib["url"].get<std::string>(), maven_path(name)), base);
                mojang.fake.serve(path, {.body = bytes});
                // The digests the profile lists are the real jars'; the stand-in jar's is listed in
                // their place, second, as the real lists hold two.
                if (lib.contains("checksums"))
                    lib["checksums"] = json::Ordered::array({std::string(40, '0'), common::sha1_hex(bytes)});
                served[name] = path;
            } else if (!mojang.blobs.contains("/libraries.minecraft.net/" + maven_path(name))) {
                path = "/libraries.minecraft.net/" + maven_path(name);
                mojang.fake.serve(path, {.body = bytes});
                mojang.fake.serve(path + ".sha1", {.body = common::sha1_hex(bytes)});
                host_served.push_back(path);
                served[name] = path;
            }
        }
        const std::string id = profile["id"].get<std::string>();
        std::string profile_json;
        if (form == Form::Old) {
            const std::string file_path = "forge-" + release + "-universal.jar";
            json::Ordered whole = install_profile ? document
                                                  : json::Ordered{{"install",
                                                                   {{"profileName", "Forge"},
                                                                    {"target", id},
                                                                    {"path", forge_name},
                                                                    {"filePath", file_path},
                                                                    {"minecraft", profile["inheritsFrom"]}}}};
            whole["versionInfo"] = profile;
            entries.push_back({whole["install"]["filePath"].get<std::string>(), forge_jar});
            profile_json = json::write_pretty(whole);
        } else {
            entries.push_back({"payload/versions/" + id + "/" + id + ".json", json::write_pretty(profile)});
            if (!forge_name.empty()) entries.push_back({"payload/libraries/" + maven_path(forge_name), forge_jar});
            entries.push_back({"standin/exit-code", exit_code});
            profile_json = json::write_pretty(json::Ordered{{"spec", 1}, {"profile", "forge"}, {"version", id},
                                                            {"data", json::Ordered::object()},
                                                            {"processors", json::Ordered::array()}});
        }
        installer_path = fmt::format("/forge-maven/net/minecraftforge/forge/{0}/forge-{0}-installer.jar", release);
        mojang.fake.serve(installer_path, {.body = test::forge_installer_jar(profile_json, entries)});
        return profile;
    }

    // Launches `version_id` and hands back the command line the stand-in was given.
    std::vector<std::string> launch(const std::string& version_id) {
        fs::remove(record());
        std::string error;
        auto reply = call("cmd_launch", launch_payload(version_id), &error);
        EXPECT_TRUE(reply.is_null()) << error << "\n" << test::read_file(common::launch_debug_log_path());
        if (!reply.is_null())
            return {};
        EXPECT_TRUE(test::wait_for([&] { return fs::exists(record()); }));
        return test::read_recorded_java_args(record()).value_or(std::vector<std::string>{});
    }

    // Ends the stand-in game and waits until the launcher has seen it end and its watcher is idle.
    void end_game() {
        LaunchTest::end_game();
        ASSERT_TRUE(wait_for_watcher_idle(60000));
    }

    // The failure of cmd_launch of `version_id`, which must fail, with no game started.
    std::string launch_failure(const std::string& version_id) {
        fs::remove(record());
        std::string error;
        auto reply = call("cmd_launch", launch_payload(version_id), &error);
        EXPECT_FALSE(reply.is_null());
        EXPECT_FALSE(fs::exists(record()));
        return error;
    }

    std::vector<std::string> host_served;
    std::map<std::string, std::string> served; // library name -> path on the fake, for those served by name
    std::string forge_jar;                     // the bytes of Forge's own jar, which its installer brings
    std::string forge_library;                 // its name
    std::string installer_path;
};

// Forge 1.7.10 (launchwrapper), an old installer that has no client install into a folder the
// launcher names: laid out from its install profile on the first Forge launch, then started with
// its own game arguments, its libraries (those naming no address come from the vendor's library
// host) ahead of the game's with the game's older copies dropped, and the client jar. Launched by
// its own id afterwards, the profile gives the very same command line. For the real install profile
// of 10.13.4.1614, and for the real installed profile of 10.13.3.1400 as its installer would hold it.
struct LaunchwrapperCase {
    std::string release;
    std::string profile_file;
};

void PrintTo(const LaunchwrapperCase& c, std::ostream* out) { *out << c.profile_file; }

class LaunchwrapperForgeTest : public LoaderProfileLaunchTest,
                               public ::testing::WithParamInterface<LaunchwrapperCase> {};

INSTANTIATE_TEST_SUITE_P(
    Releases, LaunchwrapperForgeTest,
    ::testing::Values(LaunchwrapperCase{"1.7.10-10.13.4.1614-1.7.10", "install_profile-1.7.10-10.13.4.1614-1.7.10.json"},
                      LaunchwrapperCase{"1.7.10-10.13.3.1400-1.7.10", "1.7.10-Forge10.13.3.1400-1.7.10.json"}),
    [](const auto& info) { return info.index == 0 ? std::string("RealInstallProfile") : std::string("InstalledProfile"); });

TEST_P(LaunchwrapperForgeTest, StartsWithItsTweakerLibrariesAndClientJar) {
    test::MojangFake mojang(sandbox);
    install_game(mojang, "1.7.10");
    auto profile = serve_forge(mojang, GetParam().release, GetParam().profile_file, Form::Old);
    stand_in_java(8);
    ASSERT_TRUE(library::write_selected_loader("forge"));
    auto account = call("cmd_login_offline", json::Value{{"username", "Steve"}});
    ASSERT_TRUE(account.is_object());

    const auto args = launch("1.7.10");
    ASSERT_FALSE(args.empty());
    const std::string forge_id = profile["id"].get<std::string>();
    EXPECT_EQ(json::Ordered::parse(test::read_file(common::versions_dir() / forge_id / (forge_id + ".json"))), profile);
    // The installer was not run: its Forge jar was taken out of it.
    EXPECT_EQ(test::read_file(common::libraries_dir() / maven_path("net.minecraftforge:forge:" + GetParam().release)),
              forge_jar);
    EXPECT_NE(std::find(args.begin(), args.end(), "net.minecraft.launchwrapper.Launch"), args.end());
    EXPECT_EQ(arg_after(args, "--tweakClass"), "cpw.mods.fml.common.launcher.FMLTweaker");
    EXPECT_EQ(arg_after(args, "--username"), "Steve");
    EXPECT_EQ(arg_after(args, "--version"), forge_id);
    EXPECT_EQ(arg_after(args, "--gameDir"), common::minecraft_dir().string());
    EXPECT_EQ(arg_after(args, "--uuid"), account["uuid"].get<std::string>());

    // The classpath: every Forge library in profile order, then the game's that Forge does not
    // bring in a version of its own, then the game's client jar.
    const fs::path libs = common::libraries_dir();
    std::vector<std::string> want;
    for (const auto& lib : profile["libraries"])
        want.push_back((libs / maven_path(lib["name"].get<std::string>())).string());
    const std::set<std::string> replaced{"com.google.guava:guava", "org.apache.commons:commons-lang3",
                                         "net.sf.jopt-simple:jopt-simple"};
    std::size_t dropped = 0;
    for (const auto& lib : mojang.version["libraries"]) {
        if (!lib.contains("downloads") || !lib["downloads"].contains("artifact"))
            continue;
        const std::string name = lib["name"].get<std::string>();
        if (replaced.contains(name.substr(0, name.rfind(':')))) {
            ++dropped;
            continue;
        }
        const fs::path file = libs / lib["downloads"]["artifact"]["path"].get<std::string>();
        if (fs::exists(file))
            want.push_back(file.string());
    }
    EXPECT_EQ(dropped, 3u);
    want.push_back((common::versions_dir() / "1.7.10" / "1.7.10.jar").string());
    const auto classpath = split_classpath(arg_after(args, "-cp"));
    EXPECT_EQ(classpath, want);
    EXPECT_EQ(std::count_if(classpath.begin(), classpath.end(),
                            [](const std::string& e) { return e.ends_with("/guava-15.0.jar"); }),
              0);

    // launchwrapper, asm-all, lzma and the newer guava and commons-lang3 came from the library
    // host, each checked against its digest; jopt-simple 4.5 was on disk from the game's install.
    ASSERT_EQ(host_served.size(), 5u) << fmt::format("{}", fmt::join(host_served, " "));
    for (const auto& path : host_served) {
        SCOPED_TRACE(path);
        EXPECT_EQ(mojang.fake.count(path), 1);
        EXPECT_EQ(mojang.fake.count(path + ".sha1"), 1);
    }
    for (const auto& lib : profile["libraries"]) {
        if (lib["name"].get<std::string>().starts_with("net.minecraft:launchwrapper:")) {
            EXPECT_TRUE(fs::exists(libs / maven_path(lib["name"].get<std::string>())));
        }
    }
    end_game();

    // The same profile launched by its own id, with no loader selected: the same command line.
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    const auto own = launch(forge_id);
    EXPECT_EQ(own, args);
    EXPECT_NE(
        std::find(own.begin(), own.end(), "-Djava.library.path=" + common::natives_dir("1.7.10").string()),
        own.end());
}

// Forge 1.17.1 (the module launcher): its jopt-simple and commons-lang3 take the place of the
// game's, and its ignore list names its own profile's jar; its own client jar rule stays (none).
TEST_F(LoaderProfileLaunchTest, ModernForgeLibrariesWinAndItsArgumentsNameItsProfile) {
    test::MojangFake mojang(sandbox);
    install_game(mojang, "1.17.1");
    auto profile = serve_forge(mojang, "1.17.1-37.0.97", "1.17.1-forge-37.0.97.json", Form::Later);
    stand_in_java(16);
    ASSERT_TRUE(library::write_selected_loader("forge"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());

    const auto args = launch("1.17.1");
    ASSERT_FALSE(args.empty());
    EXPECT_NE(std::find(args.begin(), args.end(), "cpw.mods.bootstraplauncher.BootstrapLauncher"),
              args.end());
    auto ignore = std::find_if(args.begin(), args.end(),
                               [](const std::string& a) { return a.starts_with("-DignoreList="); });
    ASSERT_NE(ignore, args.end());
    EXPECT_TRUE(ignore->ends_with(",forge-,1.17.1-forge-37.0.97.jar")) << *ignore;
    // The game's own arguments keep the game's id.
    EXPECT_EQ(arg_after(args, "--version"), "1.17.1");
    EXPECT_EQ(arg_after(args, "--launchTarget"), "forgeclient");

    const auto classpath = split_classpath(arg_after(args, "-cp"));
    auto count = [&](std::string_view file) {
        return std::count_if(classpath.begin(), classpath.end(),
                             [&](const std::string& e) { return e.ends_with(file); });
    };
    EXPECT_EQ(count("/jopt-simple-5.0.4.jar"), 1);
    EXPECT_EQ(count("/jopt-simple-5.0.3.jar"), 0);
    EXPECT_EQ(count("/commons-lang3-3.8.1.jar"), 1);
    EXPECT_EQ(count("/commons-lang3-3.5.jar"), 0);
    EXPECT_EQ(count("/log4j-core-2.14.1.jar"), 1);
    EXPECT_EQ(count("/1.17.1.jar"), 0);
    // The loader's libraries lead, in its order.
    ASSERT_GE(classpath.size(), profile["libraries"].size());
    for (std::size_t i = 0; i < profile["libraries"].size(); ++i)
        EXPECT_EQ(classpath[i], (common::libraries_dir() /
                                 profile["libraries"][i]["downloads"]["artifact"]["path"].get<std::string>())
                                    .string());
}

// The old installers of 1.6 wrote a standalone profile: no `inheritsFrom`, no `downloads`, the
// game's libraries repeated by name (its natives ones as natives only). Launched by its own id, it
// runs on the game its id names, and no plain jar of a natives library is asked for.
TEST_F(LoaderProfileLaunchTest, StandaloneProfileOfTheOldInstallersLaunchesByItsOwnId) {
    test::MojangFake mojang(sandbox);
    install_game(mojang, "1.6.4");
    sandbox.set_env("TOLVEX_LIBRARY_BASE_URL", mojang.fake.url("/libraries.minecraft.net"));
    const std::string id = "1.6.4-Forge9.11.1.1345";
    const fs::path libs = common::libraries_dir();
    // Forge's own jar, which its installer put in place; launchwrapper and asm from the vendor's
    // host; scala from Forge's maven with the digests the profile lists.
    json::Ordered libraries = json::Ordered::array();
    libraries.push_back({{"name", "net.minecraftforge:minecraftforge:9.11.1.1345"}});
    test::write_file(libs / maven_path("net.minecraftforge:minecraftforge:9.11.1.1345"),
                     test::make_stored_zip({{"forge.class", "forge"}}));
    for (const std::string name : {"net.minecraft:launchwrapper:1.8", "org.ow2.asm:asm-all:4.1"}) {
        const std::string bytes = test::make_stored_zip({{name, name}});
        const std::string path = "/libraries.minecraft.net/" + maven_path(name);
        mojang.fake.serve(path, {.body = bytes});
        mojang.fake.serve(path + ".sha1", {.body = common::sha1_hex(bytes)});
        libraries.push_back({{"name", name}});
    }
    const std::string scala = test::make_stored_zip({{"scala", "scala"}});
    mojang.fake.serve("/forge-maven/" + maven_path("org.scala-lang:scala-library:2.10.2"), {.body = scala});
    libraries.push_back({{"name", "org.scala-lang:scala-library:2.10.2"},
                         {"url", mojang.fake.url("/forge-maven/")},
                         {"checksums", json::Ordered::array({std::string(40, '0'), common::sha1_hex(scala)})},
                         {"serverreq", true},
                         {"clientreq", true}});
    std::vector<std::string> natives_only;
    for (const auto& lib : mojang.version["libraries"]) {
        json::Ordered old_form{{"name", lib["name"]}};
        for (const char* key : {"rules", "natives", "extract"})
            if (lib.contains(key)) old_form[key] = lib[key];
        if (lib.contains("natives"))
            natives_only.push_back("/libraries.minecraft.net/" + maven_path(lib["name"].get<std::string>()));
        libraries.push_back(std::move(old_form));
    }
    ASSERT_EQ(natives_only.size(), 3u);
    const json::Ordered profile{
        {"id", id},
        {"time", "2013-11-23T22:05:17-0500"},
        {"releaseTime", "1960-01-01T00:00:00-0700"},
        {"type", "release"},
        {"minecraftArguments", "--username ${auth_player_name} --session ${auth_session} --version ${version_name} "
                               "--gameDir ${game_directory} --assetsDir ${game_assets} "
                               "--tweakClass cpw.mods.fml.common.launcher.FMLTweaker"},
        {"mainClass", "net.minecraft.launchwrapper.Launch"},
        {"minimumLauncherVersion", 4},
        {"libraries", libraries}};
    test::write_file(common::versions_dir() / id / (id + ".json"), json::write_pretty(profile));
    stand_in_java(8);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());

    const auto args = launch(id);
    ASSERT_FALSE(args.empty());
    EXPECT_NE(std::find(args.begin(), args.end(), "net.minecraft.launchwrapper.Launch"), args.end());
    EXPECT_EQ(arg_after(args, "--tweakClass"), "cpw.mods.fml.common.launcher.FMLTweaker");
    EXPECT_EQ(arg_after(args, "--version"), id);
    EXPECT_NE(std::find(args.begin(), args.end(), "-Djava.library.path=" + common::natives_dir("1.6.4").string()),
              args.end());
    const auto classpath = split_classpath(arg_after(args, "-cp"));
    for (const std::string name : {"net.minecraftforge:minecraftforge:9.11.1.1345", "net.minecraft:launchwrapper:1.8",
                                   "org.scala-lang:scala-library:2.10.2", "org.lwjgl.lwjgl:lwjgl:2.9.0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::count(classpath.begin(), classpath.end(), (libs / maven_path(name)).string()), 1);
    }
    EXPECT_EQ(classpath.back(), (common::versions_dir() / "1.6.4" / "1.6.4.jar").string());
    end_game();

    // A second launch asks nothing of the hosts for its libraries, natives ones least of all.
    ASSERT_FALSE(launch(id).empty());
    for (const auto& path : natives_only)
        EXPECT_EQ(mojang.fake.count(path), 0) << path;
    EXPECT_EQ(mojang.fake.count("/libraries.minecraft.net/" + maven_path("net.minecraft:launchwrapper:1.8")), 1);
}

// A Forge library that cannot be had stops the launch with its name, before the game is started,
// and nothing of it is kept for a later launch: a digest that does not match (the host's ".sha1",
// the profile's `checksums`), an HTML page answered with 200, a library the host does not have.
// Once each is served as it should be, the launch goes ahead. Forge 1.7.10-10.13.4.1614 is
// installed already (its version file and its own jar, as its installer left them).
TEST_F(LoaderProfileLaunchTest, AForgeLibraryThatCannotBeHadStopsTheLaunch) {
    test::MojangFake mojang(sandbox);
    install_game(mojang, "1.7.10");
    const auto profile =
        serve_forge(mojang, "1.7.10-10.13.4.1614-1.7.10", "install_profile-1.7.10-10.13.4.1614-1.7.10.json", Form::Old);
    const std::string id = profile["id"].get<std::string>();
    test::write_file(common::versions_dir() / id / (id + ".json"), json::write_pretty(profile));
    test::write_file(common::libraries_dir() / maven_path(forge_library), forge_jar);
    stand_in_java(8);
    ASSERT_TRUE(library::write_selected_loader("forge"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    struct Case {
        std::string library;
        std::string suffix; // the route broken: the jar itself, or its ".sha1"
        test::Route broken;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"net.minecraft:launchwrapper:1.12", ".sha1", {.body = std::string(40, '0')}, "SHA1 mismatch for "},
        {"com.typesafe.akka:akka-actor_2.11:2.3.3", "", {.body = test::make_stored_zip({{"other", "jar"}})},
         "SHA1 mismatch for "},
        {"org.scala-lang.plugins:scala-continuations-library_2.11:1.0.2", "",
         {.body = "<!DOCTYPE html><html><body>Maintenance</body></html>", .content_type = "text/html"},
         "did not answer with a Java archive"},
        {"lzma:lzma:0.0.1", "", {.status = 404, .body = "Not Found"}, "HTTP 404 Not Found for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        ASSERT_TRUE(served.contains(c.library));
        const std::string path = served.at(c.library);
        mojang.fake.serve(path + c.suffix, c.broken);
        const std::string error = launch_failure("1.7.10");
        EXPECT_NE(error.find(fmt::format("Library {} could not be downloaded: ", c.library)), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(common::libraries_dir() / maven_path(c.library)));
        const std::string bytes = test::make_stored_zip({{c.library, c.library}});
        mojang.fake.serve(path, {.body = bytes});
        if (c.suffix == ".sha1")
            mojang.fake.serve(path + ".sha1", {.body = common::sha1_hex(bytes)});
    }
    EXPECT_FALSE(launch("1.7.10").empty());
    EXPECT_EQ(mojang.fake.count(installer_path), 0);
}

// A later installer that wrote its version file and then failed leaves no Forge install: the next
// Play runs the installer again instead of starting a game that lacks what it did not finish.
TEST_F(LoaderProfileLaunchTest, AFailedForgeInstallIsNotLaunchedAtTheNextPlay) {
    test::MojangFake mojang(sandbox);
    install_game(mojang, "1.17.1");
    serve_forge(mojang, "1.17.1-37.0.97", "1.17.1-forge-37.0.97.json", Form::Later, "1");
    stand_in_java(16);
    ASSERT_TRUE(library::write_selected_loader("forge"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    const std::string id = "1.17.1-forge-37.0.97";
    for (int play = 1; play <= 2; ++play) {
        SCOPED_TRACE(play);
        const std::string error = launch_failure("1.17.1");
        EXPECT_NE(error.find("Forge installer failed (exit exit code: 1)"), std::string::npos) << error;
        EXPECT_TRUE(fs::exists(common::versions_dir() / id / (id + ".json")));
    }
    // Nor does the version list count it.
    auto versions = call("cmd_get_installed_versions", json::Value::object());
    EXPECT_EQ(json::write_compact(versions).find(id), std::string::npos) << json::write_compact(versions);
}

} // namespace
} // namespace tolvex::launch
