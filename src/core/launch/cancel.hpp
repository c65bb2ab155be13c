#pragma once
// The part of a launch the user may call off from the page: its own downloads before the game
// starts. Each launch in that part holds a token; cmd_cancel_launch cancels them, and the launch
// status tells the page while there is one (`cancellable`).
#include "core/catalogue/fetch.hpp"

#include <memory>

namespace tolvex::launch {

// Registers one launch's token for as long as it lives. Any thread.
class CancellableStep {
public:
    CancellableStep();
    ~CancellableStep();
    CancellableStep(const CancellableStep&) = delete;
    CancellableStep& operator=(const CancellableStep&) = delete;

    [[nodiscard]] const catalogue::CancelToken& token() const { return *m_token; }

private:
    std::shared_ptr<catalogue::CancelToken> m_token;
};

// Whether a launch is in the part that may be called off now. Any thread.
[[nodiscard]] bool launch_cancellable();

// Cancels every launch in that part; false when there was none (nothing happens then). Any thread.
bool cancel_launches();

} // namespace tolvex::launch
