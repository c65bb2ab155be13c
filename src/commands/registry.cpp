/*
 * Builds the program's single command table on the first call, passing one local table through
 * each area's registration in turn, and returns the same object to every later caller.
 */
#include "commands/registry.hpp"

namespace tolvex::commands {

const bridge::CommandTable& command_table() {
    static const bridge::CommandTable table = [] {
        bridge::CommandTable t;
        register_utility_commands(t);
        register_account_commands(t);
        register_version_commands(t);
        register_launch_commands(t);
        register_instance_commands(t);
        register_library_commands(t);
        register_catalogue_commands(t);
        register_server_commands(t);
        register_import_commands(t);
        register_shell_commands(t);
        return t;
    }();
    return table;
}

} // namespace tolvex::commands
