#include "commands/registry.hpp"

namespace tolvex::commands {

void register_shell_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
