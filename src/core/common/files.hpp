#pragma once
// File helpers every subsystem shares: whole-file reads that tell "missing" from "unreadable", and
// atomic writes (a temporary file beside the target, renamed into place).
#include "core/common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

enum class FileMode { Normal, OwnerOnly };

// Writes `bytes` to a temporary file in the same folder, flushes it, and renames it over `path`, so
// readers see the old file or the new one, never a torn one. The parent folder must exist.
// OwnerOnly creates the file with mode 0600. Any thread; the message is the OS error text.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       FileMode mode = FileMode::Normal);

} // namespace tolvex::common
