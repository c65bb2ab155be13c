#pragma once
// The four development switches of the executable: each runs one core routine without a window,
// prints its result and ends the process.
#include "core/common/result.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvex::app {

// The routines behind the switches. Each is wired (in entry.cpp) by the area that builds it; an
// unwired one fails with a message saying so. Each gets the switch's positional values, defaults
// filled in, and answers the text to print or an error text.
struct DebugRoutines {
    std::function<Result<std::string>(const std::string& version)> list_mods;
    std::function<Status(const std::string& version)> launch;
    std::function<Result<std::string>(const std::string& game_version, const std::string& loader,
                                      const std::string& query)>
        search;
    std::function<Result<std::string>(const std::string& game_version, const std::string& loader)> convert;
};

// The routines as wired in this build.
[[nodiscard]] DebugRoutines wired_debug_routines();

// When args[1] is exactly one of the switches: runs its routine to completion on the runtime (the
// calling thread waits), writes the success text and a newline to `out` (nothing for
// "--debug-launch") or the switch's failure line to `err`, and answers the exit status (0 or 1).
// Answers nothing when args[1] is absent or no switch: the caller runs the desktop application.
[[nodiscard]] std::optional<int> run_debug_switch(std::span<const std::string> args, const DebugRoutines& routines,
                                                  std::FILE* out, std::FILE* err);

} // namespace tolvex::app
