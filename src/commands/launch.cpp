#include "commands/registry.hpp"

namespace tolvex::commands {

void register_launch_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
