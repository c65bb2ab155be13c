/*
 * Keeps a process-wide, mutex-guarded list of cancel tokens, each listed from the construction of
 * its CancellableStep to its destruction.
 */
#include "core/launch/cancel.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tolvex::launch {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<catalogue::CancelToken>> tokens;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

CancellableStep::CancellableStep() : m_token(std::make_shared<catalogue::CancelToken>()) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.tokens.push_back(m_token);
}

CancellableStep::~CancellableStep() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.tokens, m_token);
}

bool launch_cancellable() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A cancelled token stays listed until its step is destroyed, so being listed is not enough
    // here.
    return std::any_of(r.tokens.begin(), r.tokens.end(), [](const auto& t) { return !t->cancelled(); });
}

bool cancel_launches() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& token : r.tokens) token->cancel();
    // Also true when the listed tokens had been cancelled before.
    return !r.tokens.empty();
}

} // namespace tolvex::launch
