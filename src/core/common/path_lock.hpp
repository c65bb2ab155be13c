#pragma once
// One process-wide mutex per path, for read-modify-write cycles on files the core shares between
// threads (a metadata file, a list of servers). An atomic write keeps a file whole, but two threads
// that each read, change and write the same file still lose one of the two changes; holding the
// path's lock across the whole cycle makes them take turns.
//
// Use: `auto guard = tolvex::common::lock_path(folder_or_file);` then read, change and write. Pick one
// path per shared file (or per folder holding such files) and use it at every writer. The lock is not
// re-entrant: a function holding it must not call another function that takes the same path's lock.
// It orders threads of this process only; other processes are not held back.
#include <filesystem>
#include <mutex>

namespace tolvex::common {

// Locks the mutex for `path`, made absolute and lexically normal (so "a/./b" and "a/b/" share one
// lock; links are not resolved). The mutexes live for the whole process. Any thread; never fails.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

} // namespace tolvex::common
