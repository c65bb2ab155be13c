#pragma once
// One process-wide mutex per path, for read-modify-write cycles on files the core shares between
// threads (a metadata file, a list of servers). An atomic write keeps a file whole, but two threads
// that each read, change and write the same file still lose one of the two changes; holding the
// path's lock across the whole cycle makes them take turns.
//
// Use: `auto guard = tolvex::common::lock_path(folder_or_file);` then read, change and write. Pick one
// path per shared file (or per folder holding such files) and use it at every writer. The lock is not
// re-entrant: a function holding it must not call another function that takes the same path's lock.
// It orders threads of this process only; ProcessLock below also holds other processes back.
#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvex::common {

// Locks the mutex for `path`, made absolute and lexically normal (so "a/./b" and "a/b/" share one
// lock; links are not resolved). The mutexes live for the whole process. Any thread; never fails.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

// A lock on one path held across threads and processes: an exclusive flock on a small lock file
// in the data folder's "locks" folder, named by the digest of the path's lock key (made as for
// lock_path). The operating system drops the lock when its holder ends, even by kill -9, so a held
// lock always belongs to a running holder. The lock file also keeps a note: what its holder is in
// the middle of (the temporary names of a replacement), so the next holder can settle what a killed
// one left behind. A lock file is removed when its holder lets go with no note left in it.
class ProcessLock {
public:
    // Blocks until the lock is free. Fails with the OS text when the lock file cannot be opened.
    // Any thread; not re-entrant (a second acquire of one path in one thread waits for ever).
    [[nodiscard]] static Result<ProcessLock> acquire(const std::filesystem::path& path);
    ProcessLock(ProcessLock&& other) noexcept;
    ProcessLock& operator=(ProcessLock&& other) noexcept;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;
    ~ProcessLock();

    // The note left by the last holder ("" when none), and a new one in its place ("" clears it).
    [[nodiscard]] std::string note() const;
    [[nodiscard]] Status set_note(std::string_view text);

    // Calls `visit` for every lock file that no one holds now and whose note is not empty, with
    // the lock held, so what killed holders left can be settled at start-up. Blocking; any thread.
    static void visit_abandoned(const std::function<void(ProcessLock&)>& visit);

private:
    ProcessLock(int fd, std::filesystem::path file) : m_fd(fd), m_file(std::move(file)) {}
    void release();
    int m_fd = -1;
    std::filesystem::path m_file;
};

} // namespace tolvex::common
