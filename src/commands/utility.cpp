#include "commands/registry.hpp"

namespace tolvex::commands {

void register_utility_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
