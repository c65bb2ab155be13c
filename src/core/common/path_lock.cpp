#include "core/common/path_lock.hpp"

#include <map>
#include <memory>
#include <system_error>

namespace tolvex::common {

namespace {

// The key is the absolute, lexically normal path without a trailing separator, so one folder
// named two ways maps to one mutex.
std::filesystem::path lock_key(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        absolute = path;
    std::filesystem::path normal = absolute.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

} // namespace

std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path) {
    // The table's mutexes are never removed: a lock handed out must stay valid for as long as any
    // thread holds it, and the number of distinct paths a run touches is small.
    static std::mutex table_mutex;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> table;
    std::mutex* entry = nullptr;
    {
        std::lock_guard guard(table_mutex);
        auto& slot = table[lock_key(path)];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        entry = slot.get();
    }
    return std::unique_lock<std::mutex>(*entry);
}

} // namespace tolvex::common
