#pragma once
// Runs commands from a table: the one barrier where an escaping exception becomes a rejection.
#include "bridge/command_table.hpp"

namespace tolvex::bridge {

// Runs one command to completion on the calling thread and returns its answer; an unknown name
// answers "Command {} not found". Used by tests and by tolvex-invoke. Any thread.
[[nodiscard]] Reply invoke(const CommandTable& table, std::string_view name, const json::Value& payload);

} // namespace tolvex::bridge
