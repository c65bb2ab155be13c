#pragma once
// Where the platform's file dialogs open. A dialog given no folder would open in the process's
// working folder, which for a launcher started from a terminal or a shortcut is an accident; so
// it opens in the user's documents folder, else the home folder.
#include <filesystem>

namespace tolvex::platform {

// The user's documents folder when it exists, else the home folder; empty when neither is known.
[[nodiscard]] std::filesystem::path dialog_start_folder();

// The path a dialog starts at for the `default_path` the interface proposes: an absolute path as it
// is; a bare file name or a relative path inside `start_folder`; nothing proposed: `start_folder`.
// Without a start folder the proposal is kept as it is.
[[nodiscard]] std::filesystem::path dialog_start_path(const std::filesystem::path& default_path,
                                                      const std::filesystem::path& start_folder);

} // namespace tolvex::platform
