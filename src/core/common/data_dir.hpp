#pragma once
// The per-user application data folder and the fixed paths inside it. These only build paths;
// callers create the folders they write into. Any thread.
#include <filesystem>
#include <string_view>

namespace tolvex::common {

// base/TolvexLauncher, where base is the roaming application data folder ("." when there is none).
// A folder left under the earlier name "Vornacle" is renamed to the current name when the current
// one does not exist yet.
[[nodiscard]] std::filesystem::path app_data_dir();
[[nodiscard]] std::filesystem::path minecraft_dir();
[[nodiscard]] std::filesystem::path versions_dir();
[[nodiscard]] std::filesystem::path libraries_dir();
[[nodiscard]] std::filesystem::path assets_dir();
// Callers check the id with is_plain_name first; the id is appended unchanged.
[[nodiscard]] std::filesystem::path natives_dir(std::string_view version_id);
[[nodiscard]] std::filesystem::path runtime_dir(std::string_view component);
[[nodiscard]] std::filesystem::path pid_file_path();
[[nodiscard]] std::filesystem::path launch_debug_log_path();

} // namespace tolvex::common
