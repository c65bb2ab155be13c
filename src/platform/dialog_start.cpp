/*
 * Picks the folder a file dialog opens in and combines it with the path proposed for the dialog.
 */
#include "platform/dialog_start.hpp"

#include "platform/platform.hpp"

#include <system_error>

namespace tolvex::platform {

std::filesystem::path dialog_start_folder() {
    // With the error_code overload a failed lookup does not throw; it yields false, and the next
    // folder is tried.
    std::error_code ec;
    if (auto documents = documents_dir(); documents && std::filesystem::is_directory(*documents, ec)) return *documents;
    if (auto home = home_dir(); home && std::filesystem::is_directory(*home, ec)) return *home;
    return {};
}

std::filesystem::path dialog_start_path(const std::filesystem::path& default_path, const std::filesystem::path& start_folder) {
    if (default_path.is_absolute() || start_folder.empty()) return default_path;
    if (default_path.empty()) return start_folder;
    return start_folder / default_path;
}

} // namespace tolvex::platform
