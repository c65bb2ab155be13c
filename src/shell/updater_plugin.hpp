#pragma once
// The updater's plugin commands: `plugin:updater|check` answers the offered update
// {rid, version, currentVersion, date, body} or null; `plugin:updater|download_and_install` with
// {rid, onEvent} downloads and verifies the package, reporting {event: "Started", data:
// {contentLength}}, {event: "Progress", data: {chunkLength}} and {event: "Finished"} to the page's
// listeners of the event named by `onEvent` (a channel of that one call), then installs it.
#include "shell/plugins.hpp"

#include <memory>

namespace tolvex::shell {

class UpdaterPlugin {
public:
    explicit UpdaterPlugin(PluginHost& host);

    // Both are called on the GUI thread and answer there; the network and file work runs on the
    // runtime meanwhile.
    void check(const json::Value& args, ReplyFn reply);
    void download_and_install(const json::Value& args, ReplyFn reply);

    struct State;

private:
    PluginHost& m_host;
    std::shared_ptr<State> m_state;
};

} // namespace tolvex::shell
