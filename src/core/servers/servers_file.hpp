#pragma once
// The game's servers.dat as a file: its copy, kept beside it while the file is written through (a
// servers.dat with a second name, shared with another game folder, cannot be replaced by a rename),
// and a reader that undoes such a write when it was cut short.
#include "core/common/result.hpp"
#include "core/servers/nbt.hpp"

#include <filesystem>

namespace tolvex::servers {

// The copy of the list kept before the file at `servers_dat` is written through:
// "servers.dat.bak" beside that name.
[[nodiscard]] std::filesystem::path servers_dat_copy(const std::filesystem::path& servers_dat);

enum class LockHeld { No, Yes };

// Reads and decodes the list at `servers_dat` (gzip-compressed or not). A file that reads but does
// not decode while the copy beside it does is taken for a write-through that was cut short (such a
// file begins with NUL until the write is done, so it never decodes): under the file's process lock
// (common::ProcessLock of its write target, which the caller holds already when `held` says so) it
// is written again from the copy, and the copy's list is answered. Fails with the reader's text, the
// codec's, or "servers.dat NBT error: {}" with the decoder's, each of the file itself. Blocking; any
// thread.
[[nodiscard]] Result<ServersDat> read_servers_dat_file(const std::filesystem::path& servers_dat,
                                                       LockHeld held = LockHeld::No);

} // namespace tolvex::servers
