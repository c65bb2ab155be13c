#pragma once
// What the launcher needs to know and do about processes on this machine: liveness, identity,
// process trees and the machine's memory. Any thread; every call is quick (reads /proc) and never
// throws.
#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

// True while the process exists and has not ended; a zombie (ended, not yet reaped) counts as ended.
// Pid 0 and pids beyond the system's range are never running.
[[nodiscard]] bool is_process_running(std::uint32_t pid);

struct ProcessIdentity {
    std::string image;            // the executable's short name, e.g. "java"
    std::uint64_t started_at = 0; // Unix seconds, rounded down; moves when the system clock is set
    std::uint32_t parent = 0;
    // When the process started, in a measure the system clock does not move: clock ticks since
    // boot on Linux, the creation time the system recorded (100 ns units) on Windows. Two processes
    // that held one pid one after the other never share it.
    std::uint64_t start_mark = 0;
};

// The identity of a live process, or nothing when it does not run or cannot be read.
[[nodiscard]] std::optional<ProcessIdentity> process_identity(std::uint32_t pid);

// The `start_mark` of a live process alone (cheaper than its whole identity), or nothing when it
// does not run or its start cannot be read.
[[nodiscard]] std::optional<std::uint64_t> process_start_mark(std::uint32_t pid);

// Whether the live process has mapped a file whose path holds `library` (the JVM's "libjvm" once Java
// has read its options), or nothing when that cannot be known: the process ended or its map cannot
// be read, or the system offers no such list (Windows). Reads at most 64 MiB of the map.
[[nodiscard]] std::optional<bool> process_has_loaded(std::uint32_t pid, std::string_view library);

// Names the machine's current boot, the same for every process until the machine starts again: a
// start mark only tells processes apart within one boot. The kernel's boot id on Linux; empty on
// Windows, where a start mark is the moment the process was created and so never recurs.
[[nodiscard]] std::string boot_id();

// Shifts the wall clock that `started_at` is read against by `seconds`, as setting the system
// clock forward (or back, for a negative value) would shift it (tests). On Linux the start comes
// from the boot time the kernel reports, which moves with the clock; on Windows the creation time
// is fixed when the process starts, so a later step does not move it and this does nothing.
void step_wall_clock_for_tests(std::int64_t seconds);

// The pid with all its descendants (through parent links), the pid first. Empty when it does not run.
[[nodiscard]] std::vector<std::uint32_t> process_tree(std::uint32_t pid);

// Forcibly ends the process and all its descendants. Fails with the OS error text when a process of
// the tree could not be signalled (one that ended meanwhile is not a failure).
[[nodiscard]] Status kill_process_tree(std::uint32_t pid);

// The machine's total physical memory in MiB, or nothing when unknown.
[[nodiscard]] std::optional<std::uint64_t> total_memory_mb();

// Brings the game's window to the front. On Windows a background pass every 500 ms, eight at most,
// activates the window of `pid`, else one whose title starts with "Minecraft"; it returns at once.
// No window system is driven from the core on Linux, so there it does nothing.
void activate_game_window(std::uint32_t pid);

#ifdef _WIN32
// Brings the visible top-level window of `pid` to the front now, restoring it when minimized. False
// when the process has no such window or Windows refused the activation.
[[nodiscard]] bool activate_process_window(std::uint32_t pid);
#endif

} // namespace tolvex::platform

namespace tolvex::platform {

// A program started detached, as far as its starter can still follow it.
struct DetachedProcess {
    std::uint32_t pid = 0;
    // Windows: the process's start mark, so that a later process given the same pid is not taken
    // for it. Linux: unused; the program leads a process group of its own (its session), which
    // lives while any process it started does.
    std::uint64_t start_mark = 0;
};

// Starts `program` with `args` fully detached: in a session of its own, with standard streams on
// /dev/null and no other descriptor of this process, and not as a child of this process (an
// intermediate process starts it and ends at once, so nothing is left to reap and the program
// outlives the launcher). On Windows `program` is a full path (nothing is searched), started with
// CreateProcessW without a console window, in a process group of its own, inheriting no handle and
// out of the launcher's job where allowed. Fails with the OS error text when it cannot be started.
[[nodiscard]] Result<DetachedProcess> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Starts `program` (a full path) with `args` as spawn_detached does, for a program that hands its
// work at once to a background process of its own and ends, as the launch's start wrapper does: no
// intermediate process comes between, and the call returns once that first process has ended, so
// nothing is left to reap and the work outlives the launcher. On Windows, where a started program is
// never waited for, the same as spawn_detached.
[[nodiscard]] Result<DetachedProcess> spawn_self_detaching(const std::string& program, const std::vector<std::string>& args);

// Whether the started program is still at work: on Windows the process itself runs, on Linux some
// process of its process group (what it put in the background) does. Any thread; quick.
[[nodiscard]] bool detached_process_alive(const DetachedProcess& process);

// Forcibly ends what detached_process_alive follows, with everything it started. Nothing to end
// is no failure.
[[nodiscard]] Status end_detached_process(const DetachedProcess& process);

// Starts `program` with `args` through the Windows shell's "open" action (which also brings up the
// elevation prompt an installer asks for) and returns once the shell has started it, without
// waiting for it to end. Fails with the shell's error text when it did not start; on Linux, where
// there is no such shell, it always fails.
[[nodiscard]] Status start_through_shell(const std::string& program, const std::vector<std::string>& args);

} // namespace tolvex::platform
