#pragma once
// One answer handed from the thread that makes it to the thread that waits for it.
#include <future>
#include <memory>
#include <utility>

namespace tolvex::common {

// A promise whose answering side holds the shared state: the state lives until set_value has
// returned on the answering thread. With a promise on the waiting thread's stack, the waiter may
// wake, return and destroy the promise while set_value is still running (it is not over when the
// waiter wakes), and with libstdc++ on Windows, whose futures wait on a mutex and a condition
// variable, set_value then unlocks a mutex already freed.
template <class T>
class Handoff {
public:
    Handoff() : m_promise(std::make_shared<std::promise<T>>()), m_future(m_promise->get_future()) {}

    // The answering side's callable (copyable, for std::function): sets the answer once.
    [[nodiscard]] auto answer() const {
        return [promise = m_promise](T value) { promise->set_value(std::move(value)); };
    }
    // Waits for the answer. Once.
    [[nodiscard]] T wait() { return m_future.get(); }

private:
    std::shared_ptr<std::promise<T>> m_promise;
    std::future<T> m_future;
};

} // namespace tolvex::common
