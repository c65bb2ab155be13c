#include "platform/links.hpp"

#include "platform/windows/win_util.hpp"

namespace tolvex::platform {

bool is_link_or_reparse_point(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::error_code remove_link(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {static_cast<int>(::GetLastError()), std::system_category()};
    // A link to a folder (a junction or a folder symbolic link) is a folder entry of its own:
    // RemoveDirectoryW removes the entry and leaves the target alone.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                                   : ::DeleteFileW(path.c_str());
    if (!removed) return {static_cast<int>(::GetLastError()), std::system_category()};
    return {};
}

} // namespace tolvex::platform
