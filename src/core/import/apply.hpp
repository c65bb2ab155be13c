#pragma once
// Applying a plan: worlds into the game folder's "saves", resource and shader packs into their
// folders, and another launcher's options file over the game's own after a backup. Every item is
// built beside its destination under a temporary name and renamed into place, so an apply that
// fails or is killed part-way leaves each item either as it was or complete.
#include "core/common/result.hpp"
#include "core/import/plans.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::import {

// `name` when nothing of that name exists in `folder`, else "{stem} ({n}){ext}" for the first free
// n from 2 to 999, else "{stem}-{uuid}{ext}" (unchecked). The extension starts at the last '.'
// unless that is the first character. Any thread.
[[nodiscard]] std::string unique_copy_name(const std::filesystem::path& folder, std::string_view name);

// Copies the tree of `source` into `destination` (created with its parents), replacing files of
// the same name. Links to folders inside the tree are left out (one may lead to the home folder or
// back up the tree), as are dangling links, FIFOs, sockets and devices; a link to a file is copied as
// a plain file with its target's content. A folder inside that cannot be listed fails naming it. Refuses
// with "Refusing to copy '{}' into '{}' — one is inside the other, which would copy forever." when
// either lies inside the other; any other failure is the OS text. Any thread.
[[nodiscard]] Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the chosen worlds of `saves` into the game folder's "saves" and answers how many were
// copied. Decisions with a key that is not a plain name, or whose world is gone or is a link, are
// passed over. Each item is applied under its own lock, held across processes, so two applies of one
// item take turns. The first failure ends the apply with its message (earlier items stay). Blocking
// pool.
[[nodiscard]] Result<std::uint64_t> apply_import_worlds(const std::filesystem::path& saves,
                                                        const std::vector<ItemDecision>& decisions);

// The same for the entries of a pack folder into `destination`: real folders, and files or links
// to files (copied as plain files); links to folders, FIFOs, sockets and devices are passed over.
[[nodiscard]] Result<std::uint64_t> apply_import_files(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       const std::vector<ItemDecision>& decisions);

// Copies `options` over the game folder's "options.txt", keeping the old file first as
// "options.txt.bak-{unix seconds of now}" (with "-2", "-3", ... when that name is taken). The
// launcher's own options file given as the source is left as it is. Blocking pool.
[[nodiscard]] Status apply_import_options(const std::filesystem::path& options,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Settles what applies killed during a replacement left beside their items (the old item put
// back under its name, unfinished copies removed), for every item no running apply holds, and the
// fixed-name item folders of earlier builds in the game folder's saves and pack folders. Called
// once at start-up, before the temporary-file sweep. Blocking; any thread.
void settle_import_leftovers();

// Every single-file copy of the applies goes through this function (from, to: replace `to`).
// Tests replace it to make a copy fail or wait part-way; an empty function restores the plain copy.
// Returns the one it replaced. Set it only while no apply runs.
using FileCopier = std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
FileCopier set_file_copier(FileCopier copier);

// Copies `from` to `to` through a temporary file beside `to` that is renamed into place, so `to` is
// the old file or the whole new one, never a torn one. A source that is the destination itself is
// left alone (copying a file onto itself would empty it). Fails with the OS text. Any thread.
[[nodiscard]] Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// A pack or mod file larger than a jar the user adds by hand may be (common::ForeignJarCap) is
// refused before anything is copied: "Cannot import {}: it is larger than the {} MiB a mod or pack
// may be". A size that cannot be read passes; the copy reports that file. Any thread.
[[nodiscard]] Status check_import_file_size(const std::filesystem::path& file, std::string_view name);

} // namespace tolvex::import
