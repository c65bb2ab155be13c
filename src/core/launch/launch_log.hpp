#pragma once
// launch_debug.log in the data folder: what each launch did and what became of the games. Appended
// only; nothing about it ever fails an operation.
#include <string_view>

namespace tolvex::launch {

// Appends "{line}\n", creating the folder and the file. Any thread; failures are ignored.
void append_launch_log(std::string_view line);

// Opens the block of one launch: "\n\n=== LAUNCH START t={unix seconds} ({local time}) ===\n" and
// "{first_line}\n", the local time as common::local_time_text writes it.
// Any thread; failures are ignored.
void begin_launch_log(std::string_view first_line);

} // namespace tolvex::launch
