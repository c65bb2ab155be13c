/*
 * Answers the time from a replaceable pair of clocks kept in one process-wide slot, falling back
 * to the system's clock for each member that is empty.
 */
#include "core/servers/clock.hpp"

#include "core/common/seam.hpp"

namespace tolvex::servers {
namespace {

common::SeamSlot<Clocks>& clocks_slot() {
    static common::SeamSlot<Clocks> slot;
    return slot;
}

} // namespace

Clocks set_clocks(Clocks clocks) {
    // Read before the move below; two empty members mean that no replacement is in place.
    const bool in_place = clocks.wall || clocks.steady;
    return clocks_slot().replace(std::move(clocks), in_place);
}

std::chrono::system_clock::time_point wall_now() {
    if (auto clocks = clocks_slot().current(); clocks && clocks->wall) return clocks->wall();
    return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point steady_now() {
    if (auto clocks = clocks_slot().current(); clocks && clocks->steady) return clocks->steady();
    return std::chrono::steady_clock::now();
}

} // namespace tolvex::servers
