/*
 * Checks how a Minecraft command line is put together: placeholder text is expanded, JSON argument
 * rules decide what is kept, and a full argument list is built from a version document, an account
 * and optional loader or quick-join data. The first tests feed single strings, rules and version
 * ids to the helpers. The later ones share a sandboxed fixture that fills the inputs from sample
 * version files, builds the line and captures what the builder reports. Inputs are changed between
 * filling and building, and each build replaces the captured lines of the one before.
 */
#include "core/common/data_dir.hpp"
#include "core/launch/command_line.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::launch {
namespace {
namespace fs = std::filesystem;

// The expected strings below are written against these exact values. assets_root and game_assets
// hold the same path on purpose of the "/a=/a" case, so that row can't tell the two fields apart.
PlaceholderContext sample_context() {
    PlaceholderContext c;
    c.username = "Steve";
    c.uuid = "uuid-1";
    c.access_token = "tok";
    c.user_type = "msa";
    c.version_name = "1.20.1";
    c.assets_index_name = "5";
    c.game_directory = "/g";
    c.assets_root = "/a";
    c.natives_directory = "/n";
    c.classpath_separator = ":";
    c.library_directory = "/l";
    c.classpath = "/l/x.jar:/c.jar";
    c.max_memory = "4096";
    c.min_memory = "512";
    c.game_assets = "/a";
    c.version_type = "release";
    c.auth_session = "token:tok:uuid-1";
    return c;
}

// Text that is no known, closed placeholder must come through untouched, while a known one with
// nothing to say becomes an empty string. The builder tests rely on this difference: leftover
// "${...}" text gets an argument dropped, an empty value does not.
TEST(Placeholders, OneLeftToRightPass) {
    auto ctx = sample_context();
    struct Case {
        std::string in, out;
    };
    // Worked row: in "$${auth_uuid}}" the first "$" has no "{" after it and is copied,
    // "${auth_uuid}" becomes "uuid-1", and the last "}" is plain text, giving "$uuid-1}". An
    // unclosed "${classpath" is likewise copied as it stands.
    const std::vector<Case> cases = {
        {"${auth_player_name}/${auth_uuid}/${auth_access_token}/${user_type}", "Steve/uuid-1/tok/msa"},
        {"${game_assets}=${assets_root}", "/a=/a"},
        {"${version_type} ${launcher_name} ${launcher_version}", "release TolvexLauncher 0.1.0"},
        {"[${auth_client_id}${auth_xuid}${clientid}${xuid}]", "[]"},
        {"${resolution_width}x${resolution_height} ${max_memory}/${min_memory}", "854x480 4096/512"},
        {"${classpath_separator}${library_directory}", ":/l"},
        {"${unknown} and ${classpath", "${unknown} and ${classpath"},
        {"$${auth_uuid}}", "$uuid-1}"},
        {"${auth_session} ${user_properties}", "token:tok:uuid-1 {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(expand_launch_placeholders(c.in, ctx), c.out);
    }
    // A value that holds a placeholder is not expanded again.
    ctx.username = "${classpath}";
    EXPECT_EQ(expand_launch_placeholders("--username=${auth_player_name}", ctx), "--username=${classpath}");
    ctx.username = "${auth_uuid}";
    // Here the inserted value names a placeholder that is itself known, so a second pass would
    // show up as "uuid-1".
    EXPECT_EQ(expand_launch_placeholders("${auth_player_name}", ctx), "${auth_uuid}");
    // A version type not known stays a placeholder (its argument is dropped later).
    ctx.version_type.clear();
    EXPECT_EQ(expand_launch_placeholders("${version_type}", ctx), "${version_type}");
}

// The rows hold on 64-bit x86 Linux only: "linux" and "x86_64" must match, "osx" and "x86" must
// not.
TEST(ArgumentRulesForThisSystem, TableOfRules) {
    auto ctx = sample_context();
    struct Case {
        std::string name;
        std::string value;
        std::vector<std::string> out;
        // Expected value of the seen flag; false unless a row sets it, so every other row also
        // checks that the flag is not raised without a classpath.
        bool classpath = false;
    };
    // With a rule list present the start is "not allowed" and the last matching rule decides.
    // Allow followed by disallow on linux therefore drops "a", the reverse order keeps it, and an
    // empty list keeps nothing. A malformed part is ignored rather than failing: "rules":7 counts
    // as no rules, an action of 5 as allow, a version of 5 as no condition. A features condition
    // blocks its rule even when it asks for false.
    const std::vector<Case> cases = {
        {"plain string", R"("-Dx=${natives_directory}")", {"-Dx=/n"}},
        {"classpath string sets the flag", R"("${classpath}")", {"/l/x.jar:/c.jar"}, true},
        {"no rules", R"({"value":["a","b"]})", {"a", "b"}},
        {"rules not a list", R"({"rules":7,"value":"a"})", {"a"}},
        {"empty rules", R"({"rules":[],"value":"a"})", {}},
        {"other system", R"({"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"a"})", {}},
        {"this system", R"({"rules":[{"action":"allow","os":{"name":"linux"}}],"value":"a"})", {"a"}},
        {"32-bit only", R"({"rules":[{"action":"allow","os":{"arch":"x86"}}],"value":"-Xss1M"})", {}},
        {"this architecture", R"({"rules":[{"action":"allow","os":{"arch":"x86_64"}}],"value":"a"})", {"a"}},
        {"version not a string", R"({"rules":[{"action":"allow","os":{"version":5}}],"value":"a"})", {"a"}},
        {"version of no system", R"({"rules":[{"action":"allow","os":{"version":"^0\\.0\\.0$"}}],"value":"a"})", {}},
        {"features never apply", R"({"rules":[{"action":"allow","features":{"is_demo_user":false}}],"value":"a"})", {}},
        {"allow then disallow here", R"({"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}],"value":"a"})", {}},
        {"disallow here then allow", R"({"rules":[{"action":"disallow","os":{"name":"linux"}},{"action":"allow"}],"value":"a"})", {"a"}},
        {"action not a string means allow", R"({"rules":[{"action":5}],"value":"a"})", {"a"}},
        {"mixed list value", R"({"value":["a",1,null,"b"]})", {"a", "b"}},
        {"no value", R"({"rules":[{"action":"allow"}]})", {}},
        {"empty object", R"({})", {}},
        {"number", "3", {}},
        {"bare list", R"(["a"])", {}},
        {"null", "null", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> out;
        // Both results are passed in and start fresh for each row, because the function reports
        // through them instead of returning a value.
        bool seen = false;
        apply_argument_rules(*json::parse(c.value), ctx, out, &seen);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(seen, c.classpath);
    }
}

// The id must be dotted numbers of at least 1.20, compared by number and not as text.
TEST(QuickPlay, VersionsThatTakeIt) {
    struct Case {
        const char* id;
        bool yes;
    };
    // "+1.+20" passes because a leading plus is accepted in each part. "1.20-pre1" and "23w13a"
    // fail since a part is not a number, "1" since there is no second part, "1..20" since one is
    // empty, and "1.99999999999" since the number is too large for 32 bits.
    for (auto c : {Case{"1.20", true}, Case{"1.20.1", true}, Case{"1.21.4", true}, Case{"2.0", true}, Case{"26.1.2", true},
                   Case{"+1.+20", true}, Case{"1.19.4", false}, Case{"1.20-pre1", false}, Case{"23w13a", false},
                   Case{"1", false}, Case{"1..20", false}, Case{"", false}, Case{"1.99999999999", false}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(supports_quick_play(c.id), c.yes);
    }
}

class BuilderTest : public test::SandboxTest {
protected:
    // Loads a sample version file and adds a fixed offline account, heap sizes and Java version.
    // No access token is set, which is why the offline lines expect "0" in its place.
    CommandLineInputs inputs_for(const std::string& version) {
        auto text = test::read_file(test::sample_data_dir() / "mojang" / "versions" / (version + ".json"));
        auto doc = json::parse(text);
        EXPECT_TRUE(doc) << doc.error();
        CommandLineInputs in;
        fill_from_version_document(in, *doc);
        // Kept apart from the document's content, so a test can launch one file under another id,
        // as the quick-join cases do.
        in.launched_version_id = version;
        in.username = "Steve";
        in.uuid = "0123";
        in.account_type = "offline";
        in.classpath = "/lib/a.jar:/versions/client.jar";
        in.max_memory_mb = 3072;
        in.min_memory_mb = 1024;
        in.java_major = 21;
        return in;
    }
    // Clearing first means the two lists describe the latest build only; a test that builds twice
    // must check them before building again or expect just the second run's lines.
    CommandLine build(const CommandLineInputs& in) {
        warnings.clear();
        log_lines.clear();
        return build_launch_arguments(in, {[&](const std::string& l) { warnings.push_back(l); },
                                           [&](const std::string& l) { log_lines.push_back(l); }});
    }
    // The first callback receives "[INFO]" lines as well as "[WARN]" ones, so an uneventful build
    // still leaves the Java version line in warnings. log_lines gets the quick-join messages.
    std::vector<std::string> warnings, log_lines;
};

TEST_F(BuilderTest, OlderOneStringFormWithoutALoader) {
    auto in = inputs_for("1.12.2");
    auto cl = build(in);
    const std::string natives = common::natives_dir("1.12.2").string();
    // The whole list is compared because order matters to Java: its own options come before the
    // main class, and whatever follows that class goes to the game. This old form has no JVM
    // arguments in its expected source, so the library path, classpath and heap options come from
    // the builder.
    const std::vector<std::string> want = {
        "-Djava.library.path=" + natives, "-cp", in.classpath, "-Xmx3072M", "-Xms1024M",
        "net.minecraft.client.main.Main",
        "--username", "Steve", "--version", "1.12.2", "--gameDir", common::minecraft_dir().string(),
        "--assetsDir", common::assets_dir().string(), "--assetIndex", "1.12", "--uuid", "0123",
        "--accessToken", "0", "--userType", "legacy", "--versionType", "release"};
    EXPECT_EQ(cl.args, want);
    EXPECT_EQ(cl.java_major, 21u);
    EXPECT_EQ(warnings, std::vector<std::string>{"[INFO] Detected Java major version: 21"});
}

TEST_F(BuilderTest, NewerArgumentsWithRulesAndFeatures) {
    for (const char* version : {"1.20.1", "1.21.11"}) {
        SCOPED_TRACE(version);
        auto in = inputs_for(version);
        in.account_type = "microsoft";
        in.access_token = "secret-token";
        auto cl = build(in);
        const std::string natives = common::natives_dir(version).string();
        // No -Xss1M: its rule names the 32-bit "x86", which this system is not.
        std::vector<std::string> want = {
            "-Djava.library.path=" + natives, "-Djna.tmpdir=" + natives,
            "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives, "-Dio.netty.native.workdir=" + natives,
            "-Dminecraft.launcher.brand=TolvexLauncher", "-Dminecraft.launcher.version=0.1.0", "-cp", in.classpath,
            "-Xmx3072M", "-Xms1024M", "net.minecraft.client.main.Main",
            "--username", "Steve", "--version", version, "--gameDir", common::minecraft_dir().string(),
            "--assetsDir", common::assets_dir().string(), "--assetIndex", in.asset_index_id, "--uuid", "0123",
            "--accessToken", "secret-token", "--clientId", "", "--xuid", ""};
        // Of the two versions, only 1.20.1 is expected to pass --userType, and it sits before
        // --versionType, so the list is finished in steps. A "microsoft" account shows up as
        // "msa".
        if (std::string(version) == "1.20.1") want.insert(want.end(), {"--userType", "msa"});
        want.insert(want.end(), {"--versionType", "release"});
        // The feature-guarded demo, resolution and quick-play arguments never appear.
        EXPECT_EQ(cl.args, want);
    }
}

TEST_F(BuilderTest, TypedVersionRecordGivesTheSameLine) {
    for (const char* version : {"1.12.2", "1.20.1", "1.21.11"}) {
        SCOPED_TRACE(version);
        auto from_document = inputs_for(version);
        auto typed = versions::deserialize_version_json(
            test::read_file(test::sample_data_dir() / "mojang" / "versions" / (std::string(version) + ".json")));
        ASSERT_TRUE(typed) << typed.error();
        // Starting from a copy keeps account, classpath and memory equal, so a difference in the
        // result can come only from the fields the typed record writes.
        CommandLineInputs in = from_document;
        fill_from_version(in, *typed);
        EXPECT_EQ(build(in).args, build(from_document).args);
    }
}

// One build covers loader main class, heap choice, the Java 23 flag filter and the dropping of an
// unknown game argument; the later builds change nothing but the Java version.
TEST_F(BuilderTest, LoaderArgumentsHeapAndJavaFilter) {
    auto in = inputs_for("1.20.1");
    in.loader_ran = true;
    in.loader_main_class = "net.fabricmc.loader.impl.launch.knot.KnotClient";
    in.loader_jvm_args = {json::Value("-Xmx6G"), json::Value("--sun-misc-unsafe-memory-access=allow"),
                          json::Value("-DFabricMcEmu= net.minecraft.client.main.Main ")};
    // The unknown one first: after an option it would take that option with it.
    in.loader_game_args = {json::Value("${unknown_key}"), json::Value("--fabric")};
    auto cl = build(in);
    // The loader's -Xmx wins; -Xms is still added.
    EXPECT_EQ(std::count(cl.args.begin(), cl.args.end(), "-Xmx6G"), 1);
    // Guards against a second heap limit: the configured 3072 MB must not appear beside the
    // loader's 6 GB.
    EXPECT_EQ(std::count_if(cl.args.begin(), cl.args.end(), [](auto& a) { return a.starts_with("-Xmx"); }), 1);
    EXPECT_EQ(std::count(cl.args.begin(), cl.args.end(), "-Xms1024M"), 1);
    EXPECT_EQ(std::count(cl.args.begin(), cl.args.end(), "--sun-misc-unsafe-memory-access=allow"), 0);
    EXPECT_NE(std::find(cl.args.begin(), cl.args.end(), "net.fabricmc.loader.impl.launch.knot.KnotClient"), cl.args.end());
    EXPECT_EQ(cl.args.back(), "--fabric");
    // The order is part of the check: game arguments are filtered before the Java version is
    // reported, and the JVM flag is filtered after that.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "[WARN] Skipping unexpanded game arg: ${unknown_key}",
                            "[INFO] Detected Java major version: 21",
                            "[INFO] Skipping Java 23+ flag on Java 21: --sun-misc-unsafe-memory-access=allow"}));

    in.java_major = 23;
    auto kept = build(in);
    // 23 is the first version that keeps the flag, so this is the exact edge of the filter.
    EXPECT_EQ(std::count(kept.args.begin(), kept.args.end(), "--sun-misc-unsafe-memory-access=allow"), 1);

    // A failed probe counts as Java 17.
    in.java_major.reset();
    EXPECT_EQ(build(in).java_major, 17u);
}

// 1.6 and older take the session text, 1.7.10 to 1.8.9 the user properties; a value still unknown
// is dropped together with its option, so no option takes the next one as its value.
TEST_F(BuilderTest, OldGamesGetTheirSessionAndNoOptionLosesItsValue) {
    // Returns what follows the vanilla main class. The line must contain that class, since
    // stepping past a failed search would leave the list; loader builds with their own main class
    // can't use it.
    auto game_part = [](const CommandLine& cl) {
        auto main = std::find(cl.args.begin(), cl.args.end(), "net.minecraft.client.main.Main");
        return std::vector<std::string>(main + 1, cl.args.end());
    };
    auto in = inputs_for("1.6.4");
    in.minecraft_arguments = "--username ${auth_player_name} --session ${auth_session} --version ${version_name}";
    // "token:0:0123" is the session text made from the missing token, written as "0", and the uuid
    // "0123".
    EXPECT_EQ(game_part(build(in)),
              (std::vector<std::string>{"--username", "Steve", "--session", "token:0:0123", "--version", "1.6.4"}));
    in = inputs_for("1.7.10");
    auto args = game_part(build(in));
    auto props = std::find(args.begin(), args.end(), "--userProperties");
    ASSERT_NE(props, args.end());
    EXPECT_EQ(*(props + 1), "{}");
    // The next option follows directly, so "{}" was passed as one complete value.
    EXPECT_EQ(*(props + 2), "--userType");

    struct Case {
        const char* label;
        std::string arguments;
        std::vector<std::string> game;
        std::vector<std::string> warnings;
    };
    // Dropping works in pairs. In "--a ${x} ${y} --b v", ${x} is unknown and takes --a with it;
    // ${y} then has no option left to remove and gives one warning only. An unknown option takes
    // its value "x" along, while "--a=${no_such_value}" is a single argument and leaves its
    // neighbours alone.
    const std::vector<Case> cases = {
        {"unknown value", "--session ${no_such_value} --version ${version_name}", {"--version", "1.12.2"},
         {"[WARN] Skipping unexpanded game arg: ${no_such_value}", "[WARN] Skipping game option without its value: --session"}},
        {"unknown option", "--${no_such_option} x --version ${version_name}", {"--version", "1.12.2"},
         {"[WARN] Skipping unexpanded game arg: --${no_such_option}", "[WARN] Skipping game arg without its option: x"}},
        {"unknown version type", "--versionType ${version_type} --version ${version_name}", {"--version", "1.12.2"},
         {"[WARN] Skipping unexpanded game arg: ${version_type}", "[WARN] Skipping game option without its value: --versionType"}},
        {"an option carrying its value", "--a=${no_such_value} --b v", {"--b", "v"},
         {"[WARN] Skipping unexpanded game arg: --a=${no_such_value}"}},
        {"two unknown values in a row", "--a ${x} ${y} --b v", {"--b", "v"},
         {"[WARN] Skipping unexpanded game arg: ${x}", "[WARN] Skipping game option without its value: --a",
          "[WARN] Skipping unexpanded game arg: ${y}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        in = inputs_for("1.12.2");
        in.minecraft_arguments = c.arguments;
        // The sample file supplies "release", so the type has to be removed for the placeholder to
        // stay unknown.
        if (std::string(c.label) == "unknown version type") in.version_type.reset();
        auto cl = build(in);
        EXPECT_EQ(game_part(cl), c.game);
        auto want = c.warnings;
        want.push_back("[INFO] Detected Java major version: 21");
        EXPECT_EQ(warnings, want);
    }
}

TEST_F(BuilderTest, AUserNameHoldingPlaceholdersStaysText) {
    auto in = inputs_for("1.12.2");
    in.username = "${classpath}";
    auto cl = build(in);
    auto it = std::find(cl.args.begin(), cl.args.end(), "--username");
    ASSERT_NE(it, cl.args.end());
    EXPECT_EQ(*(it + 1), "${classpath}");
    // A second match would mean the user name had been expanded into the classpath.
    EXPECT_EQ(std::count(cl.args.begin(), cl.args.end(), in.classpath), 1); // only after -cp
}

TEST_F(BuilderTest, QuickJoinTargets) {
    const auto play_log = (sandbox.app_dir() / "quickPlayLogs" / "log.json").string();
    struct Case {
        std::string version, kind, target;
        std::vector<std::string> tail;
        std::string log;
        std::string as = {}; // the id launched, when not the file's
    };
    // An empty tail with a log text means the join was skipped with a reason; both empty, as for
    // kind "World", means the kind was not recognised, since it is matched by exact case. In
    // "a:b:25570" the split at the last colon gives host "a:b" and port 25570. The last row shows
    // that an id of 1.20.2 is not enough when the file declares no quick-play options.
    const std::vector<Case> cases = {
        {"1.20.1", "world", "My World", {"--quickPlayPath", play_log, "--quickPlaySingleplayer", "My World"},
         "Quick Join: world 'My World'"},
        {"1.16.5", "world", "Old", {}, "Quick Join: world skipped — version < 1.20 does not support --quickPlaySingleplayer"},
        {"1.21.1", "server", "play.example.org", {"--quickPlayPath", play_log, "--quickPlayMultiplayer", "play.example.org:25565"},
         "Quick Join: quickPlayMultiplayer play.example.org:25565"},
        {"1.12.2", "server", "mc.example.org:25570", {"--server", "mc.example.org", "--port", "25570"},
         "Quick Join: server mc.example.org:25570"},
        {"1.12.2", "server", "mc.example.org", {"--server", "mc.example.org", "--port", "25565"},
         "Quick Join: server mc.example.org:25565"},
        // The shared address split: only the last ':' counts and a bad port text means 25565.
        {"1.21.1", "server", "host:", {"--quickPlayPath", play_log, "--quickPlayMultiplayer", "host:25565"},
         "Quick Join: quickPlayMultiplayer host:25565"},
        {"1.21.1", "server", "host:abc", {"--quickPlayPath", play_log, "--quickPlayMultiplayer", "host:25565"},
         "Quick Join: quickPlayMultiplayer host:25565"},
        {"1.12.2", "server", "a:b:25570", {"--server", "a:b", "--port", "25570"}, "Quick Join: server a:b:25570"},
        {"1.12.2", "server", "[::1]:25566", {"--server", "[::1]", "--port", "25566"}, "Quick Join: server [::1]:25566"},
        {"1.20.1", "World", "x", {}, ""},
        // A snapshot or pre-release id says nothing: its file declares the options (the real
        // 1.20.1 and 1.21.1 files under such ids), or not (1.16.5's under 23w13a's).
        {"1.20.1", "world", "My World", {"--quickPlayPath", play_log, "--quickPlaySingleplayer", "My World"},
         "Quick Join: world 'My World'", "23w14a"},
        {"1.21.1", "server", "host", {"--quickPlayPath", play_log, "--quickPlayMultiplayer", "host:25565"},
         "Quick Join: quickPlayMultiplayer host:25565", "1.21-pre1"},
        {"1.16.5", "server", "host", {"--server", "host", "--port", "25565"}, "Quick Join: server host:25565", "23w13a"},
        {"1.16.5", "world", "Old", {}, "Quick Join: world skipped — version < 1.20 does not support --quickPlaySingleplayer",
         "1.20.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + " " + c.kind + " " + c.target);
        auto in = inputs_for(c.version);
        if (!c.as.empty()) in.launched_version_id = c.as;
        // Baseline without a target, built from the same inputs, so the comparison below isolates
        // what quick join adds and proves it goes at the very end.
        auto plain = build(in).args;
        in.quick_join_kind = c.kind;
        in.quick_join_target = c.target;
        auto cl = build(in);
        // Must stop the test on a mismatch: the next line offsets into the new list by the old
        // list's size, which is valid only if the new one is at least as long.
        ASSERT_EQ(cl.args.size(), plain.size() + c.tail.size());
        EXPECT_EQ(std::vector<std::string>(cl.args.begin() + static_cast<long>(plain.size()), cl.args.end()), c.tail);
        EXPECT_EQ(log_lines, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }
    // Building a line with a quick-play path also creates the folder for its log, a side effect on
    // disk inside the sandbox.
    EXPECT_TRUE(fs::is_directory(sandbox.app_dir() / "quickPlayLogs"));
}

} // namespace
} // namespace tolvex::launch
