/*
 * Both functions act on the path's own entry and never follow a link, so what the link points to
 * stays untouched.
 */
#include "platform/links.hpp"

#include <cerrno>
#include <unistd.h>

namespace tolvex::platform {

bool is_link_or_reparse_point(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

std::error_code remove_link(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

} // namespace tolvex::platform
