#include "core/launch/launch_log.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/time_text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

namespace tolvex::launch {
namespace {

// Each piece goes out in one write call, so lines of concurrent writers do not mix within a line.
// The log holds the launch commands (the player's name and folders): owner-only. A log that cannot
// be written loses the line and nothing else.
void append_text(const std::string& text) {
    auto path = common::launch_debug_log_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    (void)common::append_owner_only(path, text);
}

} // namespace

void append_launch_log(std::string_view line) { append_text(fmt::format("{}\n", line)); }

void begin_launch_log(std::string_view first_line) {
    const auto now = std::chrono::system_clock::now();
    long long t = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    // The seconds stay first, for whatever reads them; the local time beside them is for the
    // person who reads the log.
    append_text(
        fmt::format("\n\n=== LAUNCH START t={} ({}) ===\n{}\n", t, common::local_time_text(now), first_line));
}

} // namespace tolvex::launch
