#include "core/import/status.hpp"

#include <mutex>

namespace tolvex::import {
namespace {

struct Slot {
    std::mutex mutex;
    ImportStatus status;
};

Slot& slot() {
    static Slot s;
    return s;
}

} // namespace

void set_import_message(std::string_view message) { set_import_progress(message, 0, 0); }

void set_import_progress(std::string_view message, std::uint64_t current, std::uint64_t total) {
    // The text is built before the lock is taken, so the poller never waits on an allocation.
    std::string text(message);
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    s.status.message.swap(text);
    s.status.current = current;
    s.status.total = total;
}

ImportStatus import_status_snapshot() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.status;
}

} // namespace tolvex::import
