#pragma once
// Judging an item by the link itself. On Linux a link is a symbolic link; on Windows it is any
// reparse point (symbolic links, junctions, mount points), which MinGW's symlink_status does not
// tell apart from what they point to. Every link check of the core goes through here.
#include <filesystem>
#include <system_error>

namespace tolvex::platform {

// True when `path` itself is a link or reparse point; false when it is not or does not exist.
// Any thread.
[[nodiscard]] bool is_link_or_reparse_point(const std::filesystem::path& path);

// Removes the link at `path`, never what it points to (a link to a folder is removed as the link
// it is). Any thread.
[[nodiscard]] std::error_code remove_link(const std::filesystem::path& path);

} // namespace tolvex::platform
