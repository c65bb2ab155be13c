#include "commands/registry.hpp"

#include "bridge/runtime.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/status.hpp"
#include "platform/process_control.hpp"

namespace tolvex::commands {

// Launch status, running instances, stopping, RAM and crash events.
void register_instance_commands(bridge::CommandTable& table) {
    using bridge::Kind;
    // Polled every 400 ms during installs and launches; the answer costs one liveness check per
    // running instance, so it runs on the blocking pool. A failed pooled job answers the first value.
    table.add0("cmd_get_launch_status", Kind::Async, [] {
        auto status = bridge::run_blocking([] { return launch::get_launch_status(); });
        return status ? *status : launch::LaunchStatus{};
    });
    table.add0("cmd_take_crash_events", Kind::Sync, [] { return launch::take_crash_events(); });
    table.add<std::uint32_t>("cmd_stop_instance", Kind::Async, {"pid"}, [](std::uint32_t pid) -> Status {
        auto done = bridge::run_blocking([pid] { return launch::stop_instance(pid); });
        if (!done) return fail(done.error());
        return *done;
    });
    table.add0("cmd_stop_minecraft", Kind::Async, []() -> Status {
        auto done = bridge::run_blocking([] { return launch::stop_first_instance(); });
        if (!done) return fail(done.error());
        return *done;
    });
    table.add0("cmd_get_system_ram_mb", Kind::Async, []() -> std::optional<std::uint64_t> {
        auto mb = bridge::run_blocking([] { return platform::total_memory_mb(); });
        return mb ? *mb : std::nullopt;
    });
}

} // namespace tolvex::commands
