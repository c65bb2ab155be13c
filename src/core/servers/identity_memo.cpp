#include "core/servers/identity_memo.hpp"

#include "core/common/seam.hpp"

namespace tolvex::servers {
namespace {

common::SeamSlot<IdentityView>& view_slot() {
    static common::SeamSlot<IdentityView> slot;
    return slot;
}

} // namespace

bool identity_settled(const common::FileIdentity& identity, std::chrono::system_clock::time_point read_at) {
    const auto read_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(read_at.time_since_epoch()).count();
    constexpr auto settle_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(IdentitySettleTime).count();
    // A time after the read (a clock set back, a share's clock ahead) is no older than the read.
    return identity.mtime_ns <= read_ns - settle_ns;
}

common::FileIdentity viewed_identity(const common::FileIdentity& identity) {
    const auto view = view_slot().current();
    return view ? (*view)(identity) : identity;
}

IdentityView set_identity_view(IdentityView view) {
    const bool in_place = static_cast<bool>(view);
    return view_slot().replace(std::move(view), in_place);
}

} // namespace tolvex::servers
