#include "core/launch/status.hpp"

#include <mutex>

namespace tolvex::launch {

namespace {

struct StatusSlot {
    std::mutex mutex;
    LaunchStatus status; // `instances` stays empty
};

StatusSlot& status_slot() {
    static StatusSlot slot;
    return slot;
}

} // namespace

void set_launch_status(std::string state, std::string message, float progress) {
    auto& slot = status_slot();
    std::lock_guard lock(slot.mutex);
    slot.status.state = std::move(state);
    slot.status.message = std::move(message);
    slot.status.progress = progress;
}

LaunchStatus launch_status_snapshot() {
    auto& slot = status_slot();
    std::lock_guard lock(slot.mutex);
    return LaunchStatus{slot.status.state, slot.status.message, slot.status.progress, {}};
}

LaunchStatus get_launch_status() { return launch_status_snapshot(); }

} // namespace tolvex::launch
