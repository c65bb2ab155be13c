#pragma once
// Which commands the pages may call. The program's own `cmd_` commands and the host's plugin
// commands ("plugin:window|minimize") both come through the command bridge; every call is answered
// only for a page of the application's own origin, and a plugin command only when the table below
// grants it to the calling window. The table holds exactly the plugin commands the interface uses.
#include "core/common/result.hpp"

#include <span>
#include <string_view>

namespace tolvex::shell {

// The plugin commands the interface calls, each granted to window "main" for the local origin.
[[nodiscard]] std::span<const std::string_view> allowed_plugin_commands();

enum class Origin { App, Foreign };

// Checks one call: fails with "Command {} not allowed by ACL" ({} the name as sent) for a call from
// a foreign origin, for a plugin command that is not in the table, or for a window other than
// "main". Any thread.
[[nodiscard]] Status check_command(std::string_view name, std::string_view window_label, Origin origin);

} // namespace tolvex::shell
