#pragma once
// Each area's commands are registered from its own file; register_all_commands calls them all.
#include "bridge/command_table.hpp"

namespace tolvex::commands {

void register_utility_commands(bridge::CommandTable& table);   // utility.cpp: log, text files, reset
void register_account_commands(bridge::CommandTable& table);   // accounts.cpp
void register_version_commands(bridge::CommandTable& table);   // versions.cpp: versions, loaders
void register_launch_commands(bridge::CommandTable& table);    // launch.cpp: cmd_launch
void register_instance_commands(bridge::CommandTable& table);  // instances.cpp: status, stop, RAM, crashes
void register_library_commands(bridge::CommandTable& table);   // library.cpp: mod folders
void register_catalogue_commands(bridge::CommandTable& table); // catalogue.cpp: Modrinth
void register_server_commands(bridge::CommandTable& table);    // servers.cpp: quick join
void register_import_commands(bridge::CommandTable& table);    // import.cpp
void register_shell_commands(bridge::CommandTable& table);     // shell.cpp: Discord switch

// The complete table of the program's commands.
[[nodiscard]] const bridge::CommandTable& command_table();

} // namespace tolvex::commands
