#include "platform/path_text.hpp"

#include "platform/windows/win_util.hpp"

namespace tolvex::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win::wide(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return win::narrow(path.native()); }

} // namespace tolvex::platform
