#include "commands/registry.hpp"

namespace tolvex::commands {

void register_server_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
