#include "core/import/plans.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/utf8.hpp"
#include "core/library/mod_folders.hpp"
#include "core/library/text.hpp"
#include "core/servers/worlds.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace tolvex::import {
namespace fs = std::filesystem;

namespace {

Result<ImportResolution> read_resolution(const json::Value& v) {
    if (!v.is_string()) return json::detail::type_error(v, "enum ImportResolution");
    const auto& text = v.get_ref<const std::string&>();
    if (text == "skip") return ImportResolution::Skip;
    if (text == "overwrite") return ImportResolution::Overwrite;
    if (text == "copy") return ImportResolution::Copy;
    return fail(fmt::format("unknown variant `{}`, expected one of `skip`, `overwrite`, `copy`", text));
}

Result<ItemDecision> read_decision(const json::Value& v) {
    ItemDecision d;
    if (v.is_object()) {
        // Members in the value's order, then the first missing key in declaration order.
        bool have_key = false;
        bool have_resolution = false;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "key") {
                auto key = json::from_value<std::string>(it.value());
                if (!key) return fail(key.error());
                d.key = std::move(*key);
                have_key = true;
            } else if (it.key() == "resolution") {
                auto r = read_resolution(it.value());
                if (!r) return fail(r.error());
                d.resolution = *r;
                have_resolution = true;
            }
        }
        if (!have_key) return fail("missing field `key`");
        if (!have_resolution) return fail("missing field `resolution`");
        return d;
    }
    if (v.is_array()) {
        if (v.size() < 2) return fail(fmt::format("invalid length {}, expected struct ItemDecision with 2 elements", v.size()));
        if (v.size() > 2) return fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        auto key = json::from_value<std::string>(v[0]);
        if (!key) return fail(key.error());
        auto r = read_resolution(v[1]);
        if (!r) return fail(r.error());
        return ItemDecision{std::move(*key), *r};
    }
    return json::detail::type_error(v, "struct ItemDecision");
}

// "exists" as the plans and applies mean it: the file system can describe the path (links
// followed).
bool present(const fs::path& p) { return library::path_exists(p); }

using NodeSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// False when the budget ran out (the total is then only part of the size).
bool size_walk(const fs::path& folder, int depth, NodeSet& visited, SizeWalkBudget& budget, std::uint64_t& total) {
    // A folder seen before (a bind mount of a folder inside itself shows it again under a new
    // name) is counted once: walking it again would multiply the branches at every level.
    auto id = common::node_id(folder);
    if (!id || !visited.insert(*id).second) return true;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return true;
    for (fs::directory_iterator end; it != end;) {
        // Every entry counts, whatever it is: a folder of a million empty files costs as much to
        // list as one of a million files.
        if (budget.entries_left == 0) return false;
        --budget.entries_left;
        std::error_code kind_ec;
        auto own = it->symlink_status(kind_ec);
        if (!kind_ec) {
            // Links (and junctions) are judged by the entry itself.
            const bool link = common::is_link(it->path());
            if (fs::is_directory(own) && !link) {
                // A link to a folder is not entered: it may lead back up the tree or out of it,
                // and the copy does not follow it either. The depth cap bounds what real folders
                // can do, the entry budget how many of them there are.
                if (depth < MaxSizeWalkDepth && !size_walk(it->path(), depth + 1, visited, budget, total)) return false;
            } else if (fs::is_regular_file(own) || link) {
                std::error_code size_ec;
                std::error_code target_ec;
                // A link counts with its target's size only when the copy would copy it: a file.
                if (!link || fs::is_regular_file(it->status(target_ec))) {
                    auto size = it->file_size(size_ec);
                    if (!size_ec) total += size;
                }
            }
        }
        it.increment(ec);
        if (ec) break;
    }
    return true;
}

} // namespace

std::string_view resolution_text(ImportResolution resolution) {
    switch (resolution) {
    case ImportResolution::Skip: return "skip";
    case ImportResolution::Overwrite: return "overwrite";
    case ImportResolution::Copy: return "copy";
    }
    return "skip";
}

Result<std::vector<ItemDecision>> read_item_decisions(const json::Value& value) {
    if (!value.is_array()) return json::detail::type_error(value, "a sequence");
    std::vector<ItemDecision> out;
    out.reserve(value.size());
    for (const auto& e : value) {
        auto d = read_decision(e);
        if (!d) return fail(d.error());
        out.push_back(std::move(*d));
    }
    return out;
}

Status check_import_category(std::string_view category) {
    if (category == "resourcepacks" || category == "shaderpacks") return ok();
    return fail(fmt::format("Unknown import category: {}", category));
}

std::optional<std::uint64_t> dir_size_bytes(const fs::path& folder, SizeWalkBudget& budget) {
    NodeSet visited;
    std::uint64_t total = 0;
    if (!size_walk(folder, 0, visited, budget, total)) return std::nullopt;
    return total;
}

std::optional<std::uint64_t> dir_size_bytes(const fs::path& folder) {
    SizeWalkBudget budget;
    return dir_size_bytes(folder, budget);
}

std::vector<std::optional<std::uint64_t>> dir_sizes_bytes(const std::vector<fs::path>& folders,
                                                          std::uint64_t entry_cap) {
    std::vector<std::optional<std::uint64_t>> sizes(folders.size());
    SizeWalkBudget budget{entry_cap};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // Each folder after this one keeps a share of what is left (at most SizeWalkRowReserve, and
        // all shares together at most half of it), so one huge folder early in the list cannot
        // leave the small ones after it without a size.
        const std::uint64_t rows_after = folders.size() - i - 1;
        const std::uint64_t share =
            std::min(SizeWalkRowReserve, budget.entries_left / (2 * (rows_after + 1)));
        SizeWalkBudget own{budget.entries_left - rows_after * share};
        const std::uint64_t given = own.entries_left;
        sizes[i] = dir_size_bytes(folders[i], own);
        budget.entries_left -= given - own.entries_left;
    }
    return sizes;
}

Result<std::vector<ImportPlanItem>> plan_import_files(const fs::path& source, const fs::path& destination,
                                                      std::uint64_t entry_cap) {
    std::vector<ImportPlanItem> rows;
    std::set<std::string> folders; // the keys of the rows that are folders
    std::error_code ec;
    if (!fs::is_directory(source, ec) || ec) return rows;
    fs::directory_iterator it(source, ec);
    if (ec) return fail(common::os_error_text(ec));
    for (fs::directory_iterator end; it != end;) {
        const std::optional<std::string> exact = common::exact_name_text(it->path());
        const std::string name = exact.value_or("");
        if (exact && !name.starts_with('.')) {
            // The entry is judged by itself: a pack that is a link to a folder is not offered (its
            // walk and copy would lead wherever the link points), nor is a FIFO, socket or device;
            // a link to a file is offered as the file it names.
            std::error_code kind_ec;
            auto own = it->symlink_status(kind_ec);
            std::error_code target_ec;
            const bool link = common::is_link(it->path());
            const bool folder = !kind_ec && !link && fs::is_directory(own);
            const bool file = !kind_ec && (link ? fs::is_regular_file(it->status(target_ec)) : fs::is_regular_file(own));
            if (folder || file) {
                ImportPlanItem row{.key = name, .label = name, .conflict = present(destination / it->path().filename())};
                if (folder) {
                    // Walked once the rows are in their order (below).
                    folders.insert(name);
                } else {
                    std::error_code size_ec;
                    auto size = it->file_size(size_ec);
                    row.sizeBytes = size_ec ? 0 : size;
                }
                rows.push_back(std::move(row));
            }
        }
        it.increment(ec);
        if (ec) return fail(common::os_error_text(ec));
    }
    std::vector<std::pair<std::string, ImportPlanItem>> keyed;
    keyed.reserve(rows.size());
    for (auto& r : rows) keyed.emplace_back(library::unicode_lower(r.label), std::move(r));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.clear();
    for (auto& [lower, r] : keyed) rows.push_back(std::move(r));
    // The folders are walked in the rows' order, so that when the entry cap cuts the walks short
    // it is the rows further down that have no size, whatever order the listing gave.
    std::vector<fs::path> walked;
    std::vector<ImportPlanItem*> walked_rows;
    for (auto& r : rows) {
        if (!folders.contains(r.key))
            continue;
        walked.push_back(source / platform::path_from_utf8(r.key));
        walked_rows.push_back(&r);
    }
    const auto sizes = dir_sizes_bytes(walked, entry_cap);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        walked_rows[i]->sizeBytes = sizes[i];
    return rows;
}

Result<std::vector<ImportPlanItem>> plan_import_worlds(const fs::path& saves, std::uint64_t entry_cap) {
    auto theirs = servers::read_world_items(saves);
    if (!theirs) return fail(theirs.error());
    std::set<std::string> own;
    if (auto mine = servers::read_world_items(common::minecraft_dir() / "saves")) {
        for (const auto& w : *mine) own.insert(library::unicode_lower(w.ip_or_folder));
    }
    std::vector<ImportPlanItem> rows;
    std::vector<fs::path> folders;
    rows.reserve(theirs->size());
    for (const auto& w : *theirs) {
        rows.push_back({.key = w.ip_or_folder,
                        .label = w.name,
                        .conflict = own.contains(library::unicode_lower(w.ip_or_folder)),
                        .sizeBytes = std::nullopt});
        folders.push_back(saves / w.ip_or_folder);
    }
    const auto sizes = dir_sizes_bytes(folders, entry_cap);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].sizeBytes = sizes[i];
    return rows;
}

} // namespace tolvex::import
