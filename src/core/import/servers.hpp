#pragma once
// The saved-servers import: the other launcher's servers.dat as plan rows, and the merge of the
// chosen servers into the game folder's own servers.dat.
#include "core/common/result.hpp"
#include "core/import/plans.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tolvex::import {

// One row per entry of the source file with a name and an address, in file order, marked when the
// own list has that address ignoring case. Fails with the read's text, or "servers.dat NBT error:
// {}". An own file that does not read counts as an empty list. Blocking pool.
[[nodiscard]] Result<std::vector<ImportPlanItem>> plan_import_servers(const std::filesystem::path& source);

// Merges the chosen servers into the own servers.dat and answers how many were written. Other tags
// of the own entries and of the file's root are kept. Either file failing to read or decode fails
// the merge before anything is written ("servers.dat NBT error: {}" for a decoding failure); an
// icon too long for the format is left out, a name or address too long refuses the merge. The file
// is replaced atomically. Blocking pool.
[[nodiscard]] Result<std::uint64_t> merge_import_servers(const std::filesystem::path& source,
                                                         const std::vector<ItemDecision>& decisions);

} // namespace tolvex::import
