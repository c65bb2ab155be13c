#include "commands/registry.hpp"

namespace tolvex::commands {

// Launch status, running instances, stopping, RAM and crash events.
void register_instance_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
