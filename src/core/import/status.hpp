#pragma once
// The import's progress record: one process-wide slot that the long import steps write and the
// wizard polls (cmd_get_import_status). Nothing is stored on disk and nothing resets it: the last
// message stays until the next step writes one.
#include "core/common/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::import {

struct ImportStatus {
    std::string message;
    // 1-based position of the item being worked on, and the number of items; 0 without a count.
    std::uint64_t current = 0;
    std::uint64_t total = 0;

    bool operator==(const ImportStatus&) const = default;
};

constexpr auto describe(std::type_identity<ImportStatus>) {
    return json::record<ImportStatus>("ImportStatus", json::field("message", &ImportStatus::message),
                                      json::field("current", &ImportStatus::current),
                                      json::field("total", &ImportStatus::total));
}

// Sets the message with no count. Any thread; holds the lock only for the assignment.
void set_import_message(std::string_view message);

// Sets all three fields. Any thread.
void set_import_progress(std::string_view message, std::uint64_t current, std::uint64_t total);

// A copy of the record as it stands. Any thread.
[[nodiscard]] ImportStatus import_status_snapshot();

} // namespace tolvex::import
