#pragma once
#include "core/common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvex::common {

// SHA-1 of `bytes` as 40 lower-case hexadecimal characters. Any thread; cannot fail.
[[nodiscard]] std::string sha1_hex(std::string_view bytes);

// SHA-1 of a file's content, read in pieces so a large file is never held in memory whole. Fails
// with the OS error text when the file cannot be opened or read. Any thread.
[[nodiscard]] Result<std::string> sha1_file_hex(const std::filesystem::path& path);

} // namespace tolvex::common
