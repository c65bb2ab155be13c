// Forge launches through the install, the Forge step and the command line, on the real version
// JSONs and the real installed Forge profiles: a stand-in `java` plays both the Forge installer (it
// leaves the profile in the versions folder, as the real one does) and the game (it records the
// argument file it was started with and waits to be released). Everything is served from loopback,
// with the hashes of the stand-in files rewritten.
#include "core/common/data_dir.hpp"
#include "core/common/sha1.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/status.hpp"
#include "core/library/metadata.hpp"
#include "core/versions/maven.hpp"
#include "launch/launch_fixture.hpp"
#include "platform/platform.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"
#include "support/standin_game.hpp"
#include "support/wait_for.hpp"
#include "versions/mojang_fake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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
        LaunchTest::SetUp();
    }

    fs::path record() const { return sandbox.root() / "java-command-line.txt"; }
    fs::path payload() const { return sandbox.root() / "installer-payload"; }
    void release() const override { test::write_file(sandbox.root() / "java-release", ""); }

    // A Java home whose `release` file names `version` and whose bin/java is the stand-in: run as
    // "-jar <installer> --installClient <game dir>" it copies the installer payload into the game
    // folder; run with an argument file it keeps a copy of it and waits for the release file.
    // The recording java of `major` in JAVA_HOME, standing in for the Forge installer as well and
    // holding the game until released.
    void stand_in_java(int major) {
        const fs::path home = sandbox.root() / fmt::format("jdk-{}", major);
        test::write_recording_java(home, major, record(),
                                   {.installer_payload = payload(), .hold_until = sandbox.root() / "java-release"});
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

    // The Forge maven lists `release` and serves its installer (any jar: the stand-in runs it); the
    // installer leaves the real profile `profile_file`, its URLs on the fake, in the versions folder.
    // Every library the profile names is served where it says (a library that names no address on
    // the vendor's library host, with its digest beside it), unless the install put it there.
    json::Ordered serve_forge(test::MojangFake& mojang, const std::string& release,
                              const std::string& profile_file) {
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
        mojang.fake.serve(
            fmt::format("/forge-maven/net/minecraftforge/forge/{0}/forge-{0}-installer.jar", release),
            {.body = test::make_stored_zip({{"install_profile.json", "{}"}})});
        std::string text = test::read_file(test::sample_data_dir() / "forge" / profile_file);
        // The old profiles name Forge's own maven over plain http.
        for (std::size_t at; (at = text.find("http://files.minecraftforge.net/maven/")) != std::string::npos;)
            text.replace(at, 38, base + "/files.minecraftforge.net/maven/");
        auto profile = json::Ordered::parse(test::move_urls_to(text, base));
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
                // The installer unpacks Forge itself into the libraries folder.
                test::write_file(payload() / "libraries" / maven_path(name), bytes);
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
            } else if (!mojang.blobs.contains("/libraries.minecraft.net/" + maven_path(name))) {
                path = "/libraries.minecraft.net/" + maven_path(name);
                mojang.fake.serve(path, {.body = bytes});
                mojang.fake.serve(path + ".sha1", {.body = common::sha1_hex(bytes)});
                host_served.push_back(path);
            }
        }
        const std::string id = profile["id"].get<std::string>();
        test::write_file(payload() / "versions" / id / (id + ".json"), json::write_pretty(profile));
        return profile;
    }

    // Launches `version_id` and hands back the command line the stand-in was given.
    std::vector<std::string> launch(const std::string& version_id) {
        fs::remove(record());
        fs::remove(sandbox.root() / "java-release");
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

    std::vector<std::string> host_served;
};

// Forge 1.7.10 (launchwrapper): installed by its installer on the first Forge launch, then started
// with its own game arguments, its libraries (those naming no address come from the vendor's
// library host) ahead of the game's with the game's older copies dropped, and the client jar.
// Launched by its own id afterwards, the profile gives the very same command line.
TEST_F(LoaderProfileLaunchTest, LaunchwrapperForgeStartsWithItsTweakerLibrariesAndClientJar) {
    test::MojangFake mojang(sandbox);
    install_game(mojang, "1.7.10");
    auto profile = serve_forge(mojang, "1.7.10-10.13.3.1400-1.7.10", "1.7.10-Forge10.13.3.1400-1.7.10.json");
    stand_in_java(8);
    ASSERT_TRUE(library::write_selected_loader("forge"));
    auto account = call("cmd_login_offline", json::Value{{"username", "Steve"}});
    ASSERT_TRUE(account.is_object());

    const auto args = launch("1.7.10");
    ASSERT_FALSE(args.empty());
    const std::string forge_id = "1.7.10-Forge10.13.3.1400-1.7.10";
    EXPECT_TRUE(fs::exists(common::versions_dir() / forge_id / (forge_id + ".json")));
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
    EXPECT_TRUE(fs::exists(libs / "net/minecraft/launchwrapper/1.11/launchwrapper-1.11.jar"));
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
    auto profile = serve_forge(mojang, "1.17.1-37.0.97", "1.17.1-forge-37.0.97.json");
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

} // namespace
} // namespace tolvex::launch
