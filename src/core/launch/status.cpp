/*
 * Holds one process-wide launch status behind a mutex: the setters change it in place and hand the
 * result to an observer if one is set, while readers get copies. Warnings are changed apart from
 * the state, so a new state leaves them standing until they are cleared. The running instances and
 * the cancellable flag are not stored; get_launch_status puts them into its own copy at each call.
 */
#include "core/launch/status.hpp"

#include "core/launch/cancel.hpp"
#include "core/launch/instances.hpp"

#include <mutex>

namespace tolvex::launch {

namespace {

struct StatusSlot {
    std::mutex mutex;
    LaunchStatus status; // `instances` stays empty
    LaunchStatusObserver observer;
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
    if (slot.observer) slot.observer(slot.status);
}

void add_launch_warning(std::string text) {
    auto& slot = status_slot();
    std::lock_guard lock(slot.mutex);
    slot.status.warnings.push_back(std::move(text));
    if (slot.observer) slot.observer(slot.status);
}

// The observer is not called here; it sees the emptied list with the next status or warning that
// is set.
void clear_launch_warnings() {
    auto& slot = status_slot();
    std::lock_guard lock(slot.mutex);
    slot.status.warnings.clear();
}

void observe_launch_status_for_tests(LaunchStatusObserver observer) {
    auto& slot = status_slot();
    std::lock_guard lock(slot.mutex);
    slot.observer = std::move(observer);
}

LaunchStatus launch_status_snapshot() {
    auto& slot = status_slot();
    std::lock_guard lock(slot.mutex);
    // Filled by position, so the order must match the fields of LaunchStatus: the {} is
    // `instances`, the false `cancellable`.
    return LaunchStatus{slot.status.state, slot.status.message, slot.status.progress, {}, false,
                        slot.status.warnings};
}

LaunchStatus get_launch_status() {
    // Pruning first: when the last game has ended it already turns "running" into idle/"Minecraft
    // closed", so this very answer shows it.
    auto live = prune_running_instances();
    LaunchStatus out = launch_status_snapshot();
    out.instances = std::move(live);
    out.cancellable = launch_cancellable();
    return out;
}

} // namespace tolvex::launch
