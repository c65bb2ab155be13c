#pragma once
// The asynchronous runtime the commands run on: a task pool for spawned commands and a separate
// blocking pool for long file, process and Java work. Both grow on demand (a task may sleep for
// seconds between download attempts, so a small fixed pool would starve the others) up to a cap.
#include "core/common/result.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tolvex::bridge {

// A pool of owned threads that starts a new worker whenever a job arrives and no worker is idle,
// until `max_threads`. Idle workers wait for the next job. The destructor drops queued jobs, lets
// running ones finish and joins every worker.
// The workers wait on a plain condition variable and see the stop in its predicate: a wait with a
// stop token registers a stop callback, and with GCC 12's library on Windows (no futex) the end of
// that callback can be missed by the worker when the stop comes as it wakes, which then never
// ends and the destructor's join never returns.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job. Any thread. A job must not let an exception escape; one that does is swallowed.
    void post(std::function<void()> job);

    // Workers started so far (for tests).
    [[nodiscard]] std::size_t thread_count() const;

private:
    void work(std::stop_token stop);

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::jthread> m_threads;
    std::size_t m_idle = 0;
    std::size_t m_max;
};

class Runtime {
public:
    Runtime();
    // The process-wide runtime, created on first use. Any thread.
    [[nodiscard]] static Runtime& instance();

    // Runs `task` as a spawned task. Any thread; returns at once.
    void spawn(std::function<void()> task) { m_tasks.post(std::move(task)); }

    // Runs `job` on the blocking pool and waits for it. When the job throws, the answer is the
    // runtime's description of the failed task ("task panicked: ..."). Call from a spawned task or a
    // thread of the caller's own; never from the blocking pool itself holding a lock the job needs.
    template <class F>
    [[nodiscard]] auto run_blocking(F job) -> Result<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> packaged(std::move(job));
        auto future = packaged.get_future();
        m_blocking.post([p = std::make_shared<std::packaged_task<R()>>(std::move(packaged))] { (*p)(); });
        try {
            if constexpr (std::is_void_v<R>) {
                future.get();
                return {};
            } else {
                return future.get();
            }
        } catch (const std::exception& e) {
            return fail(fmt::format("task panicked: {}", e.what()));
        } catch (...) {
            return fail("task panicked");
        }
    }

    [[nodiscard]] WorkerPool& tasks() { return m_tasks; }
    [[nodiscard]] WorkerPool& blocking() { return m_blocking; }

private:
    WorkerPool m_tasks;
    WorkerPool m_blocking;
};

// Shorthand for Runtime::instance().run_blocking(job).
template <class F>
[[nodiscard]] auto run_blocking(F job) {
    return Runtime::instance().run_blocking(std::move(job));
}

} // namespace tolvex::bridge
