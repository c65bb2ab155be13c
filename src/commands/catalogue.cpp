#include "commands/registry.hpp"

namespace tolvex::commands {

void register_catalogue_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
