#pragma once
// The command bridge between the pages and the core. A page calls
//   window.__TOLVEX__.invoke(name, args)  ->  Promise resolving with the JSON result, or rejecting
//                                             with the plain message string
// Each host (the desktop web view, the loopback test host) carries the call here with the calling
// window's label and whether the page is of the application's origin. Plugin commands
// ("plugin:window|minimize") are the host's own and run on the GUI thread; `cmd_` commands go to the
// dispatcher: quick ones answered at once on the GUI thread, spawned ones answered back on the GUI
// thread through the host's post function.
#include "bridge/command_table.hpp"
#include "shell/permissions.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvex::shell {

using ReplyFn = std::function<void(bridge::Reply)>;
// A plugin command of the host: answers through `reply`, at once or later, on the GUI thread.
using PluginHandler = std::function<void(const json::Value& args, ReplyFn reply)>;
using PluginTable = std::map<std::string, PluginHandler, std::less<>>;

// Hands a command to the dispatcher; `on_reply` may be called on any thread, exactly once.
using DispatchFn = std::function<void(std::string name, json::Value payload, ReplyFn on_reply)>;
// Runs a function on the GUI thread later (g_main_context_invoke or the test host's queue).
using PostFn = std::function<void(std::function<void()>)>;
// Told of each `cmd_` command's answer on the GUI thread, just before the page gets it, with the
// time the command took.
using OutcomeFn =
    std::function<void(std::string_view name, const bridge::Reply& reply, std::chrono::milliseconds took)>;

class CommandBridge {
public:
    // `outcome`, when given, hears of every `cmd_` command the dispatcher answered.
    CommandBridge(PluginTable plugins, DispatchFn dispatch, PostFn post_to_gui, OutcomeFn outcome = {});

    // Answers one call; `reply` runs exactly once, on the GUI thread. GUI thread only.
    void handle(std::string_view name, json::Value args, std::string_view window_label, Origin origin, ReplyFn reply);
    // The same for arguments still in their JSON text: text that does not parse is refused with
    // "invalid args `{}` for command `{}`: {}" (the command's first argument key, or "args" for one
    // without arguments; the name; the parser's text) once the call is allowed, and nothing runs.
    // A key given twice inside one argument fails that argument only (json::parse_arguments).
    void handle_text(std::string_view name, std::string_view args_json, std::string_view window_label, Origin origin,
                     ReplyFn reply);

private:
    PluginTable m_plugins;
    DispatchFn m_dispatch;
    PostFn m_post;
    OutcomeFn m_outcome;
};

// Whether a command only reads or polls (the launch status, the quick-join list, a ping, a plan):
// the screens ask those again and again, so their answers get no line in the diagnostic log.
[[nodiscard]] bool is_quiet_command(std::string_view name);

// The diagnostic log's line for a command's answer, written to logs/latest.log as the interface's
// entries are: "command.done" {"command", "ms"} or "command.failed" {"command", "error", "ms"},
// nothing for a quiet command. The OutcomeFn of the launcher's windows. GUI thread; a log that
// cannot be written loses the line.
void log_command_outcome(std::string_view name, const bridge::Reply& reply, std::chrono::milliseconds took);

// The line in logs/latest.log where a start of the launcher begins: "app.start" with the version
// and the process id, so the lines of one run can be told from those of the run before. Written by
// the first instance once it holds the single-instance lock. Any thread; a log that cannot be
// written loses the line.
void log_app_start();

// The dispatcher on the process-wide runtime: quick commands answer inside the call, spawned ones
// later from a runtime thread (the bridge carries those back to the GUI thread).
[[nodiscard]] DispatchFn runtime_dispatch();

// The wire form of an answer given to the page script: {"ok": value} or {"err": "message"}.
[[nodiscard]] std::string encode_reply(const bridge::Reply& reply);

// `window.__TOLVEX_CONFIG__`: the addresses the page probes, from the settings (so tests point them
// at loopback), and where the logs are (the data folder's logs/ and launch_debug.log). Prepended to
// both page scripts.
[[nodiscard]] std::string page_config_script();

// The page script of the desktop web view (installed before any page script runs).
[[nodiscard]] std::string_view webview_bridge_script();
// The page script of the loopback test host: the same API over POST /invoke/<name>.
[[nodiscard]] std::string_view http_bridge_script();

// `plugin:opener|open_url` opens only mailto:, tel:, http:// and https:// addresses; anything else
// fails with "Not allowed to open url".
[[nodiscard]] Status check_open_url(std::string_view url);

} // namespace tolvex::shell
