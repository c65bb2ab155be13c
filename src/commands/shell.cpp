#include "commands/registry.hpp"

#include "platform/presence.hpp"

namespace tolvex::commands {

void register_shell_commands(bridge::CommandTable& table) {
    // The settings screen's Discord switch: handed to the presence worker, never waited for.
    table.add<bool>("cmd_set_discord_rpc_enabled", bridge::Kind::Sync, {"enabled"}, [](bool enabled) {
        platform::send_presence_enabled(enabled);
        return json::Ordered(nullptr);
    });
}

} // namespace tolvex::commands
