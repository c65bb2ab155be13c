#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tolvex::shell {

namespace {

// The title bar (window and its resize event), backups (version, file dialogs), self-update and
// the addresses the interface opens itself; nothing else. Process spawning, images, menus, trays,
// paths and devtools stay unreachable from the pages.
constexpr std::array<std::string_view, 14> k_allowed = {
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:opener|open_url",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:window|close",
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

} // namespace

std::span<const std::string_view> allowed_plugin_commands() { return k_allowed; }

Status check_command(std::string_view name, std::string_view window_label, Origin origin) {
    auto refuse = [&] { return fail(fmt::format("Command {} not allowed by ACL", name)); };
    if (origin != Origin::App || window_label != "main") return refuse();
    if (!name.starts_with("plugin:")) return ok();
    if (std::find(k_allowed.begin(), k_allowed.end(), name) == k_allowed.end()) return refuse();
    return ok();
}

} // namespace tolvex::shell
