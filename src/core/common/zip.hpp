#pragma once
// Reading ZIP archives (jars): entries in archive order with their names as stored; Deflate,
// Deflate64, bzip2, LZMA, XZ and Zstandard entries. Any thread.
#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::common {

struct ZipEntry {
    std::string name; // as stored in the archive, '/' separated
    bool is_directory = false;
    std::uint64_t size = 0; // uncompressed
    bool size_known = false; // whether the archive declares `size`
};

// The entries of an archive in archive order.
[[nodiscard]] Result<std::vector<ZipEntry>> list_zip(const std::filesystem::path& archive);

// The most bytes a whole-entry read takes unless its caller names another bound: the entries read
// whole are descriptors and manifests of a few KiB, while a few KiB of an archive can inflate to
// gigabytes.
inline constexpr std::uint64_t WholeEntryCap = 16ull << 20;

// The bytes of the first entry named exactly `name`; nullopt when there is none. An entry that
// inflates past `limit` fails with "Entry {} holds more than {} bytes", without holding more than
// `limit` bytes.
[[nodiscard]] Result<std::optional<std::string>> read_zip_entry(const std::filesystem::path& archive,
                                                               std::string_view name,
                                                               std::uint64_t limit = WholeEntryCap);

// Reads the current entry whole, at most `limit` bytes (failing as read_zip_entry does past them).
// Call it at most once per entry.
using ZipEntryRead = std::function<Result<std::string>(std::uint64_t limit)>;
// Walks the entries in order; `visit` gets each entry and a reader of its bytes and returns false to
// stop the walk.
using ZipVisitor = std::function<bool(const ZipEntry& entry, const ZipEntryRead& read)>;
[[nodiscard]] Status for_each_zip_entry(const std::filesystem::path& archive, const ZipVisitor& visit);

// Receives an entry's bytes piece by piece; a failure stops the copy with that message.
using ZipChunkSink = std::function<Status(std::string_view chunk)>;
// Copies the current entry to `sink` in pieces, never more than `limit` bytes: an entry that holds
// more fails with "Entry {} holds more than {} bytes" before the bytes past the limit are handed
// on. Call it at most once per entry.
using ZipEntryCopy = std::function<Status(const ZipChunkSink& sink, std::uint64_t limit)>;
using ZipStreamVisitor = std::function<bool(const ZipEntry& entry, const ZipEntryCopy& copy)>;
// Walks the entries in order like for_each_zip_entry, but hands each entry's bytes on in pieces, so
// an entry is never held whole in memory.
[[nodiscard]] Status for_each_zip_entry_streamed(const std::filesystem::path& archive, const ZipStreamVisitor& visit);

} // namespace tolvex::common
