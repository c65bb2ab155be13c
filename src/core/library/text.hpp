#pragma once
// Text rules the mod library shares: Unicode lower case, file names as text, plain file names.
#include "core/common/text_case.hpp"
#include "core/common/utf8.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvex::library {

// Lower case by the full Unicode mapping (root locale); see core/common/text_case.hpp.
using common::unicode_lower;

// The text form of a file name: valid UTF-8 unchanged, every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string name_text(const std::filesystem::path& name);
using common::utf8_lossy;
using common::is_valid_utf8;

// A name that may be joined to a mod folder: not empty, not "." or "..", none of "\", "/" and ":"
// (the shared path-component check plus the colon that Windows reads as a stream or drive marker).
[[nodiscard]] bool is_plain_file_name(std::string_view name);

// Whether a folder entry's name has the extension "jar": the text after the last dot, compared
// exactly; a name whose only dot is its first character has no extension.
[[nodiscard]] bool is_jar_name(std::string_view name);

} // namespace tolvex::library
