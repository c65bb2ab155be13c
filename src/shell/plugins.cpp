/*
 * Maps plugin command names to handlers that check the page's arguments, call the PluginHost and
 * turn its result into a reply. The handlers hold the host by reference, so it must outlive the
 * table. Window, opener, restart and event commands reply before they return, while dialog and
 * updater commands pass the reply on. Answers of picture dialogs go through picked_images() on
 * their way to the page.
 */
#include "shell/plugins.hpp"

#include "shell/app_context.hpp"
#include "shell/picked_images.hpp"
#include "shell/updater_plugin.hpp"

#include <memory>

namespace tolvex::shell {

namespace {

bridge::Reply from_status(const Status& s) {
    // Success carries no value, so the page's promise resolves with null.
    if (!s) return fail(s.error());
    return json::Ordered(nullptr);
}

// Plugin arguments arrive either flat or wrapped in "options" (as dialog calls send them).
const json::Value& options_of(const json::Value& args) {
    // Static because a reference is returned. In the other cases the result points into `args` and
    // is valid only as long as that is.
    static const json::Value empty = json::Value::object();
    if (!args.is_object()) return empty;
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
    return args;
}

} // namespace

PluginTable make_plugin_table(PluginHost& host) {
    PluginTable t;
    t["plugin:app|version"] = [](const json::Value&, ReplyFn reply) { reply(json::Ordered(std::string(app_version()))); };
    t["plugin:window|start_dragging"] = [&host](const json::Value&, ReplyFn reply) { reply(from_status(host.start_dragging())); };
    t["plugin:window|minimize"] = [&host](const json::Value&, ReplyFn reply) { reply(from_status(host.minimize())); };
    t["plugin:window|toggle_maximize"] = [&host](const json::Value&, ReplyFn reply) { reply(from_status(host.toggle_maximize())); };
    t["plugin:window|close"] = [&host](const json::Value&, ReplyFn reply) { reply(from_status(host.close())); };
    t["plugin:window|is_maximized"] = [&host](const json::Value&, ReplyFn reply) {
        auto r = host.is_maximized();
        if (!r) reply(fail(r.error()));
        else reply(json::Ordered(*r));
    };
    t["plugin:dialog|open"] = [&host](const json::Value& args, ReplyFn reply) {
        const json::Value& options = options_of(args);
        if (!is_image_dialog(options)) {
            host.open_dialog(options, std::move(reply));
            return;
        }
        // A picture chosen here may be shown by the page afterwards (a module icon).
        host.open_dialog(options, [reply = std::move(reply)](bridge::Reply r) {
            if (r) {
                // The reply holds ordered JSON and record() takes the plain kind, so the value
                // goes through text. A failed dialog skips this.
                if (auto answer = json::parse(r->dump())) picked_images().record(*answer);
            }
            // Replying comes after recording, so a page that requests the picture at once finds it
            // allowed.
            reply(std::move(r));
        });
    };
    t["plugin:dialog|save"] = [&host](const json::Value& args, ReplyFn reply) { host.save_dialog(options_of(args), std::move(reply)); };
    t["plugin:opener|open_url"] = [&host](const json::Value& args, ReplyFn reply) {
        std::string url;
        // A missing or non-string url stays empty and still has to pass check_open_url.
        if (args.is_object() && args.contains("url") && args["url"].is_string()) url = args["url"].get<std::string>();
        if (auto allowed = check_open_url(url); !allowed) {
            reply(fail(allowed.error()));
            return;
        }
        reply(from_status(host.open_url(url)));
    };
    t["plugin:process|restart"] = [&host](const json::Value&, ReplyFn reply) { reply(from_status(host.restart())); };
    // Both updater commands share one object, because the download needs the update that the check
    // stored. The handlers' copies keep it alive as long as the table.
    auto updater = std::make_shared<UpdaterPlugin>(host);
    t["plugin:updater|check"] = [updater](const json::Value& args, ReplyFn reply) { updater->check(args, std::move(reply)); };
    t["plugin:updater|download_and_install"] = [updater](const json::Value& args, ReplyFn reply) {
        updater->download_and_install(args, std::move(reply));
    };
    t["plugin:event|listen"] = [&host](const json::Value& args, ReplyFn reply) {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("id") ||
            !args["id"].is_number_integer()) {
            reply(fail("invalid args for command `plugin:event|listen`: expected {event, id}"));
            return;
        }
        auto id = args["id"].get<std::int64_t>();
        // The listener is registered before the reply, so the page's promise resolves only once
        // events can reach it.
        host.listen(args["event"].get<std::string>(), id);
        reply(json::Ordered(id));
    };
    t["plugin:event|unlisten"] = [&host](const json::Value& args, ReplyFn reply) {
        // Without a usable id nothing is removed, and the page still gets null, not an error.
        if (args.is_object() && args.contains("id") && args["id"].is_number_integer())
            host.unlisten(args["id"].get<std::int64_t>());
        reply(json::Ordered(nullptr));
    };
    return t;
}

} // namespace tolvex::shell
