#include "commands/registry.hpp"

namespace tolvex::commands {

void register_version_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
