/*
 * Passes text and paths through byte for byte in both directions: nothing is converted or
 * validated, code_page_text always has a result, and short_path returns the path it was given.
 */
#include "platform/path_text.hpp"

namespace tolvex::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

} // namespace tolvex::platform

namespace tolvex::platform {

std::uint32_t system_code_page() { return 0; }

std::optional<std::string> code_page_text(std::string_view text) { return std::string(text); }

std::filesystem::path short_path(const std::filesystem::path& path) { return path; }

} // namespace tolvex::platform
