#pragma once
// File helpers every subsystem shares: whole-file reads that tell "missing" from "unreadable", and
// atomic writes (a temporary file beside the target, renamed into place).
#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolvex::common {

// "{} (os error {})" for an operating-system failure.
[[nodiscard]] std::string os_error_text(const std::error_code& ec);

enum class ReadError { Missing, Unreadable };
struct ReadFailure {
    ReadError kind;
    std::string message;
};

// Reads a whole file. Any thread.
[[nodiscard]] std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path);

// Reads a file piece by piece, handing each piece to `chunk` (never the whole file at once).
// Any thread; fails like read_file.
[[nodiscard]] std::expected<void, ReadFailure> read_file_chunks(const std::filesystem::path& path,
                                                                const std::function<void(std::string_view)>& chunk);

enum class FileMode { Normal, OwnerOnly };

// Writes `bytes` to a temporary file in the same folder, flushes it, and renames it over `path`, so
// readers see the old file or the new one, never a torn one. The parent folder must exist.
// OwnerOnly creates the file with mode 0600. Any thread; the message is the OS error text.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       FileMode mode = FileMode::Normal);

// A new temporary path in the folder of `path`: ".tolvex-<pid>-<n>.tmp", short whatever the length
// of the target's own name, and never the same twice in one process. Any thread.
[[nodiscard]] std::filesystem::path temp_path_beside(const std::filesystem::path& path);

// Removes, below `root` (links are not followed), the temporary files that processes of this
// program left when they died: names made by temp_path_beside, and the older form
// "<name>.<pid>.<n>.tmp", whose pid is no running process. Folders named in `skip` are not entered
// (the user's own worlds and the web view's store). Returns how many files were removed; failures
// are passed over. Blocking; any thread.
std::size_t sweep_stale_temps(const std::filesystem::path& root, const std::vector<std::string>& skip = {});

// Flushes to the disk everything written so far on the file system that holds `folder` (one call
// in place of one flush per file). Any thread; the message is the OS error text.
[[nodiscard]] Status sync_file_system(const std::filesystem::path& folder);

} // namespace tolvex::common
