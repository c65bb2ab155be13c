// The launch from an installed version to a running stand-in game: a loopback version manifest and
// version JSON whose client jar is the stand-in, installed with the install code, an offline
// account, then cmd_launch through the command table with the machine's real Java.
#include "catalogue/fake_catalogue.hpp"
#include "core/common/data_dir.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/pipeline.hpp"
#include "core/launch/start_sweep.hpp"
#include "core/launch/status.hpp"
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"
#include "launch/launch_fixture.hpp"
#include "platform/platform.hpp"
#include "platform/process_control.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"
#include "support/standin_game.hpp"
#include "support/wait_for.hpp"
#include "versions/mojang_fake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tolvex::launch {
namespace {
namespace fs = std::filesystem;

using test_support::call;
using test_support::launch_payload;

// Collects every distinct launch state in the order it was set while the recorder lives, as each
// is set: a state that lasts only a moment on a busy machine is still seen.
class StatusRecorder {
public:
    StatusRecorder() {
        observe_launch_status_for_tests([this](const LaunchStatus& s) {
            std::lock_guard lock(m_mutex);
            if (m_states.empty() || m_states.back() != s.state) m_states.push_back(s.state);
        });
    }
    ~StatusRecorder() { observe_launch_status_for_tests({}); }
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;
    std::vector<std::string> states() {
        std::lock_guard lock(m_mutex);
        return m_states;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_states;
};

class PipelineTest : public test_support::LaunchTest {
protected:
    fs::path mc() const { return sandbox.app_dir() / "minecraft"; }
    fs::path report() const { return mc() / "standin-report.txt"; }
    void release() const override {
        if (fs::exists(mc())) test::write_file(mc() / "standin-release", "");
    }

    // Serves and installs a version (1.20.1 unless named) with the stand-in as its client jar and main
    // class, on the Java the machine has.
    void install_standin_version(test::MojangFake& mojang, const std::string& id = "1.20.1") {
        install_standin(mojang, id, test::generated_objects(3), [](json::Ordered& doc) {
            doc["javaVersion"] = json::Ordered{{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
        });
    }

    // Serves and installs the real version file `id` with the stand-in as its client jar and main
    // class and `objects` as its assets, the stand-in's report option added to its game arguments
    // in whichever form it has them; `edit` may change the document further.
    void install_standin(test::MojangFake& mojang, const std::string& id, const std::map<std::string, std::string>& objects,
                         const std::function<void(json::Ordered&)>& edit = {}) {
        mojang.serve_manifest();
        std::string jar = test::read_file(test::standin_jar());
        mojang.serve_version(id, objects, {}, [&](json::Ordered& doc) {
            auto& client = doc["downloads"]["client"];
            client["sha1"] = common::sha1_hex(jar);
            client["size"] = jar.size();
            mojang.fake.serve(test::path_of(client["url"].get<std::string>(), mojang.fake.base_url()),
                              test::Route{.body = jar});
            doc["mainClass"] = "StandinGame";
            if (doc.contains("minecraftArguments")) {
                doc["minecraftArguments"] = doc["minecraftArguments"].get<std::string>() +
                                            " --standin-report ${game_directory}/standin-report.txt";
            } else {
                doc["arguments"]["game"].push_back("--standin-report");
                doc["arguments"]["game"].push_back("${game_directory}/standin-report.txt");
            }
            if (edit) edit(doc);
        });
        std::string error;
        auto installed = call("cmd_install_version", json::Value{{"versionId", id}}, &error);
        ASSERT_TRUE(installed.is_null()) << error;
    }

    // The Fabric metadata and maven on `meta`: loader 0.15.11 for `version`, whose profile starts the
    // stand-in. The catalogue goes to `catalogue`.
    void serve_fabric(test::HttpFake& meta, const std::string& version, const std::string& catalogue) {
        sandbox.set_env("TOLVEX_FABRIC_META_BASE", meta.base_url());
        sandbox.set_env("TOLVEX_FABRIC_MAVEN_REPOSITORY", meta.url("/fabric-maven"));
        sandbox.set_env("TOLVEX_MODRINTH_API_BASE", catalogue);
        meta.serve_json("/v2/versions/loader", R"([{"version":"0.15.11","stable":true}])");
        meta.serve_json("/v2/versions/loader/" + version + "/0.15.11/profile/json",
                        R"({"id":"x","mainClass":"StandinGame","arguments":{"game":["--fabricGame"],"jvm":["-DfabricJvm=1"]},)"
                        R"("libraries":[{"name":"net.fabricmc:fabric-loader:0.15.11"}]})");
        meta.serve("/fabric-maven/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar",
                   {.body = test::make_stored_zip({{"loader.class", "loader"}})});
        ASSERT_TRUE(library::write_selected_loader("fabric"));
    }

    // A launch of 1.20.1 for a Microsoft account whose access token is "eyJ-secret-token".
    static LaunchOptions microsoft_launch() {
        LaunchOptions options;
        options.version_id = "1.20.1";
        options.account = accounts::Account{.uuid = "0123456789abcdef0123456789abcdef",
                                            .username = "Notch",
                                            .account_type = accounts::AccountType::Microsoft,
                                            .access_token = "eyJ-secret-token"};
        return options;
    }

    // The jars the launch left in the game's mods folder, sorted.
    std::vector<std::string> game_mod_jars() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(mc() / "mods", ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string arg_after(const std::vector<std::string>& args, std::string_view key) {
    auto it = std::find(args.begin(), args.end(), key);
    return it == args.end() || it + 1 == args.end() ? "<none>" : *(it + 1);
}

TEST_F(PipelineTest, VanillaLaunchStartsTheGameWithItsArgumentsAndFollowsItToTheEnd) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    auto account = call("cmd_login_offline", json::Value{{"username", "Steve"}});
    ASSERT_TRUE(account.is_object());
    test::write_file(mc() / "standin-control.txt", "wait\n");

    std::string error;
    json::Value reply;
    {
        StatusRecorder recorder;
        reply = call("cmd_launch", launch_payload("1.20.1"), &error);
        auto states = recorder.states();
        ASSERT_TRUE(reply.is_null()) << error;
        EXPECT_EQ(states, (std::vector<std::string>{"launching", "running"}));
    }
    auto status = launch_status_snapshot();
    EXPECT_EQ(status.state, "running");
    EXPECT_EQ(status.message, "Minecraft is running...");

    ASSERT_TRUE(test::wait_for([&] { return test::read_standin_report(report()).has_value(); }));
    auto r = *test::read_standin_report(report());
    EXPECT_EQ(arg_after(r.args, "--username"), "Steve");
    EXPECT_EQ(arg_after(r.args, "--version"), "1.20.1");
    EXPECT_EQ(arg_after(r.args, "--gameDir"), common::minecraft_dir().string());
    EXPECT_EQ(arg_after(r.args, "--assetsDir"), common::assets_dir().string());
    EXPECT_EQ(arg_after(r.args, "--assetIndex"), "5");
    EXPECT_EQ(arg_after(r.args, "--uuid"), account["uuid"].get<std::string>());
    EXPECT_EQ(arg_after(r.args, "--accessToken"), "0");
    EXPECT_EQ(fs::path(r.cwd), common::minecraft_dir());

    // The classpath, as the game's Java saw it in the launch log dump: every library the install put
    // on disk for this system, then the client jar last.
    std::string log = test::read_file(common::launch_debug_log_path());
    EXPECT_NE(log.find("=== LAUNCH START t="), std::string::npos);
    // The first line of a block is followed by an empty line.
    EXPECT_NE(log.find(" ===\nStarting launch for Minecraft 1.20.1\n\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Selected loader: vanilla\nUse mod loader: false\nEnabled mod jars: 0\n"), std::string::npos);
    EXPECT_NE(log.find("Minecraft process confirmed running after "), std::string::npos);
    std::string cp;
    {
        auto at = log.find("  -cp\n  ");
        ASSERT_NE(at, std::string::npos) << log;
        at += 8;
        cp = log.substr(at, log.find('\n', at) - at);
    }
    std::vector<std::string> entries;
    for (std::size_t pos = 0; pos <= cp.size();) {
        auto end = cp.find(platform::classpath_separator(), pos);
        if (end == std::string::npos) end = cp.size();
        entries.push_back(cp.substr(pos, end - pos));
        pos = end + 1;
    }
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), (common::versions_dir() / "1.20.1" / "1.20.1.jar").string());
    std::set<std::string> on_cp(entries.begin(), entries.end());
    std::size_t libraries = 0;
    for (const auto& lib : mojang.version["libraries"]) {
        if (!lib.contains("downloads") || !lib["downloads"].contains("artifact")) continue;
        fs::path file = common::libraries_dir() / lib["downloads"]["artifact"]["path"].get<std::string>();
        SCOPED_TRACE(file.string());
        EXPECT_EQ(on_cp.count(file.string()), fs::exists(file) ? 1u : 0u);
        libraries += fs::exists(file);
    }
    EXPECT_GT(libraries, 0u);
    EXPECT_EQ(entries.size(), libraries + 1);

    // The game is recorded and followed until it ends.
    status.instances = [] {
        std::lock_guard lock(running_instances().mutex);
        return running_instances().list;
    }();
    ASSERT_EQ(status.instances.size(), 1u);
    EXPECT_EQ(status.instances[0].version_id, "1.20.1");
    EXPECT_EQ(status.instances[0].loader, "vanilla");
    EXPECT_EQ(status.instances[0].module_id, "global");
    EXPECT_EQ(status.instances[0].account_type, "offline");
    EXPECT_EQ(status.instances[0].pid, static_cast<std::uint32_t>(r.pid));
    release();
    ASSERT_TRUE(test::wait_for([] {
        auto s = call("cmd_get_launch_status", json::Value::object());
        return s["state"] == "idle" && s["message"] == "Minecraft closed";
    }, std::chrono::seconds(15)));
}

// A relative XDG_DATA_HOME is invalid under the base-directory rules: the data folder is the
// default one, and the launch starts the game there, as from any working folder.
TEST_F(PipelineTest, ARelativeDataHomeIsPassedOverAndTheGameStarts) {
    TOLVEX_REQUIRE_STANDIN();
    // The launcher runs from the sandbox, where a relative folder would be made.
    struct WorkingFolder {
        fs::path was = fs::current_path();
        explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
        ~WorkingFolder() { fs::current_path(was); }
    } working(sandbox.root());
    sandbox.set_env("XDG_DATA_HOME", "relative-data");
    const fs::path data = sandbox.home() / ".local" / "share" / "TolvexLauncher";
    ASSERT_EQ(common::app_data_dir(), data);
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    const fs::path game = data / "minecraft";
    test::write_file(game / "standin-control.txt", "wait\n");

    std::string error;
    auto reply = call("cmd_launch", launch_payload("1.20.1"), &error);
    EXPECT_TRUE(reply.is_null()) << error;
    EXPECT_EQ(launch_status_snapshot().state, "running");
    EXPECT_TRUE(test::wait_for([&] { return test::read_standin_report(game / "standin-report.txt").has_value(); }));
    if (auto r = test::read_standin_report(game / "standin-report.txt")) {
        EXPECT_EQ(fs::path(r->cwd), game);
    }
    // Nothing was made below the working folder, and the argument file has gone.
    EXPECT_FALSE(fs::exists(sandbox.root() / "relative-data"));
    for (const auto& name : test::folder_names(data)) EXPECT_FALSE(name.starts_with("minecraft-launch-")) << name;
    test::write_file(game / "standin-release", "");
    EXPECT_TRUE(wait_for_watcher_idle(60000));
}

TEST_F(PipelineTest, AGameThatCrashesAfterItsStartYieldsOneCrashEvent) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Alex"}}).is_object());
    // The game lives two seconds past its main class before it crashes, so the first test finds it
    // however late a loaded machine lets the launcher look.
    test::write_file(mc() / "standin-control.txt", "after:2000:crash:3\n");
    set_start_check_interval_for_tests(std::chrono::milliseconds(1));
    std::string error;
    auto reply = call("cmd_launch", launch_payload("1.20.1"), &error);
    set_start_check_interval_for_tests(std::chrono::milliseconds(500));
    ASSERT_TRUE(reply.is_null()) << error;
    EXPECT_NE(test::read_file(common::launch_debug_log_path()).find("Minecraft process confirmed running after 500 ms"),
              std::string::npos);

    json::Value events = json::Value::array();
    ASSERT_TRUE(test::wait_for([&] {
        for (auto& e : call("cmd_take_crash_events", json::Value::object())) events.push_back(e);
        return !events.empty();
    }, std::chrono::seconds(20)));
    ASSERT_TRUE(wait_for_watcher_idle(60000));
    for (auto& e : call("cmd_take_crash_events", json::Value::object())) events.push_back(e);
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events[0]["version_id"], "1.20.1");
    EXPECT_EQ(events[0]["module_id"], "global");
    EXPECT_EQ(events[0]["account_username"], "Alex");
    EXPECT_NE(events[0]["excerpt"].get<std::string>().find("Stand-in crash"), std::string::npos) << events.dump();
}

TEST_F(PipelineTest, AFabricLaunchStartsTheProfilesMainClassWithItsLibraries) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    // Only the profile's main class can start the game: the version's own names no class.
    auto version_json = common::versions_dir() / "1.20.1" / "1.20.1.json";
    auto doc = json::Ordered::parse(test::read_file(version_json));
    doc["mainClass"] = "net.minecraft.client.main.Missing";
    test::write_file(version_json, json::write_pretty(doc));

    test::HttpFake meta;
    serve_fabric(meta, "1.20.1", meta.url("/modrinth"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    test::write_file(mc() / "standin-control.txt", "wait\n");
    // The Fabric API is there already: the catalogue (which serves nothing here) is not needed.
    test::write_file(library::mods_dir("1.20.1") / "fabric-api.jar", test::make_stored_zip({{"fabric.mod.json", R"({"id":"fabric-api"})"}}));
    ASSERT_TRUE(library::write_modrinth_metadata(
        library::mods_dir("1.20.1"), {{.filename = "fabric-api.jar", .project_id = "P7dR8mSH", .title = "Fabric API", .loader = "fabric"}}));

    std::string error;
    auto reply = call("cmd_launch", launch_payload("1.20.1"), &error);
    ASSERT_TRUE(reply.is_null()) << error;
    ASSERT_TRUE(test::wait_for([&] { return test::read_standin_report(report()).has_value(); }));
    auto r = *test::read_standin_report(report());
    EXPECT_NE(std::find(r.args.begin(), r.args.end(), "--fabricGame"), r.args.end());
    EXPECT_EQ(arg_after(r.args, "--username"), "Steve");

    std::string log = test::read_file(common::launch_debug_log_path());
    // The pre-launch install's line belongs to this launch's block, right after its first line;
    // nothing of the launch stands before the block's header.
    auto start = log.rfind("=== LAUNCH START t=");
    ASSERT_NE(start, std::string::npos) << log;
    const std::string first = "Starting launch for Minecraft 1.20.1\n\n";
    const auto at_first = log.find(first, start);
    ASSERT_NE(at_first, std::string::npos) << log;
    EXPECT_EQ(log.find("Pre-launch fabric mod install: "), at_first + first.size()) << log;
    EXPECT_EQ(log.substr(0, start).find_first_not_of('\n'), std::string::npos) << log;
    EXPECT_NE(log.find("Prepared loader: Fabric", start), std::string::npos);
    EXPECT_NE(log.find("  -DfabricJvm=1\n", start), std::string::npos);
    EXPECT_NE(log.find("  StandinGame\n", start), std::string::npos);
    auto loader_jar = (common::libraries_dir() / "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar").string();
    auto client_jar = (common::versions_dir() / "1.20.1" / "1.20.1.jar").string();
    auto at_loader = log.find(loader_jar, start);
    ASSERT_NE(at_loader, std::string::npos) << log;
    EXPECT_NE(log.find(std::string(1, platform::classpath_separator()) + client_jar, at_loader), std::string::npos);

    std::lock_guard lock(running_instances().mutex);
    ASSERT_EQ(running_instances().list.size(), 1u);
    EXPECT_EQ(running_instances().list[0].loader, "fabric");
}

// A mod's author publishes a new release: the launch's re-resolution fetches it, and the game gets
// the new jar in place of the old one, never both (the mod loader refuses two jars of one mod). A
// jar recorded only in the other folder of its pair, beside the old one, is the project's too. A
// launch with nothing newer in the catalogue keeps the jar it has.
TEST_F(PipelineTest, ANewReleaseOfAnInstalledModReachesTheGameInPlaceOfTheOldJar) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    test::FakeCatalogue cat(sandbox);
    test::HttpFake meta;
    serve_fabric(meta, "1.20.1", cat.base());
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    test::write_file(mc() / "standin-control.txt", "wait\n");
    const std::string api_id = "P7dR8mSH";
    auto api = test::FakeCatalogue::mod(api_id);
    cat.add(api);
    const std::string api_jar = test::FakeCatalogue::default_filename(api, api.versions[0]);
    const fs::path enabled = library::mods_dir("1.20.1");
    const fs::path disabled = library::mods_disabled_dir("1.20.1");

    auto launch_and_end = [&](const std::string& label) {
        SCOPED_TRACE(label);
        fs::remove(common::launch_debug_log_path());
        // As the front end sends a launch without modules: the base folder's mods, unfiltered.
        auto payload = launch_payload("1.20.1");
        payload["enabledModuleLayerIds"] = json::Value::array();
        std::string error;
        auto reply = call("cmd_launch", payload, &error);
        ASSERT_TRUE(reply.is_null()) << error;
        release();
        ASSERT_TRUE(test::wait_for(
            [] { return call("cmd_get_launch_status", json::Value::object())["state"] == "idle"; },
            std::chrono::seconds(15)));
        fs::remove(mc() / "standin-release");
    };
    auto folder_jars = [](const fs::path& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".jar")
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };

    struct Case {
        const char* label;
        std::string project;
        bool sibling_jar; // a second jar of the project in the base folder, recorded only in the disabled one
    };
    const Case cases[] = {
        {"a new release", "sodium", false},
        {"a new release, and a jar recorded only in the other folder", "lithium", true},
    };
    // What the game gets: the Fabric API and the newest jar of each mod so far.
    std::vector<std::string> want{api_jar};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto project = test::FakeCatalogue::mod(c.project);
        cat.add(project);
        const std::string old_jar = test::FakeCatalogue::default_filename(project, project.versions[0]);
        std::string error;
        auto installed = call("cmd_download_mod",
                              json::Value{{"projectId", c.project},
                                          {"gameVersion", "1.20.1"},
                                          {"loader", "fabric"},
                                          {"mcVersionId", "1.20.1"},
                                          {"moduleId", nullptr},
                                          {"layerId", nullptr}},
                              &error);
        ASSERT_TRUE(installed.is_array()) << error;
        ASSERT_TRUE(fs::exists(enabled / old_jar));
        const std::string spare_jar = c.project + "-copy.jar";
        if (c.sibling_jar) {
            test::write_file(enabled / spare_jar, "jar bytes");
            ASSERT_TRUE(library::write_modrinth_metadata(
                disabled,
                {{.filename = spare_jar, .project_id = c.project, .title = c.project, .loader = "fabric"}}));
        }

        // The author's new release is listed first, as the catalogue lists the newest first.
        project.versions.insert(project.versions.begin(),
                                test::FakeVersion{.id = "v2-" + c.project, .version_number = "2.0.0"});
        cat.add(project);
        const std::string new_jar = test::FakeCatalogue::default_filename(project, project.versions[0]);
        want.push_back(new_jar);
        std::sort(want.begin(), want.end());
        for (const char* round : {"the launch after the release", "a launch with nothing newer"}) {
            launch_and_end(round);
            EXPECT_EQ(game_mod_jars(), want) << test::read_file(common::launch_debug_log_path());
            std::vector<std::string> in_base = folder_jars(enabled);
            std::erase_if(in_base, [&](const std::string& name) {
                return name != old_jar && name != spare_jar && name != new_jar;
            });
            EXPECT_EQ(in_base, std::vector<std::string>{new_jar});
            std::vector<std::string> recorded;
            for (const auto& r : library::read_modrinth_metadata(enabled))
                if (r.project_id == c.project)
                    recorded.push_back(r.filename);
            EXPECT_EQ(recorded, std::vector<std::string>{new_jar});
            EXPECT_EQ(cat.fake.count(test::FakeCatalogue::file_path(new_jar)), 1);
        }
    }
}

// The companion calls the Fabric API as the game starts: a launch of the version it is made for that
// places no Fabric API beside it leaves it out of the game, with one line saying why. A Fabric API
// the launch could not fetch stops the launch, naming it, before the game starts without it.
TEST_F(PipelineTest, TheCompanionNeverGoesIntoTheGameWithoutTheFabricApi) {
    TOLVEX_REQUIRE_STANDIN();
    const std::string version = "1.21.1";
    const std::string skipped = "Skipping Tolvex Companion mod (no Fabric API among this launch's mods; the companion needs it)";
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang, version);
    test::HttpFake meta;
    // A catalogue nobody answers at: the fake's port, closed again.
    std::string unreachable = [] {
        test::HttpFake closed;
        return closed.base_url();
    }();
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    test::write_file(mc() / "standin-control.txt", "wait\n");

    struct Case {
        const char* label;
        std::string catalogue;
        json::Value layers;
        std::vector<std::string> want;
    };
    // A new player's first Fabric launch while the catalogue is down: the Fabric API cannot be
    // fetched, and the launch ends saying so.
    {
        serve_fabric(meta, version, unreachable);
        fs::remove_all(library::mods_dir(version));
        auto payload = launch_payload(version);
        payload["enabledModuleLayerIds"] = json::Value::array();
        std::string error;
        EXPECT_EQ(call("cmd_launch", payload, &error), "<failed>");
        const std::string head = "Fabric API could not be installed for this launch: error sending request for url (" + unreachable;
        EXPECT_EQ(error.substr(0, head.size()), head) << error;
        EXPECT_FALSE(fs::exists(report()));
    }
    const Case cases[] = {
        // The base folder has the Fabric API, but the launch copies only the layer, which lacks it.
        {"a layer without the Fabric API", meta.url("/modrinth"),
         json::Value::array({json::Value{{"module_id", "pack"}, {"layer_id", "main"}}}), {"sodium.jar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        serve_fabric(meta, version, c.catalogue);
        test::write_file(library::mods_dir(version) / "fabric-api.jar", test::make_stored_zip({{"fabric.mod.json", R"({"id":"fabric-api"})"}}));
        ASSERT_TRUE(library::write_modrinth_metadata(
            library::mods_dir(version), {{.filename = "fabric-api.jar", .project_id = "P7dR8mSH", .title = "Fabric API", .loader = "fabric"}}));
        test::write_file(library::layer_enabled_dir(version, "pack", "main") / "sodium.jar", test::make_stored_zip({{"a.class", "x"}}));
        fs::remove(common::launch_debug_log_path());
        auto payload = launch_payload(version);
        payload["enabledModuleLayerIds"] = c.layers;
        std::string error;
        auto reply = call("cmd_launch", payload, &error);
        ASSERT_TRUE(reply.is_null()) << error;
        EXPECT_EQ(game_mod_jars(), c.want);
        std::string log = test::read_file(common::launch_debug_log_path());
        EXPECT_NE(log.find(skipped + "\n"), std::string::npos) << log;
        // The companion was placed into the folder the launch copies from; only the game goes without it.
        const fs::path source = library::layer_enabled_dir(version, "pack", "main");
        EXPECT_TRUE(fs::exists(source / "tolvex-companion-0.1.0.jar"));
        release();
        ASSERT_TRUE(test::wait_for([] { return call("cmd_get_launch_status", json::Value::object())["state"] == "idle"; },
                                   std::chrono::seconds(15)));
        fs::remove(mc() / "standin-release");
    }
}

// ---- every era as its version file says ------------------------------------------------------

// Launches through the command table with a stand-in `java` where the official launcher keeps the
// runtime the version asks for: it records the command line it is given, then runs the machine's
// java with the stand-in game.
class RecordedJavaTest : public PipelineTest {
protected:
    fs::path java_record() const { return sandbox.root() / "java-command-line.txt"; }
    fs::path recording_java(const std::string& component, int major) {
        const fs::path home = sandbox.home() / ".minecraft" / "runtime" / component / "linux" / component;
        return test::write_recording_java(home, major, java_record());
    }
    fs::path assets() const { return common::assets_dir(); }
    // The stand-in for `component` (Java `major`), the vanilla game and an offline account "Steve".
    json::Value prepare(const std::string& component, int major) {
        recording_java(component, major);
        EXPECT_TRUE(library::write_selected_loader("vanilla"));
        auto account = call("cmd_login_offline", json::Value{{"username", "Steve"}});
        EXPECT_TRUE(account.is_object());
        return account;
    }

    // cmd_launch of `id` with the stand-in waiting; the game's arguments as it reports them.
    std::vector<std::string> launch_and_report(const std::string& id) {
        fs::remove(report());
        fs::remove(java_record());
        fs::remove(mc() / "standin-release");
        test::write_file(mc() / "standin-control.txt", "wait\n");
        std::string error;
        auto reply = call("cmd_launch", launch_payload(id), &error);
        EXPECT_TRUE(reply.is_null()) << error;
        if (!reply.is_null()) return {};
        EXPECT_TRUE(test::wait_for([&] { return test::read_standin_report(report()).has_value(); }));
        auto r = test::read_standin_report(report());
        return r ? r->args : std::vector<std::string>{};
    }
    std::vector<std::string> java_args() const { return test::read_recorded_java_args(java_record()).value_or(std::vector<std::string>{}); }
    static std::string content_of(const fs::path& p) { return fs::exists(p) ? test::read_file(p) : "<missing>"; }

    test::MojangFake mojang{sandbox};
};

// The four eras before 1.13, with their real version files: the session text of 1.6 and older,
// the user properties of 1.7.10, the version type, the assets by name of the virtual (1.6.4) and
// resource-mapped (1.5.2) indexes, the logging configuration of 1.7 and later, and Java 8 for
// 1.6.4 too, whose file names none (the machine's Java 17 is there as well).
TEST_F(RecordedJavaTest, EachOldEraStartsWithWhatItsVersionFileSays) {
    TOLVEX_REQUIRE_STANDIN();
    auto account = prepare("jre-legacy", 8);
    const fs::path java8 = sandbox.home() / ".minecraft/runtime/jre-legacy/linux/jre-legacy/bin/java";
    const std::string uuid = account["uuid"].get<std::string>();
    const std::string session = "token:0:" + uuid;
    const std::string game_dir = common::minecraft_dir().string();
    const std::map<std::string, std::string> objects = {{"music/calm1.ogg", "calm music"},
                                                        {"sound/step/grass1.ogg", "a step on grass"}};
    struct Case {
        std::string id;
        std::vector<std::string> game; // before the stand-in's own option
        std::string logging;           // the configuration's file id; empty: none
        std::string by_name;           // the folder the assets are laid out in by name; empty: none
        bool resources;                // also in the game folder's "resources"
    };
    const Case cases[] = {
        {.id = "1.5.2",
         .game = {"Steve", session, "--gameDir", game_dir, "--assetsDir", (assets() / "virtual" / "pre-1.6").string()},
         .by_name = "pre-1.6",
         .resources = true},
        {.id = "1.6.4",
         .game = {"--username", "Steve", "--session", session, "--version", "1.6.4", "--gameDir", game_dir, "--assetsDir",
                  (assets() / "virtual" / "legacy").string()},
         .by_name = "legacy"},
        {.id = "1.7.10",
         .game = {"--username", "Steve", "--version", "1.7.10", "--gameDir", game_dir, "--assetsDir", assets().string(),
                  "--assetIndex", "1.7.10", "--uuid", uuid, "--accessToken", "0", "--userProperties", "{}", "--userType",
                  "legacy"},
         .logging = "client-1.7.xml"},
        {.id = "1.12.2",
         .game = {"--username", "Steve", "--version", "1.12.2", "--gameDir", game_dir, "--assetsDir", assets().string(),
                  "--assetIndex", "1.12", "--uuid", uuid, "--accessToken", "0", "--userType", "legacy", "--versionType",
                  "release"},
         .logging = "client-1.12.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        install_standin(mojang, c.id, objects);
        auto want = c.game;
        want.insert(want.end(), {"--standin-report", game_dir + "/standin-report.txt"});
        EXPECT_EQ(launch_and_report(c.id), want);

        // The stand-in Java 8 started the game (the launch log names it too).
        const auto java = java_args();
        ASSERT_FALSE(java.empty()) << "the Java 8 stand-in was not used";
        EXPECT_FALSE(test::read_recorded_java(java_record())->argument_file) << "Java 8 reads no argument file";
        EXPECT_NE(test::read_file(common::launch_debug_log_path()).find("Java binary: " + java8.string() + "\n"),
                  std::string::npos);
        auto logging = std::find_if(java.begin(), java.end(), [](const std::string& a) {
            return a.starts_with("-Dlog4j.configurationFile=");
        });
        if (c.logging.empty()) {
            EXPECT_EQ(logging, java.end());
        } else {
            const fs::path config = assets() / "log_configs" / c.logging;
            ASSERT_NE(logging, java.end());
            EXPECT_EQ(*logging, "-Dlog4j.configurationFile=" + config.string());
            const auto& file = mojang.version["logging"]["client"]["file"];
            EXPECT_EQ(content_of(config), mojang.blobs[test::path_of(file["url"].get<std::string>(), mojang.fake.base_url())]);
        }
        for (const auto& [name, content] : objects) {
            SCOPED_TRACE(name);
            const fs::path by_name = assets() / "virtual" / c.by_name / name;
            if (c.by_name.empty()) continue;
            EXPECT_EQ(content_of(by_name), content);
            // A copy, never a hard link into the shared store.
            const std::string hash = common::sha1_hex(content);
            std::error_code ec;
            EXPECT_FALSE(fs::equivalent(by_name, assets() / "objects" / hash.substr(0, 2) / hash, ec));
            EXPECT_EQ(content_of(mc() / "resources" / name), c.resources ? content : "<missing>");
        }
        end_game();
        std::error_code ec;
        fs::remove_all(mc() / "resources", ec);
    }
}

// The real version files of 1.13 and later, each launched on the Java its file names (the stand-in
// in the official runtime folder of that component; this machine's own Java is 17): the command
// line the vendor's launcher builds from the file on Linux, on a 64-bit system, for an offline
// account with no features: every plain argument of the file with its placeholders filled, none of
// those under a rule (macOS, Windows, 32-bit), the logging option, the heap and the main class.
// (1.21.11 and 26.1.2 are not in the manifest the fake serves; 26.1.2 also asks for Java 25
// options that the machine's Java 17 behind the stand-in would refuse.)
TEST_F(RecordedJavaTest, EachRealVersionFileStartsOnItsJavaWithTheArgumentsItNames) {
    TOLVEX_REQUIRE_STANDIN();
    auto account = prepare("jre-legacy", 8); // the account and the vanilla game; each case adds its Java
    const std::string game_dir = common::minecraft_dir().string();
    for (const std::string id : {"1.13", "1.16.5", "1.17.1", "1.21.1"}) {
        SCOPED_TRACE(id);
        const auto file = json::Ordered::parse(test::read_file(test::sample_data_dir() / "mojang" / "versions" / (id + ".json")));
        const std::string component = file["javaVersion"]["component"].get<std::string>();
        const fs::path java = recording_java(component, file["javaVersion"]["majorVersion"].get<int>());
        const std::map<std::string, std::string> values = {
            {"auth_player_name", "Steve"}, {"version_name", id}, {"game_directory", game_dir},
            {"assets_root", assets().string()}, {"assets_index_name", file["assetIndex"]["id"].get<std::string>()},
            {"auth_uuid", account["uuid"].get<std::string>()}, {"auth_access_token", "0"}, {"clientid", ""},
            {"auth_xuid", ""}, {"user_type", "legacy"}, {"version_type", file["type"].get<std::string>()},
            {"natives_directory", common::natives_dir(id).string()}, {"launcher_name", "TolvexLauncher"},
            {"launcher_version", "0.1.0"}, {"classpath", "<classpath>"}};
        auto fill = [&](std::string text) {
            for (const auto& [key, value] : values)
                for (std::size_t at; (at = text.find("${" + key + "}")) != std::string::npos;)
                    text.replace(at, key.size() + 3, value);
            return text;
        };
        std::vector<std::string> want_java, want_game;
        for (const auto& a : file["arguments"]["jvm"])
            if (a.is_string()) want_java.push_back(fill(a.get<std::string>()));
        const auto& logging = file["logging"]["client"];
        std::string option = logging["argument"].get<std::string>();
        option.replace(option.find("${path}"), 7, (assets() / "log_configs" / logging["file"]["id"].get<std::string>()).string());
        want_java.insert(want_java.end(), {option, "-Xmx2048M", "-Xms512M", "StandinGame"});
        for (const auto& a : file["arguments"]["game"])
            if (a.is_string()) want_game.push_back(fill(a.get<std::string>()));
        want_game.insert(want_game.end(), {"--standin-report", game_dir + "/standin-report.txt"});

        install_standin(mojang, id, test::generated_objects(3));
        EXPECT_EQ(launch_and_report(id), want_game);
        auto got = java_args();
        ASSERT_FALSE(got.empty()) << "the " << component << " stand-in was not used";
        EXPECT_EQ(test::read_recorded_java(java_record())->argument_file, file["javaVersion"]["majorVersion"].get<int>() >= 9);
        EXPECT_NE(test::read_file(common::launch_debug_log_path()).find("Java binary: " + java.string() + "\n"),
                  std::string::npos);
        // The classpath is held apart: every entry is on disk and the game's client jar comes last.
        auto cp = std::find(got.begin(), got.end(), "-cp");
        ASSERT_NE(cp, got.end());
        ASSERT_NE(cp + 1, got.end());
        std::vector<std::string> entries;
        for (std::size_t from = 0, to; from <= (cp + 1)->size(); from = to + 1) {
            to = (cp + 1)->find(platform::classpath_separator(), from);
            if (to == std::string::npos) to = (cp + 1)->size();
            entries.push_back((cp + 1)->substr(from, to - from));
        }
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back(), (common::versions_dir() / id / (id + ".jar")).string());
        for (const auto& e : entries) EXPECT_TRUE(fs::is_regular_file(e)) << e;
        *(cp + 1) = "<classpath>";
        got.resize(got.size() - want_game.size());
        EXPECT_EQ(got, want_java);
        end_game();
    }
}

// Names in an asset index are outside input: none leaves its folder, by "..", a rooted name or a
// link planted on the way; a link standing at a name is replaced, never written through.
TEST_F(RecordedJavaTest, AssetNamesNeverLeaveTheirFolder) {
    TOLVEX_REQUIRE_STANDIN();
    prepare("jre-legacy", 8);
    install_standin(mojang, "1.6.4",
                    {{"sound/fine.ogg", "fine"},
                     {"../../outside.ogg", "up and out"},
                     {"/rooted.ogg", "rooted"},
                     {"sound/../../../climbed.ogg", "climbed"},
                     {"", "no name"},
                     {"linked/through.ogg", "through a link"},
                     {"sound/was-a-link.ogg", "replaces the link"}});
    const fs::path root = assets() / "virtual" / "legacy";
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    fs::create_directories(root / "sound");
    fs::create_directories(elsewhere);
    test::write_file(elsewhere / "kept.txt", "mine");
    fs::create_directory_symlink(elsewhere, root / "linked");
    fs::create_symlink(elsewhere / "kept.txt", root / "sound" / "was-a-link.ogg");

    ASSERT_FALSE(launch_and_report("1.6.4").empty());
    EXPECT_EQ(content_of(root / "sound" / "fine.ogg"), "fine");
    EXPECT_FALSE(fs::is_symlink(root / "sound" / "was-a-link.ogg"));
    EXPECT_EQ(content_of(root / "sound" / "was-a-link.ogg"), "replaces the link");
    EXPECT_EQ(content_of(elsewhere / "kept.txt"), "mine");
    EXPECT_FALSE(fs::exists(elsewhere / "through.ogg"));
    for (const fs::path& outside : {assets() / "outside.ogg", assets().parent_path() / "outside.ogg",
                                    root / "rooted.ogg", assets() / "climbed.ogg", assets().parent_path() / "climbed.ogg",
                                    fs::path("/rooted.ogg")})
        EXPECT_FALSE(fs::exists(outside)) << outside;
    const std::string log = test::read_file(common::launch_debug_log_path());
    for (const std::string line : {"Asset name refused (it leaves its folder): ../../outside.ogg\n",
                                   "Asset name refused (it leaves its folder): /rooted.ogg\n",
                                   "Asset name refused (it leaves its folder): sound/../../../climbed.ogg\n",
                                   "Asset name refused (it leaves its folder): \n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_NE(log.find("Asset linked/through.ogg not laid out in " + root.string() + ": its way passes through a link\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Assets laid out by name in " + root.string() + ": 2 placed, 0 present, 5 refused, 0 failed\n"),
              std::string::npos)
        << log;
    end_game();
}

// The files laid out by name are copies, never hard links into the object store that every
// version shares: an editor that writes one in place with bytes of the same length changes that
// copy alone, and the next launch finds by its digest that it is not its object and puts the
// object's bytes back, the store untouched. An object of the store that does not match its own
// digest is not copied out but taken out of the store, so that the next install fetches it again.
// A folder of the lay-out (or of the logging configurations) that is a link is refused, naming it,
// and a user's file behind it is left alone.
TEST_F(RecordedJavaTest, AssetsLaidOutByNameAreCopiesKeptTrueToTheirObjects) {
    TOLVEX_REQUIRE_STANDIN();
    prepare("jre-legacy", 8);
    const std::string sound = "the sound of a", music = "music of b";
    install_standin(mojang, "1.5.2", {{"sound/a.ogg", sound}, {"music/b.ogg", music}});
    auto object_of = [&](const std::string& content) {
        const std::string hash = common::sha1_hex(content);
        return assets() / "objects" / hash.substr(0, 2) / hash;
    };
    const fs::path by_name = assets() / "virtual" / "pre-1.6", resources = mc() / "resources";
    auto laid_out_line = [&](const std::string& counts) {
        return "Assets laid out by name in " + by_name.string() + ": " + counts + "\n";
    };
    auto launch_log = [] { return test::read_file(common::launch_debug_log_path()); };
    // Writes `bytes` over the start of the file, in place, as an editor that keeps the length does.
    auto edit_in_place = [](const fs::path& file, const std::string& bytes) {
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        stream.seekp(0);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };

    ASSERT_FALSE(launch_and_report("1.5.2").empty());
    end_game();
    for (const fs::path& root : {by_name, resources}) {
        SCOPED_TRACE(root.string());
        std::error_code ec;
        EXPECT_FALSE(fs::equivalent(root / "sound" / "a.ogg", object_of(sound), ec));
        edit_in_place(root / "sound" / "a.ogg", "THE SOUND");
        ASSERT_NE(content_of(root / "sound" / "a.ogg"), sound);
    }
    EXPECT_EQ(content_of(object_of(sound)), sound);
    fs::remove(common::launch_debug_log_path());
    ASSERT_FALSE(launch_and_report("1.5.2").empty());
    end_game();
    EXPECT_EQ(content_of(by_name / "sound" / "a.ogg"), sound);
    EXPECT_EQ(content_of(resources / "sound" / "a.ogg"), sound);
    EXPECT_EQ(content_of(object_of(sound)), sound);
    EXPECT_NE(launch_log().find(laid_out_line("2 placed, 2 present, 0 refused, 0 failed")), std::string::npos) << launch_log();

    // A damaged object of the store (same length) is not spread, and the next install fetches it.
    edit_in_place(object_of(music), "MUSIC");
    fs::remove(resources / "music" / "b.ogg");
    fs::remove(common::launch_debug_log_path());
    ASSERT_FALSE(launch_and_report("1.5.2").empty());
    end_game();
    EXPECT_FALSE(fs::exists(resources / "music" / "b.ogg"));
    EXPECT_FALSE(fs::exists(object_of(music)));
    const std::string hash = common::sha1_hex(music);
    EXPECT_NE(launch_log().find("Asset music/b.ogg not laid out in " + resources.string() + ": its object " + hash +
                                " does not match its digest\n"),
              std::string::npos)
        << launch_log();
    EXPECT_NE(launch_log().find("Damaged asset object " + hash + " removed; the next install fetches it again\n"),
              std::string::npos)
        << launch_log();
    std::string error;
    ASSERT_TRUE(call("cmd_install_version", json::Value{{"versionId", "1.5.2"}}, &error).is_null()) << error;
    EXPECT_EQ(content_of(object_of(music)), music);
    ASSERT_FALSE(launch_and_report("1.5.2").empty());
    end_game();
    EXPECT_EQ(content_of(resources / "music" / "b.ogg"), music);

    // Each folder of the lay-out in turn is a link to a folder of the user's that holds a file at
    // an asset's name.
    const fs::path users = sandbox.root() / "users-folder";
    for (const fs::path& folder : {assets() / "virtual", by_name, resources}) {
        SCOPED_TRACE(folder.string());
        fs::remove_all(users);
        test::write_file(users / "pre-1.6" / "sound" / "a.ogg", "the user's own");
        test::write_file(users / "sound" / "a.ogg", "the user's own");
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        fs::create_directory_symlink(folder == assets() / "virtual" ? users : users / "pre-1.6", folder);
        std::string refused;
        fs::remove(java_record());
        call("cmd_launch", launch_payload("1.5.2"), &refused);
        EXPECT_TRUE(refused.starts_with("The assets of Minecraft 1.5.2 could not be laid out: The folder " +
                                        folder.string() + " is a link"))
            << refused;
        EXPECT_FALSE(fs::exists(java_record())) << "a Java was started";
        EXPECT_EQ(content_of(users / "pre-1.6" / "sound" / "a.ogg"), "the user's own");
        EXPECT_EQ(content_of(users / "sound" / "a.ogg"), "the user's own");
        fs::remove(folder);
    }

    // The logging configurations of 1.7 and later: the install and the launch refuse a link alike.
    install_standin(mojang, "1.12.2", test::generated_objects(2));
    const fs::path log_configs = assets() / "log_configs";
    fs::remove_all(users);
    test::write_file(users / "client-1.12.xml", "the user's own");
    fs::remove_all(log_configs);
    fs::create_directory_symlink(users, log_configs);
    std::string refused;
    call("cmd_install_version", json::Value{{"versionId", "1.12.2"}}, &refused);
    EXPECT_TRUE(refused.starts_with("The folder " + log_configs.string() + " is a link")) << refused;
    call("cmd_launch", launch_payload("1.12.2"), &refused);
    EXPECT_TRUE(refused.starts_with("The logging configuration of Minecraft 1.12.2 could not be fetched: The folder " +
                                    log_configs.string() + " is a link"))
        << refused;
    EXPECT_EQ(content_of(users / "client-1.12.xml"), "the user's own");
}

// The logging configuration is part of a version that names one: a version installed before it
// was fetched gets it at its next launch, a changed one is fetched again, and without it the game
// is not started.
TEST_F(RecordedJavaTest, AGameThatNamesALoggingConfigurationNeverStartsWithoutIt) {
    TOLVEX_REQUIRE_STANDIN();
    prepare("jre-legacy", 8);
    install_standin(mojang, "1.12.2", test::generated_objects(2));
    const fs::path config = assets() / "log_configs" / "client-1.12.xml";
    const std::string url = mojang.version["logging"]["client"]["file"]["url"].get<std::string>();
    const std::string path = test::path_of(url, mojang.fake.base_url());
    const std::string served = mojang.blobs[path];
    const std::string option = "-Dlog4j.configurationFile=" + config.string();
    ASSERT_EQ(content_of(config), served);

    for (const char* stored : {"", "a changed file"}) {
        SCOPED_TRACE(stored);
        if (*stored) test::write_file(config, stored);
        else fs::remove(config);
        ASSERT_FALSE(launch_and_report("1.12.2").empty());
        EXPECT_EQ(content_of(config), served);
        auto java = java_args();
        EXPECT_NE(std::find(java.begin(), java.end(), option), java.end());
        end_game();
    }

    fs::remove(config);
    mojang.fake.serve(path, test::Route{.status = 404});
    fs::remove(java_record());
    std::string error;
    call("cmd_launch", launch_payload("1.12.2"), &error);
    EXPECT_EQ(error, "The logging configuration of Minecraft 1.12.2 could not be fetched: HTTP 404 Not Found for " + url);
    EXPECT_FALSE(fs::exists(java_record())) << "a Java was started";
    EXPECT_EQ(launch_status_snapshot().state, "error");
}

// Rules judge the architecture (a rule for 32-bit "x86" is not this 64-bit system's, so 1.13 and
// later get no -Xss1M) and the system's version, which a rule's pattern is looked for in.
TEST_F(RecordedJavaTest, ArgumentAndLibraryRulesJudgeTheArchitectureAndTheSystemsVersion) {
    TOLVEX_REQUIRE_STANDIN();
    prepare("java-runtime-gamma", 17);
    std::string exact_version = "^";
    for (char ch : platform::os_version()) {
        if (std::string_view(".+*?()[]{}|^$\\").find(ch) != std::string_view::npos) exact_version += '\\';
        exact_version += ch;
    }
    exact_version += "$";
    const std::string x86_library = "org/example/x86-only/1/x86-only-1.jar";
    install_standin(mojang, "1.20.1", test::generated_objects(2), [&](json::Ordered& doc) {
        auto os_rule = [](json::Ordered os) { return json::Ordered::array({json::Ordered{{"action", "allow"}, {"os", os}}}); };
        doc["arguments"]["jvm"].push_back({{"rules", os_rule({{"name", "linux"}, {"version", exact_version}})},
                                           {"value", "-Dtolvex.system=this"}});
        doc["arguments"]["jvm"].push_back({{"rules", os_rule({{"name", "linux"}, {"version", "^0\\.0\\.0$"}})},
                                           {"value", "-Dtolvex.system=another"}});
        doc["libraries"].push_back({{"name", "org.example:x86-only:1"},
                                    {"downloads", {{"artifact", {{"path", x86_library}, {"url", mojang.fake.url("/x86-only.jar")},
                                                                 {"sha1", std::string(40, '0')}}}}},
                                    {"rules", os_rule({{"arch", "x86"}})}});
    });
    ASSERT_FALSE(launch_and_report("1.20.1").empty());
    auto java = java_args();
    ASSERT_FALSE(java.empty());
    auto has = [&](const std::string& a) { return std::find(java.begin(), java.end(), a) != java.end(); };
    EXPECT_FALSE(has("-Xss1M"));
    EXPECT_TRUE(has("-Dtolvex.system=this"));
    EXPECT_FALSE(has("-Dtolvex.system=another"));
    EXPECT_EQ(mojang.fake.count("/x86-only.jar"), 0);
    EXPECT_FALSE(fs::exists(common::libraries_dir() / x86_library));
    end_game();
}

// ---- which Java a Java 8 game gets -----------------------------------------------------------

// The Java 8 games on a machine without a 64-bit Java 8 (this one's own Java is 17 and newer), the
// runtime service on the loopback fake.
class Java8LaunchTest : public RecordedJavaTest {
protected:
    void SetUp() override {
        RecordedJavaTest::SetUp();
        sandbox.set_env("TOLVEX_JAVA_RUNTIME_INDEX_URL", mojang.fake.url(test::JavaRuntimeIndexPath));
        EXPECT_TRUE(library::write_selected_loader("vanilla"));
        EXPECT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    }
    // A recording Java 8 whose home's `release` file names the 32-bit "x86", first on the PATH.
    fs::path java8_x86_on_path() {
        const fs::path home = sandbox.root() / "jre1.8.0_402-x86";
        const fs::path program = test::write_recording_java(home, 8, java_record());
        test::write_file(home / "release", test::read_file(home / "release") + "OS_ARCH=\"x86\"\n");
        sandbox.set_env("PATH", program.parent_path().string() + ":" + std::getenv("PATH"));
        return program;
    }
    void runtime_service_down() { mojang.fake.serve(test::JavaRuntimeIndexPath, {.status = 503, .body = "down"}); }
    std::string java_binary() const {
        const std::string log = test::read_file(common::launch_debug_log_path());
        const auto at = log.rfind("Java binary: ");
        return at == std::string::npos ? "<none>" : log.substr(at + 13, log.find('\n', at) - at - 13);
    }
    static json::Value warnings() { return call("cmd_get_launch_status", json::Value::object())["warnings"]; }
};

// A 32-bit Java 8 on the PATH is not taken while the runtime can be downloaded; with the service
// down it is, with the heap held to 1024 MiB (the default 2048 MiB cannot be reserved by a 32-bit
// Java) and a warning the launch status carries to the page.
TEST_F(Java8LaunchTest, A32BitJava8IsReplacedByTheRuntimeOrHeldToWhatItCanReserve) {
    TOLVEX_REQUIRE_STANDIN();
    const fs::path narrow = java8_x86_on_path();
    // The downloaded runtime's program records as the stand-in on the PATH does.
    const std::string runtime_java =
        test::read_file(test::write_recording_java(sandbox.root() / "runtime-template", 8, java_record()));
    auto serve_runtime = [&] {
        test::serve_java_runtime(mojang.fake, {{"bin/java", {.bytes = runtime_java, .executable = true}}}, {}, "jre-legacy",
                                 {"linux", "windows-x64"});
    };
    serve_runtime();
    install_standin(mojang, "1.12.2", test::generated_objects(2));

    ASSERT_FALSE(launch_and_report("1.12.2").empty());
    EXPECT_EQ(java_binary(), (common::runtime_dir("jre-legacy") / "bin" / "java").string());
    auto args = java_args();
    EXPECT_NE(std::find(args.begin(), args.end(), "-Xmx2048M"), args.end()) << ::testing::PrintToString(args);
    EXPECT_EQ(warnings(), json::Value::array());
    end_game();

    std::error_code ec;
    fs::remove_all(common::runtime_dir("jre-legacy"), ec);
    runtime_service_down();
    ASSERT_FALSE(launch_and_report("1.12.2").empty());
    EXPECT_EQ(java_binary(), narrow.string());
    args = java_args();
    EXPECT_NE(std::find(args.begin(), args.end(), "-Xmx1024M"), args.end()) << ::testing::PrintToString(args);
    EXPECT_NE(std::find(args.begin(), args.end(), "-Xms512M"), args.end()) << ::testing::PrintToString(args);
    EXPECT_EQ(std::find(args.begin(), args.end(), "-Xmx2048M"), args.end());
    const auto shown = warnings();
    ASSERT_EQ(shown.size(), 1u) << shown.dump();
    const std::string warning = shown[0].get<std::string>();
    EXPECT_TRUE(warning.starts_with("No 64-bit Java 8 was found and none could be downloaded (")) << warning;
    EXPECT_NE(warning.find("starts on the 32-bit Java 8 at " + narrow.string() + "; "), std::string::npos) << warning;
    EXPECT_NE(warning.find("at most 1024 MiB of memory"), std::string::npos) << warning;
    end_game();

    // The next launch, with the service back, starts with no warning of the one before.
    serve_runtime();
    ASSERT_FALSE(launch_and_report("1.12.2").empty());
    EXPECT_EQ(java_binary(), (common::runtime_dir("jre-legacy") / "bin" / "java").string());
    EXPECT_EQ(warnings(), json::Value::array());
    end_game();
}

// With no Java 8 at all and the runtime service down, a game before 1.13 (it runs only on Java 8)
// is refused with a message naming Java 8 and nothing is started; one from 1.13 to 1.16.5 starts on
// the newer Java with a warning the launch status carries.
TEST_F(Java8LaunchTest, WithNoJava8AGameBefore113IsRefusedAndALaterOneWarned) {
    TOLVEX_REQUIRE_STANDIN();
    runtime_service_down();
    install_standin(mojang, "1.12.2", test::generated_objects(2));
    fs::remove(report());
    std::string error;
    call("cmd_launch", launch_payload("1.12.2"), &error);
    EXPECT_TRUE(error.starts_with("Minecraft 1.12.2 runs only on Java 8, and no Java 8 was found or could be downloaded ("))
        << error;
    EXPECT_TRUE(error.ends_with("Install Java 8 (from https://www.java.com/download/), or launch once while online so "
                                "that the launcher downloads it."))
        << error;
    EXPECT_EQ(launch_status_snapshot().state, "error");
    EXPECT_EQ(java_binary(), "<none>"); // no command line was built, no Java started
    EXPECT_FALSE(fs::exists(report()));

    install_standin(mojang, "1.16.5", test::generated_objects(2));
    ASSERT_FALSE(launch_and_report("1.16.5").empty());
    const auto shown = warnings();
    ASSERT_EQ(shown.size(), 1u) << shown.dump();
    const std::string warning = shown[0].get<std::string>();
    EXPECT_TRUE(warning.starts_with("Minecraft 1.16.5 asks for Java 8, and none was found or could be downloaded ("))
        << warning;
    EXPECT_TRUE(warning.ends_with("at " + java_binary() + ", on which it may not run.")) << warning;
    end_game();
}

struct Run {
    int status = -1;
    std::string out, err;
};

Run run_program(const test::Sandbox& sandbox, const std::string& program, const std::string& a, const std::string& b) {
    auto out = sandbox.root() / "program.out";
    auto err = sandbox.root() / "program.err";
    std::string cmd = fmt::format("'{}/src/{}' '{}' '{}' >'{}' 2>'{}' </dev/null", TOLVEX_BINARY_DIR, program, a, b,
                                  out.string(), err.string());
    int raw = std::system(cmd.c_str());
    return Run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::read_file(out), test::read_file(err)};
}

// The real programs: tolvex-invoke signs in and launches, then tolvex-launcher --debug-launch starts
// the same version again with the account it finds.
TEST_F(PipelineTest, TheRealProgramsLaunchTheGame) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    test::write_file(mc() / "standin-control.txt", "wait\n");

    auto login = run_program(sandbox, "tolvex-invoke", "cmd_login_offline", R"({"username":"Steve"})");
    ASSERT_EQ(login.status, 0) << login.err;
    auto launched = run_program(sandbox, "tolvex-invoke", "cmd_launch",
                                R"({"versionId":"1.20.1","enabledProjectIds":[],"enabledFilenames":[]})");
    ASSERT_EQ(launched.status, 0) << launched.err;
    EXPECT_EQ(launched.out, "null\n");
    ASSERT_TRUE(test::wait_for([&] { return test::read_standin_report(report()).has_value(); }));
    auto first = *test::read_standin_report(report());
    EXPECT_EQ(arg_after(first.args, "--username"), "Steve");
    EXPECT_EQ(arg_after(first.args, "--accessToken"), "0");
    release();
    ASSERT_TRUE(test::wait_for([&] { return !platform::is_process_running(static_cast<std::uint32_t>(first.pid)); },
                               std::chrono::seconds(15)));

    fs::remove(mc() / "standin-release");
    fs::remove(report());
    auto debug = run_program(sandbox, "tolvex-launcher", "--debug-launch", "1.20.1");
    ASSERT_EQ(debug.status, 0) << debug.err;
    EXPECT_EQ(debug.out, "");
    ASSERT_TRUE(test::wait_for([&] { return test::read_standin_report(report()).has_value(); }));
    auto second = *test::read_standin_report(report());
    EXPECT_EQ(arg_after(second.args, "--username"), "Steve");
    EXPECT_NE(second.pid, first.pid);
    release();
    ASSERT_TRUE(test::wait_for([&] { return !platform::is_process_running(static_cast<std::uint32_t>(second.pid)); },
                               std::chrono::seconds(15)));
}

// The start confirmation judged by a scripted liveness test: found at the third test, or never.
TEST_F(PipelineTest, TheStartConfirmationStopsAtTheFirstLiveTestOrFailsAfterTen) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    set_start_check_interval_for_tests(std::chrono::milliseconds(1));
    struct Case {
        const char* name;
        std::string control;
        int alive_from; // first test that finds the process; 0: never
        bool ended;     // each test comes once the wrapper has written the exit code
        int tests;
        std::string confirmed_line;
    } cases[] = {
        // The game lives on for a while, so its end does not cut the tests short on a loaded machine.
        {.name = "third", .control = "after:3000:exit:0", .alive_from = 3, .ended = false, .tests = 3,
         .confirmed_line = "Minecraft process confirmed running after 1500 ms"},
        // A game still there (for all the wrapper knows) that the tests never find: all ten run.
        {.name = "never", .control = "wait", .alive_from = 0, .ended = false, .tests = 10, .confirmed_line = ""},
        // A game whose end the wrapper has reported: one test is enough.
        {.name = "ended", .control = "exit:0", .alive_from = 0, .ended = true, .tests = 1, .confirmed_line = ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The game of an earlier case (it exits at once) has been followed to its end.
        ASSERT_TRUE(wait_for_watcher_idle(60000));
        fs::remove(common::launch_debug_log_path());
        test::write_file(common::pid_file_path(), "1");
        test::write_file(mc() / "standin-control.txt", c.control + "\n");
        std::atomic<int> tests{0};
        set_start_liveness_for_tests([&](std::uint32_t pid) {
            if (c.ended) (void)test::wait_for([&] { return fs::exists(exit_code_file(pid)); }, std::chrono::seconds(30));
            return ++tests == c.alive_from;
        });
        std::string error;
        auto reply = call("cmd_launch", launch_payload("1.20.1"), &error);
        set_start_liveness_for_tests({});
        std::string log = test::read_file(common::launch_debug_log_path());
        EXPECT_EQ(tests.load(), c.tests);
        if (c.alive_from) {
            EXPECT_TRUE(reply.is_null()) << error;
            EXPECT_NE(log.find(c.confirmed_line), std::string::npos);
        } else {
            const std::string want = "Java exited immediately. Check: " + common::launch_debug_log_path().string();
            EXPECT_EQ(error, want);
            EXPECT_EQ(log.find("confirmed running"), std::string::npos);
            EXPECT_EQ(launch_status_snapshot().message, "Launch failed: " + want);
            EXPECT_FALSE(fs::exists(common::pid_file_path()));
            std::lock_guard lock(running_instances().mutex);
            EXPECT_TRUE(running_instances().list.empty());
        }
    }
    set_start_check_interval_for_tests(std::chrono::milliseconds(500));
}

std::vector<std::string> exit_files(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with("minecraft-exit-")) out.push_back(e.path().filename().string());
    return out;
}

TEST_F(PipelineTest, AGameThatEndsAtOnceLeavesItsOwnWordsInTheNamedLog) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    struct Case {
        const char* name;
        std::string main_class;
        std::string control;
        std::string said; // what the game wrote, found in the launch log
        std::string code;
        int exit_code;
        std::string excerpt; // found in the crash event's excerpt
    } cases[] = {
        {"missing main class", "net.minecraft.client.main.Missing", "exit:0",
         "Could not find or load main class net.minecraft.client.main.Missing", "Minecraft exited with code 1", 1,
         "Could not find or load main class net.minecraft.client.main.Missing"},
        {"silent exit", "StandinGame", "exit:4", "Minecraft wrote nothing to ", "Minecraft exited with code 4", 4,
         "No crash report or log content available."},
    };
    // A game log of an earlier game is not this game's.
    test::write_file(mc() / "logs" / "latest.log", "[main/INFO]: an earlier game\n");
    fs::last_write_time(mc() / "logs" / "latest.log", fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto version_json = common::versions_dir() / "1.20.1" / "1.20.1.json";
    const std::string original = test::read_file(version_json);
    // The start test never finds the game, as when it has gone before the first look: each test
    // comes once the wrapper has written the game's exit code, however slowly a loaded machine
    // runs the game to its end.
    set_start_check_interval_for_tests(std::chrono::milliseconds(1));
    set_start_liveness_for_tests([](std::uint32_t pid) {
        (void)test::wait_for([&] { return fs::exists(exit_code_file(pid)); }, std::chrono::seconds(60));
        return false;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = json::Ordered::parse(original);
        doc["mainClass"] = c.main_class;
        test::write_file(version_json, json::write_pretty(doc));
        test::write_file(mc() / "standin-control.txt", c.control + "\n");
        fs::remove(common::launch_debug_log_path());
        std::string error;
        call("cmd_launch", launch_payload("1.20.1"), &error);
        EXPECT_EQ(error, "Java exited immediately. Check: " + common::launch_debug_log_path().string());
        const std::string log = test::read_file(common::launch_debug_log_path());
        auto said = log.find(c.said);
        EXPECT_NE(said, std::string::npos) << log;
        EXPECT_LT(said, log.find("Launch failed before/during Java start"));
        EXPECT_NE(log.find(c.code + "\n"), std::string::npos) << log;
        // No watcher follows this game, so its exit-code file is read and removed here.
        EXPECT_EQ(exit_files(sandbox.app_dir()), std::vector<std::string>{});
        // The crash dialog tells the same: the exit code and the game's own last lines.
        auto events = take_crash_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].exit_code, c.exit_code);
        EXPECT_NE(events[0].excerpt.find(c.excerpt), std::string::npos) << events[0].excerpt;
        EXPECT_EQ(events[0].account_username, "Steve");
    }
    set_start_liveness_for_tests({});
    set_start_check_interval_for_tests(std::chrono::milliseconds(500));
}

TEST_F(PipelineTest, LibraryRulesAndFilesDecideTheClasspath) {
    auto lib = [](std::string path, std::optional<std::vector<versions::Rule>> rules, bool artifact = true) {
        versions::Library l;
        l.name = path;
        l.rules = std::move(rules);
        l.downloads = versions::LibraryDownloads{};
        if (artifact) {
            l.downloads->artifact = versions::LibraryArtifact{};
            l.downloads->artifact->path = path;
        }
        return l;
    };
    using versions::Rule;
    auto os = [](const char* name) { return std::optional<versions::OsRule>(versions::OsRule{name}); };
    const std::string here(platform::os_rule_name());
    versions::VersionJson v;
    v.libraries = {
        lib("no-rules.jar", std::nullopt),
        lib("empty-rules.jar", std::vector<Rule>{}),
        lib("allow.jar", std::vector<Rule>{{"allow", std::nullopt}}),
        lib("allow-not-osx.jar", std::vector<Rule>{{"allow", std::nullopt}, {"disallow", os("osx")}}),
        lib("only-disallow-osx.jar", std::vector<Rule>{{"disallow", os("osx")}}),
        lib("allow-not-here.jar", std::vector<Rule>{{"allow", std::nullopt}, {"disallow", os(here.c_str())}}),
        lib("os-without-name.jar", std::vector<Rule>{{"allow", versions::OsRule{}}}),
        lib("no-artifact.jar", std::nullopt, false),
        lib("missing-file.jar", std::nullopt),
        lib("../outside.jar", std::nullopt),
    };
    for (const auto& l : v.libraries)
        if (l.name != "missing-file.jar" && l.name != "../outside.jar") test::write_file(common::libraries_dir() / l.name, "x");
    test::write_file(common::libraries_dir() / "../outside.jar", "x");
    std::vector<std::string> got;
    for (const auto& p : version_classpath(v, here)) got.push_back(p.filename().string());
    EXPECT_EQ(got, (std::vector<std::string>{"no-rules.jar", "allow.jar", "allow-not-osx.jar", "os-without-name.jar"}));
}

TEST_F(PipelineTest, ModJarsAreCountedInAnyCaseAtTheTopLevelOnly) {
    EXPECT_EQ(count_version_mod_jars("1.20.1"), 0u);
    auto dir = library::mods_dir("1.20.1");
    test::write_file(dir / "a.jar", "");
    test::write_file(dir / "b.JAR", "");
    test::write_file(dir / "c.zip", "");
    test::write_file(dir / "d.jar.disabled", "");
    fs::create_directories(dir / "folder.jar" / "inner.jar");
    EXPECT_EQ(count_version_mod_jars("1.20.1"), 3u);
}

TEST_F(PipelineTest, AMicrosoftAccountsTokenReachesTheGameButNotTheLaunchLog) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    test::write_file(mc() / "standin-control.txt", "wait\n");
    LaunchOptions options = microsoft_launch();
    options.module_id = "a|b";
    ASSERT_TRUE(launch_minecraft(options));
    ASSERT_TRUE(test::wait_for([&] { return test::read_standin_report(report()).has_value(); }));
    auto r = *test::read_standin_report(report());
    EXPECT_EQ(arg_after(r.args, "--accessToken"), "eyJ-secret-token");
    std::string log = test::read_file(common::launch_debug_log_path());
    EXPECT_EQ(log.find("eyJ-secret-token"), std::string::npos);
    EXPECT_NE(log.find("  ********\n"), std::string::npos);
    // Once the game runs, the start files hold the token no longer.
    for (const auto& e : fs::recursive_directory_iterator(sandbox.app_dir())) {
        if (!e.is_regular_file() || e.path() == report()) continue;
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(test::read_file(e.path()).find("eyJ-secret-token"), std::string::npos);
    }
    std::lock_guard lock(running_instances().mutex);
    ASSERT_EQ(running_instances().list.size(), 1u);
    EXPECT_EQ(running_instances().list[0].account_type, "microsoft");
    EXPECT_EQ(running_instances().list[0].module_id, "a|b");
}

TEST_F(PipelineTest, TheAccessTokenIsMaskedInTheLogOnlyWhenThereIsOne) {
    struct Case {
        std::string arg, token, want;
    } cases[] = {
        {.arg = "--accessToken=abc.def", .token = "abc.def", .want = "--accessToken=********"},
        {.arg = "xyzTOKxyzTOK", .token = "TOK", .want = "xyz********xyz********"},
        {.arg = "-Xmx2048M", .token = "", .want = "-Xmx2048M"},
        {.arg = "0", .token = "", .want = "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(mask_token(c.arg, c.token), c.want);
    }
}

TEST_F(PipelineTest, HeapDefaultsAndLayerKey) {
    EXPECT_EQ(heap_sizes(std::nullopt, std::nullopt).max_mb, 2048u);
    EXPECT_EQ(heap_sizes(std::nullopt, std::nullopt).min_mb, 512u);
    EXPECT_EQ(heap_sizes(1024, 2048).min_mb, 1024u);
    EXPECT_EQ(heap_sizes(256, std::nullopt).min_mb, 256u);
    EXPECT_EQ(layer_key(std::nullopt), "global");
    EXPECT_EQ(layer_key(std::vector<ModuleLayerRef>{}), "global");
    EXPECT_EQ(layer_key(std::vector<ModuleLayerRef>{{"b", "1"}, {"a", "2"}, {"b", "3"}}), "a|b");
    EXPECT_EQ(layer_key(std::vector<ModuleLayerRef>{{"", "1"}}), "");
}

TEST_F(PipelineTest, RefusalsBeforeTheGameStarts) {
    // Without an account nothing is touched.
    std::string error;
    call("cmd_launch", launch_payload("1.20.1"), &error);
    EXPECT_EQ(error, "Not logged in");
    EXPECT_EQ(launch_status_snapshot().state, "idle");
    EXPECT_FALSE(fs::exists(common::launch_debug_log_path()));

    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    struct Case {
        std::string version;
    } cases[] = {{"1.20.1"}, {"../1.20.1"}, {"a/b"}, {".."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        error.clear();
        call("cmd_launch", launch_payload(c.version), &error);
        std::string want = fmt::format("Version {} not installed — install it first.", c.version);
        EXPECT_EQ(error, want);
        auto s = launch_status_snapshot();
        EXPECT_EQ(s.state, "error");
        EXPECT_EQ(s.message, "Launch failed: " + want);
        EXPECT_NE(test::read_file(common::launch_debug_log_path()).find("Launch failed before/during Java start: " + want),
                  std::string::npos);
    }
    EXPECT_FALSE(fs::exists(sandbox.app_dir() / "minecraft" / "versions"));
}

// ---- quick join and the start files ---------------------------------------------------------

// Quick join follows the quick-play options the version file declares, not the id: the snapshots
// and pre-releases of 1.20 and later take them (their files declare them as the releases' do), a
// snapshot before them does not, and a file of the one-string era is judged by its id. The
// snapshot files are the installed 1.20.1 file under the snapshot's id, with the quick-play
// declarations left out where that snapshot had none.
TEST_F(PipelineTest, QuickJoinFollowsTheQuickPlayOptionsTheVersionFileDeclares) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    const auto installed = json::Ordered::parse(test::read_file(common::versions_dir() / "1.20.1" / "1.20.1.json"));
    auto declares_quick_play = [](const json::Ordered& a) {
        return a.is_object() && a.dump().find("--quickPlay") != std::string::npos;
    };
    // A snapshot id with the installed file's content: `quick_play` keeps or drops the quick-play
    // declarations; `one_string` turns the game arguments into the older one-string form.
    auto make_version = [&](const std::string& id, bool quick_play, bool one_string = false) {
        json::Ordered doc = installed;
        doc["id"] = id;
        auto& game = doc["arguments"]["game"];
        json::Ordered kept = json::Ordered::array();
        for (const auto& a : game)
            if (quick_play || !declares_quick_play(a)) kept.push_back(a);
        game = kept;
        if (one_string) {
            std::string text;
            for (const auto& a : game)
                if (a.is_string()) text += (text.empty() ? "" : " ") + a.get<std::string>();
            doc["minecraftArguments"] = text;
            doc.erase("arguments");
        }
        const fs::path folder = common::versions_dir() / id;
        test::write_file(folder / (id + ".json"), json::write_pretty(doc));
        fs::copy_file(common::versions_dir() / "1.20.1" / "1.20.1.jar", folder / (id + ".jar"),
                      fs::copy_options::overwrite_existing);
    };
    const std::string quick_log = (sandbox.app_dir() / "quickPlayLogs" / "log.json").string();
    struct Case {
        std::string id;
        bool quick_play;
        bool one_string;
        std::string kind, target;
        std::vector<std::string> want; // the quick-join arguments at the end of the game's
        std::string line;              // the launch log's quick-join line
    };
    const Case cases[] = {
        {"23w14a", true, false, "world", "My World", {"--quickPlayPath", quick_log, "--quickPlaySingleplayer", "My World"},
         "Quick Join: world 'My World'"},
        {"1.21-pre1", true, false, "server", "127.0.0.1:25570",
         {"--quickPlayPath", quick_log, "--quickPlayMultiplayer", "127.0.0.1:25570"},
         "Quick Join: quickPlayMultiplayer 127.0.0.1:25570"},
        {"24w14potato", true, false, "server", "127.0.0.1", {"--quickPlayPath", quick_log, "--quickPlayMultiplayer", "127.0.0.1:25565"},
         "Quick Join: quickPlayMultiplayer 127.0.0.1:25565"},
        {"23w13a", false, false, "server", "127.0.0.1:25570", {"--server", "127.0.0.1", "--port", "25570"},
         "Quick Join: server 127.0.0.1:25570"},
        {"23w13a", false, false, "world", "My World", {},
         "Quick Join: world skipped — version < 1.20 does not support --quickPlaySingleplayer"},
        // No `arguments` to tell: the id decides (a release id of 1.20 and later takes the options).
        {"1.20.4", false, true, "server", "127.0.0.1:25570",
         {"--quickPlayPath", quick_log, "--quickPlayMultiplayer", "127.0.0.1:25570"},
         "Quick Join: quickPlayMultiplayer 127.0.0.1:25570"},
        {"23w12a", false, true, "server", "127.0.0.1:25570", {"--server", "127.0.0.1", "--port", "25570"},
         "Quick Join: server 127.0.0.1:25570"},
    };
    const std::vector<std::string> own_tail = {"--standin-report", (mc() / "standin-report.txt").string()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.kind);
        make_version(c.id, c.quick_play, c.one_string);
        fs::remove(report());
        fs::remove(mc() / "standin-release");
        fs::remove(common::launch_debug_log_path());
        test::write_file(mc() / "standin-control.txt", "wait\n");
        auto payload = launch_payload(c.id);
        payload["quickJoin"] = json::Value{{"kind", c.kind}, {"ipOrFolder", c.target}};
        std::string error;
        ASSERT_TRUE(call("cmd_launch", payload, &error).is_null()) << error;
        ASSERT_TRUE(test::wait_for([&] { return test::read_standin_report(report()).has_value(); }));
        auto args = test::read_standin_report(report())->args;
        // The stand-in's own option comes from the installed file's arguments, before the target.
        auto own = std::search(args.begin(), args.end(), own_tail.begin(), own_tail.end());
        ASSERT_NE(own, args.end());
        EXPECT_EQ(std::vector<std::string>(own + 2, args.end()), c.want);
        EXPECT_NE(test::read_file(common::launch_debug_log_path()).find(c.line + "\n"), std::string::npos);
        end_game();
    }
}

// The start files of a wrapper that is gone (a launcher killed as it started it: the argument
// file with the access token in clear, the script, the pid file of a game that has ended) are
// swept at start-up and at every launch; those of a wrapper whose game still runs, of a start still
// on its way (files too young to judge) and of this launch stay.
TEST_F(PipelineTest, StartFilesOfAGoneWrapperAreSweptAndTheOthersStay) {
    TOLVEX_REQUIRE_STANDIN();
    const fs::path data = sandbox.app_dir();
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // A start's files under `id`; `pid` (when given) in its pid file; dated an hour ago unless young.
    auto plant = [&](const std::string& id, std::optional<std::uint32_t> pid, bool young = false) {
        std::vector<fs::path> files = {data / fmt::format("minecraft-launch-{}.args", id),
                                       data / fmt::format("launch-minecraft-{}.sh", id)};
        test::write_file(files[0], "\"--accessToken\"\r\n\"secret-token\"");
        test::write_file(files[1], "#!/bin/sh\n");
        if (pid) {
            files.push_back(data / fmt::format("minecraft-launch-{}.pid", id));
            test::write_file(files.back(), fmt::format("{}\n", *pid));
        }
        if (!young)
            for (const auto& f : files) fs::last_write_time(f, old);
        return files;
    };
    auto all_exist = [](const std::vector<fs::path>& files) {
        return std::all_of(files.begin(), files.end(), [](const fs::path& f) { return fs::exists(f); });
    };
    auto none_exists = [](const std::vector<fs::path>& files) {
        return std::none_of(files.begin(), files.end(), [](const fs::path& f) { return fs::exists(f); });
    };
    // A process that has ended, for the pid file of a game that is gone.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const auto self = static_cast<std::uint32_t>(::getpid());

    const auto never_started = plant("11111111-1111-4111-8111-111111111111", std::nullopt);
    const auto game_ended = plant("22222222-2222-4222-8222-222222222222", static_cast<std::uint32_t>(ended));
    const auto game_runs = plant("33333333-3333-4333-8333-333333333333", self);
    const auto on_its_way = plant("44444444-4444-4444-8444-444444444444", std::nullopt, true);
    // Not a launch id: no start file.
    const fs::path other = data / "minecraft-launch-notes.args";
    test::write_file(other, "mine");
    fs::last_write_time(other, old);

    // Start-up's sweep.
    EXPECT_EQ(sweep_start_leftovers(), 5u);
    EXPECT_TRUE(none_exists(never_started));
    EXPECT_TRUE(none_exists(game_ended));
    EXPECT_TRUE(all_exist(game_runs));
    EXPECT_TRUE(all_exist(on_its_way));
    EXPECT_TRUE(fs::exists(other));

    // A launch sweeps as well, before it writes its own files, and keeps them.
    const auto left_since = plant("55555555-5555-4555-8555-555555555555", std::nullopt);
    test::MojangFake mojang(sandbox);
    install_standin_version(mojang);
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    ASSERT_TRUE(call("cmd_login_offline", json::Value{{"username", "Steve"}}).is_object());
    test::write_file(mc() / "standin-control.txt", "wait\n");
    std::string error;
    ASSERT_TRUE(call("cmd_launch", launch_payload("1.20.1"), &error).is_null()) << error;
    EXPECT_TRUE(none_exists(left_since));
    EXPECT_TRUE(all_exist(game_runs));
    EXPECT_TRUE(all_exist(on_its_way));
    // This launch's script stays while its game runs (the wrapper removes it at the end), also
    // through the next sweep.
    std::vector<fs::path> scripts;
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().filename().string().starts_with("launch-minecraft-") &&
            e.path().filename().string() != "launch-minecraft-33333333-3333-4333-8333-333333333333.sh" &&
            e.path().filename().string() != "launch-minecraft-44444444-4444-4444-8444-444444444444.sh")
            scripts.push_back(e.path());
    ASSERT_EQ(scripts.size(), 1u);
    fs::last_write_time(scripts[0], old);
    EXPECT_EQ(sweep_start_leftovers(), 0u);
    EXPECT_TRUE(fs::exists(scripts[0]));
    end_game();
}

// Warnings about a version file's odd argument pairs go to the standard error stream with the
// access token masked, as the launch log's dump has it.
TEST_F(PipelineTest, ArgumentWarningsOnTheErrorStreamMaskTheAccessToken) {
    TOLVEX_REQUIRE_STANDIN();
    test::MojangFake mojang(sandbox);
    install_standin(mojang, "1.20.1", test::generated_objects(3), [](json::Ordered& doc) {
        doc["javaVersion"] = json::Ordered{{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
        // An option the launcher cannot fill, followed by the token as its value.
        doc["arguments"]["game"].push_back("--${no_such_option}");
        doc["arguments"]["game"].push_back("${auth_access_token}");
    });
    ASSERT_TRUE(library::write_selected_loader("vanilla"));
    test::write_file(mc() / "standin-control.txt", "wait\n");
    LaunchOptions options = microsoft_launch();
    testing::internal::CaptureStderr();
    const auto launched = launch_minecraft(options);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(err.find("eyJ-secret-token"), std::string::npos) << err;
    EXPECT_NE(err.find("[WARN] Skipping game arg without its option: ********\n"), std::string::npos) << err;
    ASSERT_TRUE(test::wait_for([&] { return test::read_standin_report(report()).has_value(); }));
    EXPECT_EQ(arg_after(test::read_standin_report(report())->args, "--accessToken"), "eyJ-secret-token");
}

} // namespace
} // namespace tolvex::launch
