#pragma once
// Times as the logs write them for people to read.
#include <chrono>
#include <string>

namespace tolvex::common {

// "2026-12-17 20:46:12 +0100": the local time to the second with its offset from UTC, so a line
// can be read at a glance and still compared across a change of time zone. A time before 1970 is
// shown as 1970-01-01 00:00:00 UTC. Any thread.
[[nodiscard]] std::string local_time_text(std::chrono::system_clock::time_point at);

// "2026-12-17T19:46:12.345Z": UTC with milliseconds, the form the interface gives its diagnostic
// entries. A time before 1970 is shown as 1970-01-01T00:00:00.000Z. Any thread.
[[nodiscard]] std::string utc_iso_text(std::chrono::system_clock::time_point at);

} // namespace tolvex::common
