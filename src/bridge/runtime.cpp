#include "bridge/runtime.hpp"

namespace tolvex::bridge {

WorkerPool::WorkerPool(std::size_t max_threads) : m_max(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.clear();
        threads = std::move(m_threads);
    }
    for (auto& t : threads) t.request_stop();
    // A worker that checked the stop before it was requested is waiting by the time the lock is
    // free again, and gets the notification.
    { std::lock_guard lock(m_mutex); }
    m_ready.notify_all();
    // jthread joins on destruction.
}

void WorkerPool::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Every queued job that no idle worker can take gets a worker of its own, up to the cap.
    if (m_jobs.size() > m_idle && m_threads.size() < m_max)
        m_threads.emplace_back([this](std::stop_token stop) { work(stop); });
    m_ready.notify_one();
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void WorkerPool::work(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_ready.wait(lock, [&] { return stop.stop_requested() || !m_jobs.empty(); });
        --m_idle;
        if (stop.stop_requested()) return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The dispatcher and run_blocking catch for themselves; nothing may end a worker.
        }
        lock.lock();
    }
}

// The caps follow the usual async-runtime sizes: plenty of room for tasks that wait on the network,
// and a large blocking pool since each blocking job holds its thread for the whole call.
Runtime::Runtime() : m_tasks(256), m_blocking(512) {}

Runtime& Runtime::instance() {
    static Runtime runtime;
    return runtime;
}

} // namespace tolvex::bridge
