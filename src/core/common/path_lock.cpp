#include "core/common/path_lock.hpp"

#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace tolvex::common {

std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path) {
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::string key = absolute.lexically_normal().string();
    std::mutex* m = nullptr;
    {
        std::lock_guard guard(table_mutex);
        auto& slot = table[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

} // namespace tolvex::common
