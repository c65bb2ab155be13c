/*
 * Turns file names into displayable text and tests names purely as strings, without looking at the
 * disk.
 */
#include "core/library/text.hpp"

#include "core/common/names.hpp"
#include "core/common/utf8.hpp"
#include "platform/path_text.hpp"

namespace tolvex::library {

std::string name_text(const std::filesystem::path& name) { return utf8_lossy(platform::path_to_utf8(name)); }

bool is_plain_file_name(std::string_view name) {
    return common::is_plain_name(name) && name.find(':') == std::string_view::npos;
}

bool is_jar_name(std::string_view name) {
    auto dot = name.rfind('.');
    // ".jar" stops here because its dot is at 0, while "a.b.jar" passes.
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "jar";
}

} // namespace tolvex::library
