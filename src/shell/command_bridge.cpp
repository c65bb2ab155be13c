#include "shell/command_bridge.hpp"

#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/utility_files.hpp"
#include "core/common/build_version.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/json_text.hpp"
#include "core/common/settings.hpp"
#include "core/common/time_text.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace tolvex::shell {

CommandBridge::CommandBridge(PluginTable plugins, DispatchFn dispatch, PostFn post_to_gui, OutcomeFn outcome)
    : m_plugins(std::move(plugins)), m_dispatch(std::move(dispatch)), m_post(std::move(post_to_gui)),
      m_outcome(std::move(outcome)) {}

bool is_quiet_command(std::string_view name) {
    static constexpr std::array<std::string_view, 29> Quiet = {
        "cmd_get_account",
        "cmd_get_accounts",
        "cmd_poll_microsoft_auth",
        "cmd_get_system_ram_mb",
        "cmd_set_discord_rpc_enabled",
        "cmd_log_diagnostic",
        "cmd_read_text_file",
        "cmd_get_versions",
        "cmd_get_installed_versions",
        "cmd_get_loader_versions",
        "cmd_get_active_loader",
        "cmd_get_launch_status",
        "cmd_take_crash_events",
        "cmd_get_quickjoin_items",
        "cmd_ping_server_status",
        "cmd_ping_server_icon",
        "cmd_get_mods",
        "cmd_check_delete_deps",
        "cmd_check_disable_deps",
        "cmd_search_modrinth",
        "cmd_get_mod_versions",
        "cmd_plan_mod_install",
        "cmd_detect_import_sources",
        "cmd_get_import_status",
        "cmd_validate_import_source",
        "cmd_plan_import_worlds",
        "cmd_plan_import_servers",
        "cmd_plan_import_files",
        "cmd_identify_import_mods",
    };
    return std::find(Quiet.begin(), Quiet.end(), name) != Quiet.end();
}

namespace {

void append_diagnostic_now(const char* action, json::Value data) {
    (void)commands::append_diagnostic({.action = action,
                                       .at = common::utc_iso_text(std::chrono::system_clock::now()),
                                       .data = std::move(data)});
}

} // namespace

void log_app_start() {
    json::Value data = json::Value::object();
    data["pid"] = common::own_pid();
    data["version"] = std::string(common::build_version());
    append_diagnostic_now("app.start", std::move(data));
}

void log_command_outcome(std::string_view name, const bridge::Reply& reply, std::chrono::milliseconds took) {
    if (is_quiet_command(name))
        return;
    json::Value data = json::Value::object();
    data["command"] = std::string(name);
    if (!reply)
        data["error"] = reply.error();
    data["ms"] = took.count();
    append_diagnostic_now(reply ? "command.done" : "command.failed", std::move(data));
}

void CommandBridge::handle(std::string_view name, json::Value args, std::string_view window_label, Origin origin,
                           ReplyFn reply) {
    if (auto allowed = check_command(name, window_label, origin); !allowed) {
        reply(fail(allowed.error()));
        return;
    }
    if (name.starts_with("plugin:")) {
        auto it = m_plugins.find(name);
        if (it == m_plugins.end()) {
            reply(fail(fmt::format("Command {} not found", name)));
            return;
        }
        it->second(args, std::move(reply));
        return;
    }
    // A quick command answers inside the dispatch call, still on the GUI thread: reply at once.
    // A spawned one answers later from another thread: hop back to the GUI thread first.
    auto inside = std::make_shared<std::atomic<bool>>(true);
    if (m_outcome) {
        // The answer is told of first, then handed on, both on the GUI thread.
        reply = [outcome = m_outcome, command = std::string(name), started = std::chrono::steady_clock::now(),
                 page = std::move(reply)](bridge::Reply r) {
            outcome(command, r,
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          started));
            page(std::move(r));
        };
    }
    auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
    PostFn post = m_post;
    const auto gui_thread = std::this_thread::get_id();
    m_dispatch(std::string(name), std::move(args), [inside, shared_reply, post, gui_thread](bridge::Reply r) {
        if (inside->load() && std::this_thread::get_id() == gui_thread) {
            (*shared_reply)(std::move(r));
            return;
        }
        auto boxed = std::make_shared<bridge::Reply>(std::move(r));
        post([shared_reply, boxed] { (*shared_reply)(std::move(*boxed)); });
    });
    inside->store(false);
}

void CommandBridge::handle_text(std::string_view name, std::string_view args_json, std::string_view window_label,
                                Origin origin, ReplyFn reply) {
    auto parsed = json::parse_arguments(args_json);
    if (parsed) {
        handle(name, std::move(*parsed), window_label, origin, std::move(reply));
        return;
    }
    if (auto allowed = check_command(name, window_label, origin); !allowed) {
        reply(fail(allowed.error()));
        return;
    }
    // Running the command with no arguments instead would act on defaults the page never sent.
    const bridge::Command* command = commands::command_table().find(name);
    const std::string key = command && !command->keys.empty() ? command->keys.front() : std::string("args");
    reply(fail(fmt::format("invalid args `{}` for command `{}`: {}", key, name, parsed.error())));
}

DispatchFn runtime_dispatch() {
    return [](std::string name, json::Value payload, ReplyFn on_reply) {
        (void)bridge::dispatch(commands::command_table(), bridge::Runtime::instance(), name,
                               bridge::Payload(std::move(payload)), std::move(on_reply));
    };
}

namespace {

// About the length of a value's compact text: its strings and keys, and a little for everything
// else. Enough to reserve the reply's text once instead of growing it step by step.
std::size_t text_size_hint(const json::Ordered& value) {
    switch (value.type()) {
    case json::Ordered::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    case json::Ordered::value_t::object: {
        std::size_t n = 2;
        for (auto it = value.begin(); it != value.end(); ++it) n += it.key().size() + 4 + text_size_hint(*it);
        return n;
    }
    case json::Ordered::value_t::array: {
        std::size_t n = 2;
        for (const auto& element : value) n += 1 + text_size_hint(element);
        return n;
    }
    default: return 20;
    }
}

} // namespace

std::string encode_reply(const bridge::Reply& reply) {
    // The envelope is written as text around the value: putting the value into an envelope object
    // would copy the whole reply (the quick-join list is megabytes of icons) before writing it.
    const json::Ordered error = reply ? json::Ordered() : json::Ordered(reply.error());
    const json::Ordered& value = reply ? *reply : error;
    std::string out;
    out.reserve(text_size_hint(value) + 8);
    out += reply ? R"({"ok":)" : R"({"err":)";
    json::append_compact(out, value);
    out += '}';
    return out;
}

namespace {

// The page-side bridge object shared by both hosts; only the transport of `invoke` differs.
// `transport_state` declares what the transport's methods share; `invoke_transport` is the methods.
std::string bridge_script(std::string_view transport_state, std::string_view invoke_transport) {
    std::string script = R"JS((() => {
  if (window.__TOLVEX__) return;
  const listeners = new Map();
  let nextId = 1;
  let eventsStarted = false;
  const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
)JS";
    script += transport_state;
    script += "  const api = {\n";
    script += invoke_transport;
    script += R"JS(
    async listen(event, handler) {
      if (api.__events && !eventsStarted) {
        eventsStarted = true;
        await api.__events();
      }
      const id = nextId++;
      listeners.set(id, { event, handler });
      await api.invoke('plugin:event|listen', { event, id });
      return id;
    },
    async unlisten(id) {
      listeners.delete(id);
      await api.invoke('plugin:event|unlisten', { id });
    },
    __emit(event, payload) {
      for (const l of listeners.values()) {
        if (l.event === event) { try { l.handler({ event, payload }); } catch (e) { console.error(e); } }
      }
    },
  };
  Object.defineProperty(window, '__TOLVEX__', { value: Object.freeze(api), writable: false, configurable: false });
})();
)JS";
    return script;
}

} // namespace

std::string_view webview_bridge_script() {
    static const std::string script = bridge_script("", R"JS(    invoke(name, args) {
      const message = JSON.stringify({ name, args: args ?? {} });
      return window.webkit.messageHandlers.tolvex.postMessage(message).then(
        (text) => { const r = JSON.parse(text); if ('err' in r) throw r.err; return r.ok; },
        (e) => { throw asText(e); });
    },)JS");
    return script;
}

std::string_view http_bridge_script() {
    // The host answers a command at once and names the last event it had emitted by then; once the
    // page listens, the result waits here until the event poll has handed those events to the
    // listeners, so a call's progress events come before its result, as in the window.
    static const std::string script = bridge_script(R"JS(  let delivered = null;
  let caughtUp = [];
  const eventsBefore = (seq) => delivered === null || delivered >= seq
    ? Promise.resolve()
    : new Promise((ok) => caughtUp.push({ seq, ok }));
  const deliveredUpTo = (seq) => {
    delivered = seq;
    const due = caughtUp.filter((w) => w.seq <= seq);
    caughtUp = caughtUp.filter((w) => w.seq > seq);
    for (const w of due) w.ok();
  };
)JS",
                                                    R"JS(    async invoke(name, args) {
      const response = await fetch('/invoke/' + encodeURIComponent(name), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args ?? {}),
      });
      const r = JSON.parse(await response.text());
      await eventsBefore(Number(response.headers.get('X-Tolvex-Event-Seq')) || 0);
      if ('err' in r) throw r.err;
      return r.ok;
    },
    // Events have no push road over plain HTTP: the page asks for them with a long poll, starting
    // from the host's current position so that only events after the first listen arrive.
    async __events() {
      let after = (await (await fetch('/__tolvex/events?after=now')).json()).last;
      deliveredUpTo(after);
      (async () => {
        for (;;) {
          try {
            const r = await (await fetch('/__tolvex/events?after=' + after)).json();
            for (const e of r.events) { after = e.seq; api.__emit(e.event, e.payload); }
            deliveredUpTo(Math.max(after, r.last));
            after = Math.max(after, r.last);
          } catch (e) {
            await new Promise((ok) => setTimeout(ok, 500));
          }
        }
      })();
    },)JS");
    return script;
}

std::string page_config_script() {
    const auto& s = common::settings();
    json::Ordered config = json::Ordered::object();
    config["connectivityCheckUrl"] = s.connectivity_check_url;
    config["catalogueProbeUrl"] = s.modrinth_api_base + "/tag/game_version";
    // Where the logs are, so the Bug Report tab can say it.
    config["logsFolder"] = platform::path_to_utf8(common::app_data_dir() / "logs");
    config["launchLog"] = platform::path_to_utf8(common::launch_debug_log_path());
    // "</" never appears in the text, so the script is also safe inside an HTML <script> element.
    std::string text = json::write_compact(config);
    for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at)) text.replace(at, 2, "<\\/");
    return "window.__TOLVEX_CONFIG__ = Object.freeze(" + text + ");\n";
}

Status check_open_url(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (url.starts_with(prefix)) return ok();
    return fail("Not allowed to open url");
}

} // namespace tolvex::shell
