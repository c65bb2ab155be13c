#pragma once
// Files that stand for what a game folder may hold in place of a plain file.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvex::test {

// A FIFO that nobody writes (a blocking open of it never returns), and a sparse file of `size`
// bytes (no disk, but that much memory when read whole), with their parent folders. False on failure.
[[nodiscard]] bool make_fifo(const std::filesystem::path& path);
[[nodiscard]] bool make_sparse_file(const std::filesystem::path& path, std::uint64_t size);

// The bytes of a ZIP archive with one Deflate entry `name` that inflates to `inflated` spaces and
// declares that size: a few KiB on disk for any size below 4 GiB.
[[nodiscard]] std::string zip_inflating_to(const std::string& name, std::uint32_t inflated);

} // namespace tolvex::test
