#pragma once
// Import plans: one row per world, pack or saved server of a source, marked when the launcher's
// game folder already has an item of that name, and the user's decision for each row.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::import {

struct ImportPlanItem {
    std::string key;   // the world's folder name, the pack's name, the server's address
    std::string label; // what the user sees
    bool conflict = false;
    // Null for servers, and for a folder whose size walk the entry cap cut short (unknown).
    std::optional<std::uint64_t> sizeBytes;

    bool operator==(const ImportPlanItem&) const = default;
};

constexpr auto describe(std::type_identity<ImportPlanItem>) {
    return json::record<ImportPlanItem>("ImportPlanItem", json::field("key", &ImportPlanItem::key),
                                        json::field("label", &ImportPlanItem::label),
                                        json::field("conflict", &ImportPlanItem::conflict),
                                        json::field("sizeBytes", &ImportPlanItem::sizeBytes));
}

enum class ImportResolution { Skip, Overwrite, Copy };

struct ItemDecision {
    std::string key;
    ImportResolution resolution = ImportResolution::Skip;

    bool operator==(const ItemDecision&) const = default;
};

// "skip", "overwrite" or "copy".
[[nodiscard]] std::string_view resolution_text(ImportResolution resolution);

// Reads the `decisions` argument: an array of {key, resolution} objects (unknown keys ignored) or
// [key, resolution] pairs. One bad decision refuses the whole list with the reader's message:
// "missing field `key`", "unknown variant `x`, expected one of `skip`, `overwrite`, `copy`",
// "invalid type: string \"x\", expected struct ItemDecision", ... Any thread.
[[nodiscard]] Result<std::vector<ItemDecision>> read_item_decisions(const json::Value& value);

// The two pack folders the file plan and apply accept; any other category fails with
// "Unknown import category: {}" before anything is read or written.
[[nodiscard]] Status check_import_category(std::string_view category);

// The deepest folder level the size walk looks into below the folder it was given.
inline constexpr int MaxSizeWalkDepth = 128;
// The most entries (files, folders and links) the size walks of one plan visit, its rows together:
// far more than a saves or pack folder holds, far fewer than a whole disk (a plan of "/" would
// otherwise list everything below it, about a minute). The rows share it as dir_sizes_bytes says;
// a row whose walk it cuts short has no size (unknown).
inline constexpr std::uint64_t SizeWalkEntryCap = 200000;

// The entries the size walks of one plan may still visit.
struct SizeWalkBudget {
    std::uint64_t entries_left = SizeWalkEntryCap;
};

// The bytes of every file below `folder` (the folder itself may be a link; links to folders inside
// it are not descended into, links to files count their target's size). Unreadable parts count as
// 0. Nothing (an unknown size) when the walk would visit more entries than `budget` has left; every
// entry visited is taken from it. Any thread.
[[nodiscard]] std::optional<std::uint64_t> dir_size_bytes(const std::filesystem::path& folder, SizeWalkBudget& budget);
// The same with a budget of its own of SizeWalkEntryCap entries.
[[nodiscard]] std::optional<std::uint64_t> dir_size_bytes(const std::filesystem::path& folder);

// The entries the size walk of one row keeps back for each row after it (less when the budget
// left is small): a pack or world of this many entries still gets its size after a huge one.
inline constexpr std::uint64_t SizeWalkRowReserve = 1000;

// The sizes of the rows' folders, in their order, within `entry_cap` entries in all: each folder's
// walk may use what the rows before it left, except a share kept for each row after it
// (SizeWalkRowReserve at most, the shares together at most half of what is left). Nothing for a
// folder whose walk its budget cut short. Any thread.
[[nodiscard]] std::vector<std::optional<std::uint64_t>>
dir_sizes_bytes(const std::vector<std::filesystem::path>& folders,
                std::uint64_t entry_cap = SizeWalkEntryCap);

// One row per entry of `source` (names that are not exactly UTF-8 or begin with '.' left out),
// marked when `destination` has an entry of that name, sorted by lower-cased name (stable). A
// source that is not a folder gives no rows; one that cannot be listed fails with the OS text.
// Their size walks share `entry_cap` entries (dir_sizes_bytes).
[[nodiscard]] Result<std::vector<ImportPlanItem>> plan_import_files(const std::filesystem::path& source,
                                                                    const std::filesystem::path& destination,
                                                                    std::uint64_t entry_cap = SizeWalkEntryCap);

// One row per readable world of `saves`, in listing order, marked when the launcher's own saves
// folder has a world folder of the same name ignoring case. Fails with the world list's message.
// Their size walks share `entry_cap` entries (dir_sizes_bytes).
[[nodiscard]] Result<std::vector<ImportPlanItem>> plan_import_worlds(const std::filesystem::path& saves,
                                                                     std::uint64_t entry_cap = SizeWalkEntryCap);

} // namespace tolvex::import
