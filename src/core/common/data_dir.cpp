/*
 * Derives the launcher's paths from app_data_dir, directly or through minecraft_dir. Nothing is
 * cached, so each call looks at the disk again, and whichever path is asked for first may trigger
 * the rename of the older folder.
 */
#include "core/common/data_dir.hpp"

#include "platform/platform.hpp"
#include "platform/path_text.hpp"

#include <system_error>

namespace tolvex::common {
namespace fs = std::filesystem;

fs::path app_data_dir() {
    fs::path base = platform::roaming_app_data_dir().value_or(fs::path("."));
    fs::path current = base / "TolvexLauncher";
    std::error_code ec;
    // Checked first, so when both folders exist the current one wins and the older stays
    // untouched.
    if (fs::exists(current, ec)) return current;
    fs::path legacy = base / "Vornacle";
    ec.clear();
    if (fs::exists(legacy, ec)) {
        // The outcome is deliberately ignored: the current path is returned either way.
        fs::rename(legacy, current, ec);
    }
    return current;
}

fs::path minecraft_dir() { return app_data_dir() / "minecraft"; }
fs::path versions_dir() { return minecraft_dir() / "versions"; }
fs::path libraries_dir() { return minecraft_dir() / "libraries"; }
fs::path assets_dir() { return minecraft_dir() / "assets"; }
// An absolute id would replace the left side of the / operator, hence the name check callers make.
fs::path natives_dir(std::string_view version_id) { return minecraft_dir() / "natives" / platform::path_from_utf8(version_id); }
fs::path runtime_dir(std::string_view component) { return app_data_dir() / "runtime" / platform::path_from_utf8(component); }
fs::path pid_file_path() { return app_data_dir() / "minecraft.pid"; }
fs::path launch_debug_log_path() { return app_data_dir() / "launch_debug.log"; }

} // namespace tolvex::common
