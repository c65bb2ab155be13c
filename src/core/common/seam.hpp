#pragma once
// The slot of a seam: a function, or a record of functions, that tests put in place of an outside
// effect (a system call, a clock). The one in place is read under a mutex and each caller keeps its
// own reference for its call, so a replacement in the meantime never pulls it away. Any thread.
#include <memory>
#include <mutex>
#include <utility>

namespace tolvex::common {

template <class T> class SeamSlot {
public:
    // What is in place, or null when nothing is (the system's own effect serves).
    [[nodiscard]] std::shared_ptr<const T> current() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    // Puts `value` in place, or nothing when `in_place` is false, and answers what was in place
    // before (a default T when nothing was).
    T replace(T value, bool in_place) {
        auto next = in_place ? std::make_shared<const T>(std::move(value)) : nullptr;
        std::lock_guard lock(m_mutex);
        auto previous = std::exchange(m_value, std::move(next));
        return previous ? *previous : T{};
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const T> m_value;
};

} // namespace tolvex::common
