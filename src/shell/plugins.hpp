#pragma once
// The host's plugin commands that the interface may call (see permissions.hpp), as one table built
// over what a host can do. The desktop host implements PluginHost with the real window, dialogs and
// browser; the loopback test host with a headless stand-in.
#include "shell/command_bridge.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tolvex::shell {

class PluginHost {
public:
    virtual ~PluginHost() = default;
    // Window "main" (its own title bar). GUI thread.
    [[nodiscard]] virtual Status start_dragging() = 0;
    [[nodiscard]] virtual Status minimize() = 0;
    [[nodiscard]] virtual Status toggle_maximize() = 0;
    [[nodiscard]] virtual Status close() = 0;
    [[nodiscard]] virtual Result<bool> is_maximized() = 0;
    // File choices: answer the chosen path (a list when `multiple`), or null when cancelled.
    virtual void open_dialog(const json::Value& options, ReplyFn reply) = 0;
    virtual void save_dialog(const json::Value& options, ReplyFn reply) = 0;
    // Opens an address that passed check_open_url in the system's handler.
    [[nodiscard]] virtual Status open_url(const std::string& url) = 0;
    // Starts the program anew and ends this process.
    [[nodiscard]] virtual Status restart() = 0;
    // The page wants `event` delivered to its listener `id` (window.__TOLVEX__.__emit).
    virtual void listen(const std::string& event, std::int64_t id) = 0;
    virtual void unlisten(std::int64_t id) = 0;
    // Delivers `payload` to the page's listeners of `event`. GUI thread.
    virtual void emit(const std::string& event, const json::Ordered& payload) = 0;
    // Runs `fn` on the GUI thread later. Any thread.
    virtual void post(std::function<void()> fn) = 0;
    // The executable a verified update replaces: the running one (the test host names a stand-in).
    [[nodiscard]] virtual std::filesystem::path update_executable() const = 0;
    // Ends the application with `code` at once, for an installer that must replace it (Windows).
    virtual void exit_for_installer(int code) = 0;
};

// Every plugin command the interface uses, the updater's included.
[[nodiscard]] PluginTable make_plugin_table(PluginHost& host);

} // namespace tolvex::shell
