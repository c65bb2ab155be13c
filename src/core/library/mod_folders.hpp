#pragma once
// The per-version mod folders: a base scope per game version, a scope per module and one per layer
// of a module, each an enabled and a disabled folder (`ModDirPair`):
//
//   base of V         A/mods/V                                  A/mods_disabled/V
//   module M of V     A/module_mods/V/S(M)/enabled              A/module_mods/V/S(M)/disabled
//   layer L of M      A/module_mods/V/S(M)/layers/S(L)/enabled  .../layers/S(L)/disabled
//
// with A the application data folder and S() `sanitize_path_component`. The path functions only
// build paths; they expect ids already checked with `check_scope_ids` (or come through
// `resolve_mod_dirs`, which checks). Any thread, no locks.
#include "core/common/result.hpp"
#include "core/library/metadata.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::library {

struct ModDirPair {
    std::filesystem::path enabled;
    std::filesystem::path disabled;
};

// Keeps ASCII letters, digits and "-", and turns every other Unicode character (whatever its
// encoded length) into one "_". An empty id gives an empty name.
[[nodiscard]] std::string sanitize_path_component(std::string_view id);

// "Invalid version id: {}" unless the id is a plain folder name; "Invalid module id: {}" /
// "Invalid layer id: {}" for an empty module or layer id, whose folders would land on the
// "enabled", "disabled" or "layers" folders of the level above.
[[nodiscard]] Status check_version_id(std::string_view version_id);
[[nodiscard]] Status check_scope_ids(std::string_view version_id, std::optional<std::string_view> module_id,
                                     std::optional<std::string_view> layer_id);

[[nodiscard]] std::filesystem::path mods_dir(std::string_view version_id);
[[nodiscard]] std::filesystem::path mods_disabled_dir(std::string_view version_id);
[[nodiscard]] std::filesystem::path module_dir(std::string_view version_id, std::string_view module_id);
[[nodiscard]] std::filesystem::path module_enabled_dir(std::string_view version_id, std::string_view module_id);
[[nodiscard]] std::filesystem::path module_disabled_dir(std::string_view version_id, std::string_view module_id);
[[nodiscard]] std::filesystem::path layer_enabled_dir(std::string_view version_id, std::string_view module_id,
                                                      std::string_view layer_id);
[[nodiscard]] std::filesystem::path layer_disabled_dir(std::string_view version_id, std::string_view module_id,
                                                       std::string_view layer_id);

// The folder pair of a scope: no module → the base pair (a layer id alone is ignored); a module
// without a layer → its pre-layer pair; a module and a layer → the layer's pair, after the one-time
// layer migration (a module filled before it had layers gets its pre-layer files copied into the
// layer opened first). Fails only on ids refused by `check_scope_ids`; migration failures are
// skipped silently. Any thread.
[[nodiscard]] Result<ModDirPair> resolve_mod_dirs(std::string_view version_id,
                                                  std::optional<std::string_view> module_id,
                                                  std::optional<std::string_view> layer_id);

// Whether the folder holds an entry named like a jar (its kind is not checked). False when the
// folder is missing or cannot be listed.
[[nodiscard]] bool dir_has_jars(const std::filesystem::path& folder);

// Copies every regular file (links followed) of `from` into `to`, replacing files of the same name.
// Failures are skipped; a file is never copied onto itself.
void copy_dir_files(const std::filesystem::path& from, const std::filesystem::path& to);

struct FoundMod {
    DownloadedMod record;
    std::filesystem::path folder; // the folder whose metadata file holds the record
};

// Whether the record's file is in `folder`: its name is plain and something is there under it.
[[nodiscard]] bool record_file_in(const std::filesystem::path& folder, const DownloadedMod& record);

// The first record of `project_id` (in file order) in the folder's metadata whose file is in that
// folder. A record counts only beside its file: a toggle killed between writing the record into
// the new folder and moving the file leaves a spare record in the folder the file is not in, and
// that folder must not be taken for the mod's. Any thread; nothing when no record qualifies.
[[nodiscard]] std::optional<DownloadedMod> find_record_with_file(const std::filesystem::path& folder,
                                                                 std::string_view project_id);

// The first record of `project_id` in any folder of a module whose file is in that folder (as
// find_record_with_file): each layer's enabled then disabled folder (layers in name order), then
// the pre-layer enabled and disabled folders. Nothing for refused ids.
[[nodiscard]] std::optional<FoundMod> find_mod_in_module(std::string_view version_id, std::string_view module_id,
                                                         std::string_view project_id);

// Copies `from` onto `to`, replacing `to` in one step (common::copy_file_atomic, with the cap of a
// jar the user adds): on a full disk or any other failure `to` stays exactly as it was, never a
// partial jar. When both name the same file (ids that sanitise alike, the same layer twice, an
// import from the folder itself) nothing is copied, since copying a file onto itself would empty
// it. Fails with the OS error text or the reader's.
[[nodiscard]] Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// "A file exists when its file-system metadata can be read" (links followed).
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

} // namespace tolvex::library
