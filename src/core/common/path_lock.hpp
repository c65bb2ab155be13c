#pragma once
// A process-wide lock per file path, held around every read-modify-write of a file that several
// commands rewrite whole (a folder's modrinth_metadata.json), so that one writer cannot overwrite
// the records another has just added.
#include <filesystem>
#include <mutex>

namespace tolvex::common {

// Locks the mutex of `path`, keyed by its absolute, lexically normal form (so "a/./b" and "a/b" share
// one lock), and returns the held lock. The mutexes live as long as the process. Any thread; do not
// call it again for the same path while holding its lock.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

} // namespace tolvex::common
