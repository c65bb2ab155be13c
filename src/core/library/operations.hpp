#pragma once
// The quick file commands of the mod library: toggle, delete, local import, copy, clone,
// inherited-layer sync and the dependency warnings. They run on the caller's thread (the main
// thread inside the dispatcher), take no lock and answer with the user's message on failure.
// Every id is checked first (see check_scope_ids); a file name that is not plain names no file.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::library {

using OptId = std::optional<std::string_view>;

// Moves a mod between the scope's folders with its record; an empty module or layer takes the
// file from the parent scope (copied, the parent keeps it). "Mod {} not found for toggle".
[[nodiscard]] Status toggle_mod(std::string_view version_id, std::string_view filename, bool enabled,
                                OptId module_id, OptId layer_id);

// Removes the first of enabled/filename and disabled/filename that exists, with its records; with
// neither, drops stale records of that name.
[[nodiscard]] Status delete_mod(std::string_view version_id, std::string_view filename, OptId module_id,
                                OptId layer_id);

// Copies a jar chosen by the user into the scope's enabled folder; answers its file name. The copy
// replaces a jar of that name in one step (common::copy_file_atomic): on any failure the folder
// keeps the old jar whole and no part of the new one. "File not found", "Only .jar files are
// supported", or the reader's or the OS error text.
[[nodiscard]] Result<std::string> add_local_mod(std::string_view version_id, std::string_view src_path,
                                                OptId module_id, OptId layer_id);

// Copies one named file (enabled state first) from one module scope to another, with its record.
[[nodiscard]] Status copy_mod_to_module(std::string_view version_id, std::string_view filename,
                                        std::string_view source_module_id, OptId source_layer_id,
                                        std::string_view target_module_id, OptId target_layer_id);

// Copies the jars of a module scope (or those named in `only_filenames`) into another; when that
// copies nothing, the `fallback_filenames` from the base folders. Answers the names, byte-sorted.
[[nodiscard]] Result<std::vector<std::string>> clone_module_mods(
    std::string_view version_id, std::string_view source_module_id, OptId source_layer_id,
    std::string_view target_module_id, OptId target_layer_id,
    const std::optional<std::vector<std::string>>& fallback_filenames,
    const std::optional<std::vector<std::string>>& only_filenames);

// Brings the enabled jars of one layer into another layer of the same module: a jar of equal size
// counts as up to date; older files of the same project are replaced. "sync copy failed: {}".
[[nodiscard]] Status sync_inherited_layer(std::string_view version_id, std::string_view module_id,
                                          std::string_view source_layer_id, std::string_view target_layer_id);

struct ModDependencyWarning {
    std::string needed_filename;
    std::string needed_title;
    std::string required_by_filename;
    std::string required_by_title;

    bool operator==(const ModDependencyWarning&) const = default;
};

constexpr auto describe(std::type_identity<ModDependencyWarning>) {
    return json::record<ModDependencyWarning>(
        "ModDependencyWarning", json::field("needed_filename", &ModDependencyWarning::needed_filename),
        json::field("needed_title", &ModDependencyWarning::needed_title),
        json::field("required_by_filename", &ModDependencyWarning::required_by_filename),
        json::field("required_by_title", &ModDependencyWarning::required_by_title));
}

enum class DependencyCheck { Delete, Disable };

// Which remaining mods of the scope and its extra layers require one of `filenames`. Never fails:
// a missing folder or file, or a refused id, contributes nothing.
[[nodiscard]] std::vector<ModDependencyWarning> check_mod_dependencies(
    DependencyCheck check, std::string_view version_id, const std::vector<std::string>& filenames,
    OptId module_id, OptId layer_id, const std::optional<std::vector<std::string>>& extra_layer_ids);

} // namespace tolvex::library
