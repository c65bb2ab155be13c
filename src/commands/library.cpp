#include "commands/registry.hpp"

namespace tolvex::commands {

void register_library_commands(bridge::CommandTable& /*table*/) {}

} // namespace tolvex::commands
