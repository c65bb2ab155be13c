#include "commands/registry.hpp"

namespace tolvex::commands {

void register_import_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
