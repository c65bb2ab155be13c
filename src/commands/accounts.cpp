#include "commands/registry.hpp"

namespace tolvex::commands {

void register_account_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
