#include "shell/command_bridge.hpp"
#include "shell/permissions.hpp"

#include "shell/plugins.hpp"
#include "support/sandbox.hpp"
#include <fmt/format.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace tolvex;

TEST(Permissions, ExactlyTheInterfacesPluginCommands) {
    struct Case {
        const char* name;
        const char* window;
        shell::Origin origin;
        bool allowed;
    };
    // Permission is per command, not per plugin: toggle_maximize is allowed and maximize is
    // refused, although both belong to the window plugin. The last rows repeat allowed names with
    // a foreign origin or another window, which shows that all three inputs count.
    const Case cases[] = {
        {"plugin:window|toggle_maximize", "main", shell::Origin::App, true},
        {"plugin:window|maximize", "main", shell::Origin::App, false},
        {"plugin:window|start_dragging", "main", shell::Origin::App, true},
        {"plugin:window|set_size", "main", shell::Origin::App, false},
        {"plugin:shell|execute", "main", shell::Origin::App, false},
        {"plugin:image|from_path", "main", shell::Origin::App, false},
        {"plugin:webview|internal_toggle_devtools", "main", shell::Origin::App, false},
        {"plugin:tray|new", "main", shell::Origin::App, false},
        {"plugin:app|version", "main", shell::Origin::App, true},
        {"plugin:opener|open_url", "main", shell::Origin::App, true},
        {"plugin:updater|download_and_install", "main", shell::Origin::App, true},
        {"cmd_get_versions", "main", shell::Origin::App, true},
        // Nothing answers a page of another origin or another window, not even the own commands.
        {"cmd_write_text_file", "main", shell::Origin::Foreign, false},
        {"cmd_reset_launcher", "main", shell::Origin::Foreign, false},
        {"plugin:window|toggle_maximize", "main", shell::Origin::Foreign, false},
        {"plugin:window|toggle_maximize", "other", shell::Origin::App, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = shell::check_command(c.name, c.window, c.origin);
        EXPECT_EQ(static_cast<bool>(r), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(r.error(), fmt::format("Command {} not allowed by ACL", c.name));
        }
    }
    // The rows above cannot notice a command that was newly added to the list. This count does, so
    // it has to change together with the list.
    EXPECT_EQ(shell::allowed_plugin_commands().size(), 14u);
}

TEST(Permissions, OpenUrlScope) {
    for (const char* ok : {"https://modrinth.com/mod/x", "http://a", "mailto:a@b", "tel:123"}) {
        SCOPED_TRACE(ok);
        EXPECT_TRUE(shell::check_open_url(ok));
    }
    // The accepted examples use the schemes http, https, mailto and tel. HTTPS//x has no colon and
    // so no scheme at all, and the empty string is refused the same way.
    for (const char* bad : {"file:///C:/", "javascript:alert(1)", "", "ftp://x", "HTTPS//x"}) {
        SCOPED_TRACE(bad);
        auto r = shell::check_open_url(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Not allowed to open url");
    }
}

namespace {

// A plugin host without a window. It keeps what the tests look at afterwards, such as the dialog
// options, opened addresses and maximized state, and answers on the spot.
class RecordingPlugins final : public shell::PluginHost {
public:
    Status start_dragging() override { return ok(); }
    Status minimize() override { ++minimized; return ok(); }
    Status toggle_maximize() override { maximized = !maximized; return ok(); }
    Status close() override { return ok(); }
    Result<bool> is_maximized() override { return maximized; }
    // The options are stored before the reply runs, so they are already there for whatever the
    // reply triggers.
    void open_dialog(const json::Value& o, shell::ReplyFn reply) override { options = o; reply(json::Ordered("/x/backup.json")); }
    void save_dialog(const json::Value&, shell::ReplyFn reply) override { reply(json::Ordered(nullptr)); }
    Status open_url(const std::string& url) override { opened.push_back(url); return ok(); }
    Status restart() override { return ok(); }
    void listen(const std::string&, std::int64_t) override {}
    void unlisten(std::int64_t) override {}
    void emit(const std::string&, const json::Ordered&) override {}
    // Posted work runs at once on the calling thread, so nothing is left waiting when a command
    // returns.
    void post(std::function<void()> fn) override { fn(); }
    std::filesystem::path update_executable() const override { return {}; }
    void exit_for_installer(int) override {}

    int minimized = 0;
    bool maximized = false;
    json::Value options;
    std::vector<std::string> opened;
};

struct BridgeFixture : ::testing::Test {
    // The dispatcher notes each name it is given and echoes it in its answer, so a test can tell
    // from the reply or from the list whether a command got this far. The post function runs its
    // work inline.
    BridgeFixture()
        : bridge(shell::make_plugin_table(plugins),
                 [this](std::string name, json::Value, shell::ReplyFn reply) {
                     dispatched.push_back(name);
                     reply(json::Ordered("from " + name));
                 },
                 [](std::function<void()> fn) { fn(); }) {}

    // The callback writes to a local variable by reference, which is sound because every function
    // given to this bridge answers before handle returns. A dispatcher that answered later would
    // write to a variable that is gone. If no answer came, the test fails and the caller gets an
    // error reply rather than an empty optional.
    bridge::Reply call(const std::string& name, json::Value args = json::Value::object(),
                       shell::Origin origin = shell::Origin::App) {
        std::optional<bridge::Reply> out;
        bridge.handle(name, std::move(args), "main", origin, [&](bridge::Reply r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value());
        return out ? *out : bridge::Reply(fail("no reply"));
    }

    // These two must stay above the bridge. Members are built in declaration order, and the
    // bridge's constructor makes its table from plugins and captures the fixture whose list it
    // fills.
    RecordingPlugins plugins;
    std::vector<std::string> dispatched;
    shell::CommandBridge bridge;
};

} // namespace

TEST_F(BridgeFixture, RoutesPluginAndOwnCommands) {
    // The version is spelled out here, so this line changes with each new version of the program.
    EXPECT_EQ(*call("plugin:app|version"), json::Ordered("0.0.37-preview"));
    EXPECT_EQ(*call("plugin:window|toggle_maximize"), json::Ordered(nullptr));
    // True because the toggle one line earlier flipped the host's state from false; swapping the
    // two calls would break this.
    EXPECT_EQ(*call("plugin:window|is_maximized"), json::Ordered(true));
    EXPECT_EQ(call("plugin:window|maximize").error(), "Command plugin:window|maximize not allowed by ACL");
    // The updater is there; without a check having found an update there is nothing to download.
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"onEvent", "c"}}).error(),
              "No update is available to download; check for updates first");
    EXPECT_EQ(*call("plugin:dialog|open", {{"options", {{"title", "Backup"}}}}), json::Ordered("/x/backup.json"));
    // The host gets the inner object: the outer options key of the arguments has been taken off.
    EXPECT_EQ(plugins.options["title"], "Backup");
    // The command itself is allowed, and the address is then refused by its scheme. The list of
    // opened addresses below shows that the refused one did not reach the host.
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error(), "Not allowed to open url");
    EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://tolvex.app"}}));
    EXPECT_EQ(plugins.opened, std::vector<std::string>{"https://tolvex.app"});
    EXPECT_EQ(*call("cmd_get_versions"), json::Ordered("from cmd_get_versions"));
    EXPECT_EQ(call("cmd_reset_launcher", {}, shell::Origin::Foreign).error(),
              "Command cmd_reset_launcher not allowed by ACL");
    // Plugin commands bypass the dispatcher, and the foreign call was stopped before it, which
    // leaves a single name.
    EXPECT_EQ(dispatched, std::vector<std::string>{"cmd_get_versions"});
}

// The desktop window hands the arguments over as JSON text; text that does not parse is refused
// with the dispatcher's argument wording, and the command never runs with defaults in its place.
TEST_F(BridgeFixture, ArgumentsThatDoNotParseAreRefused) {
    // The expected text is the start of the message. For cmd_write_text_file it names the argument
    // path, for the other two the general word args.
    struct Case {
        const char* name;
        const char* args;
        std::string error;
    } cases[] = {
        {"cmd_write_text_file", "{\"path\":", "invalid args `path` for command `cmd_write_text_file`: "},
        {"cmd_get_versions", "[1,", "invalid args `args` for command `cmd_get_versions`: "},
        {"cmd_reset_launcher", "{", "invalid args `args` for command `cmd_reset_launcher`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bridge::Reply> out;
        bridge.handle_text(c.name, c.args, "main", shell::Origin::App, [&](bridge::Reply r) { out = std::move(r); });
        ASSERT_TRUE(out);
        ASSERT_FALSE(*out);
        EXPECT_TRUE(out->error().starts_with(c.error)) << out->error();
        EXPECT_GT(out->error().size(), c.error.size()); // the parser's own text follows
    }
    // None of the three broken calls reached the dispatcher.
    EXPECT_TRUE(dispatched.empty());
    // A call the page may not make is refused as such, whatever its arguments.
    std::optional<bridge::Reply> foreign;
    // The arguments are broken here too, yet the answer is the refusal, so permission is checked
    // before the text is parsed.
    bridge.handle_text("cmd_reset_launcher", "{", "main", shell::Origin::Foreign,
                       [&](bridge::Reply r) { foreign = std::move(r); });
    ASSERT_TRUE(foreign && !*foreign);
    EXPECT_EQ(foreign->error(), "Command cmd_reset_launcher not allowed by ACL");
    std::optional<bridge::Reply> good;
    // The counterpart: the same command with valid text does run, and it is the first name in the
    // list.
    bridge.handle_text("cmd_get_versions", "{}", "main", shell::Origin::App, [&](bridge::Reply r) { good = std::move(r); });
    ASSERT_TRUE(good && *good);
    EXPECT_EQ(dispatched, std::vector<std::string>{"cmd_get_versions"});
}

TEST(BridgeReply, WireForm) {
    EXPECT_EQ(shell::encode_reply(json::Ordered::array({1, "a"})), R"({"ok":[1,"a"]})");
    // A success without a value still carries the ok key, so the page can tell it from an error by
    // the key alone.
    EXPECT_EQ(shell::encode_reply(json::Ordered(nullptr)), R"({"ok":null})");
    EXPECT_EQ(shell::encode_reply(fail("Not logged in")), R"({"err":"Not logged in"})");
}

TEST(CommandBridge, SpawnedAnswersComeBackThroughThePostedQueue) {
    RecordingPlugins plugins;
    // Posted work is held here instead of being run, so the test decides when the GUI thread's
    // turn comes.
    std::vector<std::function<void()>> posted;
    std::jthread worker;
    shell::CommandBridge bridge(
        shell::make_plugin_table(plugins),
        [&](const std::string& name, const json::Value&, shell::ReplyFn reply) {
            // cmd_quick answers on the calling thread; any other name answers from a new thread.
            if (name == "cmd_quick") reply(json::Ordered("quick"));
            else worker = std::jthread([reply] { reply(json::Ordered("spawned")); });
        },
        [&](std::function<void()> fn) { posted.push_back(std::move(fn)); });
    std::vector<std::string> answers;
    auto record = [&](const bridge::Reply& r) { answers.push_back(r ? r->get<std::string>() : r.error()); };
    bridge.handle("cmd_quick", json::Value::object(), "main", shell::Origin::App, record);
    EXPECT_EQ(answers, std::vector<std::string>{"quick"}); // at once, nothing posted
    EXPECT_TRUE(posted.empty());
    bridge.handle("cmd_slow", json::Value::object(), "main", shell::Origin::App, record);
    // The worker appends to posted without a lock, so it must have finished before the test reads
    // that vector.
    worker.join();
    EXPECT_EQ(answers.size(), 1u); // not answered on the worker thread
    ASSERT_EQ(posted.size(), 1u);
    posted.front()(); // the GUI thread runs it
    EXPECT_EQ(answers, (std::vector<std::string>{"quick", "spawned"}));
}

// What the user's actions came to goes into the diagnostic log beside the interface's own lines:
// a line for each answer of a command that acts, none for the reads and polls the screens repeat.
TEST(CommandBridge, EachActingCommandsAnswerGetsALineInTheDiagnosticLog) {
    // The sandbox comes first because the log file is looked for below its app folder.
    test::Sandbox sandbox;
    RecordingPlugins plugins;
    shell::CommandBridge bridge(
        shell::make_plugin_table(plugins),
        [](const std::string& name, const json::Value&, shell::ReplyFn reply) {
            if (name == "cmd_launch")
                reply(fail("Not logged in"));
            else
                reply(json::Ordered(nullptr));
        },
        [](std::function<void()> fn) { fn(); }, shell::log_command_outcome);
    for (const char* name :
         {"cmd_get_launch_status", "cmd_toggle_mod", "cmd_launch", "cmd_get_quickjoin_items"})
        bridge.handle(name, json::Value::object(), "main", shell::Origin::App, [](bridge::Reply) {});
    const std::string log = test::read_file(sandbox.app_dir() / "logs" / "latest.log");
    // The pattern must match the whole file, so a line for either of the two status reads would
    // fail it. Times and durations vary and are matched by shape. The two lines come in call
    // order, and the failed one carries its error text.
    const std::regex want(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z command\.done \{"command":"cmd_toggle_mod","ms":\d+\}\n)"
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z command\.failed \{"command":"cmd_launch","error":"Not logged in","ms":\d+\}\n)");
    EXPECT_TRUE(std::regex_match(log, want)) << log;
}
