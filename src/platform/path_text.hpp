#pragma once
// The one pair of conversions between the core's text (UTF-8) and file system paths. On Linux a
// path is its bytes; on Windows a path is UTF-16, and std::filesystem would read a std::string in
// the C runtime's code page (so "Jörg" would become "JÃ¶rg"), which is why the core never builds a
// path from text, nor text from a path, any other way.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvex::platform {

// The path named by UTF-8 `text`; on Windows an ill-formed sequence becomes U+FFFD. Any thread.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text; on Windows an unpaired surrogate becomes U+FFFD. On Linux the bytes as
// they are (a name need not be UTF-8 there). Any thread.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

} // namespace tolvex::platform
