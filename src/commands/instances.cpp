#include "commands/registry.hpp"

#include "core/launch/status.hpp"

namespace tolvex::commands {

// Launch status, running instances, stopping, RAM and crash events.
void register_instance_commands(bridge::CommandTable& table) {
    // Polled every 400 ms during installs and launches; Async because the answer may cost one
    // process-liveness check per running instance.
    table.add0("cmd_get_launch_status", bridge::Kind::Async, [] { return launch::get_launch_status(); });
}

} // namespace tolvex::commands
