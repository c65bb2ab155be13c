#pragma once
// Installing catalogue projects into a mod folder: one project with its required dependencies
// (install_modrinth_project), and the re-resolution of a version's whole base mod set for a loader
// and game version (install_modrinth_projects), which the launch runs before every Fabric or Forge
// start and cmd_convert_mods_loader runs on request.
#include "core/catalogue/fetch.hpp"
#include "core/catalogue/records.hpp"
#include "core/common/http.hpp"
#include "core/library/metadata.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::catalogue {

// The projects a loader needs beside every mod: the Fabric API for exactly "fabric", else none.
[[nodiscard]] std::vector<std::string> loader_implicit_deps(std::string_view loader);

// The ids not equal to any excluded text, in their order (duplicates kept).
[[nodiscard]] std::vector<std::string> filter_excluded_ids(const std::vector<std::string>& ids,
                                                           const std::vector<std::string>& excluded);

// Removes every record of this project id and loader (both exact); the others keep their order.
void drop_records_for_project(std::vector<library::DownloadedMod>& records, std::string_view project_id,
                              std::string_view loader);

// A catalogue file name usable inside a mod folder: a plain name (common::is_plain_name) that also
// holds no ":".
[[nodiscard]] bool is_plain_file_name(std::string_view name);

// The jars of `dir` that a new file `new_filename` of the project replaces under `loader`: the
// ones its records there name, and those its records in `sibling_records` (the other folder of the
// pair) name that are in `dir` without a record of their own there (what a toggle killed between
// its two writes leaves), each once, plain names only. Any thread.
[[nodiscard]] std::vector<std::string>
replaced_jars(const std::filesystem::path& dir, const std::vector<library::DownloadedMod>& records,
              const std::vector<library::DownloadedMod>& sibling_records, std::string_view project_id,
              std::string_view loader, std::string_view new_filename);

// The last step of replacing a project's jar under one loader, once the new one has its name and
// its record: removes each of `replaced` from `dir` (a file that another project's record, or the
// project's record under another loader, still names stays), drops the project's records of those
// names under `loader` from `records` and commits them. Called with the folder's metadata lock
// held. Fails with the OS error text of a removal (the records then stay written as they were,
// each remaining jar still recorded) or of the write.
[[nodiscard]] Status remove_replaced_jars(const std::filesystem::path& dir,
                                          std::vector<library::DownloadedMod>& records,
                                          std::string_view project_id, std::string_view loader,
                                          const std::vector<std::string>& replaced);

// Whether a file already at `target` may be taken as the catalogue's `file`: one that a record of
// `records` or `sibling_records` names is the launcher's own; one that none names (put there by
// hand) only when its SHA-1 is the one the catalogue gives (none given: it cannot be told apart
// and is not taken). Blocking; any thread.
[[nodiscard]] bool present_file_is_release(const std::filesystem::path& target, const VersionFile& file,
                                           const std::vector<library::DownloadedMod>& records,
                                           const std::vector<library::DownloadedMod>& sibling_records);

// The refusal of a release whose file name is taken by a file of the user's own.
[[nodiscard]] std::string name_clash_message(std::string_view filename, std::string_view project_id);

// How an install runs beyond its arguments.
struct InstallOptions {
    // The launch's own installs: every file fetched with fetch_file (at most `attempts` tries),
    // and the whole install called off as soon as the token is cancelled (failing with
    // CancelledText). Without a token the files come through the client's shared engine.
    const CancelToken* cancel = nullptr;
    int attempts = LaunchFileAttempts;
    // A project the folder records as pinned by the user (its record's `pinned`, under the
    // install's loader, its file present) is kept as it is when the walk meets it as a dependency;
    // with this set, also when it is the project asked for (a re-resolution, as opposed to the
    // user's own update of that project).
    bool keep_requested_pin = false;
    // Told of each project whose install failed in install_modrinth_projects, with the message
    // (the report keeps only the id).
    std::function<void(const std::string& project_id, const std::string& message)> on_failed;
};

// Installs `project_id` and, transitively, every project its chosen version requires (and, for
// "fabric", the Fabric API unless the folder records it) into `dir`: for each project the first
// version the catalogue lists for the loader and game version, its main file downloaded when no
// file of that name is there yet, its record written to the folder's metadata file. A new file of
// a project replaces the project's jars under the recorded loader (replaced_jars, with the records
// of `sibling`, the other folder of `dir`'s pair, when given): the new jar and its record first,
// then the old jars go, so the game never gets two jars of one mod. Answers the
// names of the files downloaded (and the Fabric API's under "fabric" even when it was present).
// The walk asks the catalogue up to catalogue_concurrency requests at a time and never asks twice
// about one project; the downloads run the same way; the records are written in visiting order.
// Fails with "No compatible version for {} ({} on {})", "No files for {}", "Unusable file name {}
// for {}", a request's or download's message, or the metadata writer's. Blocking; any thread
// except the GUI thread. Two installs into one folder must not run at the same time.
[[nodiscard]] Result<std::vector<std::string>>
install_modrinth_project(const common::HttpClient& client, std::string_view project_id,
                         std::string_view game_version, std::string_view loader,
                         const std::filesystem::path& dir, const std::filesystem::path& sibling = {},
                         const InstallOptions& options = {});

// What becomes of projects recorded only in the disabled folder when a mod set is re-resolved.
// LeaveAlone (before a launch): they stay as the user switched them off. IntoDisabled (loader
// conversion): they are installed into the disabled folder, so they stay off for the new loader too.
enum class DisabledOnly { LeaveAlone, IntoDisabled };

// Re-resolves every project recorded in `enabled` (and, by `disabled_only`, in `disabled`) plus the
// loader's implicit projects, one install after the other, each into the folder that records it.
// A failing install never ends the run: its id goes to `unsupported` when the message holds "No
// compatible version", else to `failed`. A project the user pinned to its version keeps it. A
// cancelled token ends the run before its next project. Always answers a report. Blocking; any
// thread except the GUI thread.
[[nodiscard]] Result<ModInstallReport> install_modrinth_projects(std::string_view game_version,
                                                                 std::string_view loader,
                                                                 const common::HttpClient& client,
                                                                 const std::filesystem::path& enabled,
                                                                 const std::filesystem::path& disabled,
                                                                 DisabledOnly disabled_only = DisabledOnly::LeaveAlone,
                                                                 const InstallOptions& options = {});

// The launch log's line for a pre-launch run: "Pre-launch {loader} mod install: installed={},
// unsupported={}, failed={}" with the lengths of the three lists.
[[nodiscard]] std::string pre_launch_summary(std::string_view loader, const ModInstallReport& report);

} // namespace tolvex::catalogue
