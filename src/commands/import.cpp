// The import commands. All are spawned tasks; the file work runs on the blocking pool, the
// catalogue lookups of the mod identification in the task itself, and the status poll answers
// from its task at once.
#include "commands/registry.hpp"

#include "bridge/runtime.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/http.hpp"
#include "core/import/import.hpp"
#include "platform/path_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::commands {

namespace {

namespace fs = std::filesystem;
using OptString = std::optional<std::string>;

// Paths arrive from the page as UTF-8. Building an fs::path straight from a std::string would read
// it in the system's code page on Windows and spoil names with other characters.
fs::path path_of(const std::string& text) { return platform::path_from_utf8(text); }

// The decisions are read here rather than by the table, for the resolution's own messages; a bad
// one refuses the call with the framework's argument text before anything runs.
Result<std::vector<import::ItemDecision>> decisions_arg(std::string_view command, const json::Value& value) {
    // The command name is passed in by each caller for the message and must match the name it is
    // registered under, for example "invalid args `decisions` for command
    // `cmd_apply_import_files`: ...".
    auto decisions = import::read_item_decisions(value);
    if (!decisions) return fail(fmt::format("invalid args `decisions` for command `{}`: {}", command, decisions.error()));
    return decisions;
}

// A job that did not complete answers with the runtime's description of the failure.
template <class T>
Result<T> flatten(Result<Result<T>> r) {
    // The outer result fails when the job threw, the inner one when the job itself returned an
    // error. A job throwing "disk full" ends as "task panicked: disk full"; one that returns that
    // error keeps its bare text.
    if (!r) return fail(r.error());
    return std::move(*r);
}

} // namespace

// When dispatched, a handler waits on a task thread while its job runs on a blocking thread.
// Keeping the two pools apart means that a waiting handler does not occupy a thread its own job
// needs.
void register_import_commands(bridge::CommandTable& table) {
    using bridge::Kind;

    table.add0("cmd_detect_import_sources", Kind::Async, [] {
        auto found = bridge::run_blocking([] { return import::detect_import_sources(); });
        // A detection job that threw answers an empty list, which the page cannot tell from
        // finding no sources.
        return found ? std::move(*found) : std::vector<import::ImportSource>{};
    });

    table.add<std::string, std::string>(
        "cmd_validate_import_source", Kind::Async, {"launcher", "root"},
        [](std::string launcher, std::string root) -> Result<import::ImportSource> {
            // Capturing by reference works because run_blocking does not return before the job has
            // ended, so the parameters outlive it. A job that was merely posted would need copies.
            // The other jobs here rely on the same wait.
            return flatten(bridge::run_blocking([&] { return import::validate_import_source(launcher, root); }));
        });

    // Taken without the blocking pool, so a poll does not queue behind the import jobs whose
    // progress it asks for.
    table.add0("cmd_get_import_status", Kind::Async, [] { return import::import_status_snapshot(); });

    table.add<std::string>(
        "cmd_plan_import_worlds", Kind::Async, {"savesDir"},
        [](std::string saves) -> Result<std::vector<import::ImportPlanItem>> {
            return flatten(bridge::run_blocking([&] { return import::plan_import_worlds(path_of(saves)); }));
        });

    table.add<std::string, std::string>(
        "cmd_plan_import_files", Kind::Async, {"sourceDir", "category"},
        [](std::string source, std::string category) -> Result<std::vector<import::ImportPlanItem>> {
            // The return type is spelled out because the two return statements yield different
            // types, which a lambda cannot deduce.
            return flatten(bridge::run_blocking([&]() -> Result<std::vector<import::ImportPlanItem>> {
                // The check has to come before the join below: with std::filesystem an absolute
                // right-hand side replaces the left one, and ".." climbs out of it, so the
                // category decides where the path ends up.
                if (auto checked = import::check_import_category(category); !checked) return fail(checked.error());
                return import::plan_import_files(path_of(source), common::minecraft_dir() / platform::path_from_utf8(category));
            }));
        });

    table.add<std::string, json::Value>(
        "cmd_apply_import_worlds", Kind::Async, {"savesDir", "decisions"},
        [](std::string saves, json::Value raw) -> Result<std::uint64_t> {
            // Read before any job is posted, so a malformed list is refused without touching a
            // file.
            auto decisions = decisions_arg("cmd_apply_import_worlds", raw);
            if (!decisions) return fail(decisions.error());
            return flatten(bridge::run_blocking([&] { return import::apply_import_worlds(path_of(saves), *decisions); }));
        });

    table.add<std::string, std::string, json::Value>(
        "cmd_apply_import_files", Kind::Async, {"sourceDir", "category", "decisions"},
        [](std::string source, std::string category, json::Value raw) -> Result<std::uint64_t> {
            auto decisions = decisions_arg("cmd_apply_import_files", raw);
            if (!decisions) return fail(decisions.error());
            return flatten(bridge::run_blocking([&]() -> Result<std::uint64_t> {
                // Checked again although planning did so already: the apply call is separate and
                // brings its own category text.
                if (auto checked = import::check_import_category(category); !checked) return fail(checked.error());
                return import::apply_import_files(path_of(source), common::minecraft_dir() / platform::path_from_utf8(category), *decisions);
            }));
        });

    table.add<std::string>("cmd_apply_import_options", Kind::Async, {"optionsPath"}, [](std::string options) -> Status {
        auto r = bridge::run_blocking([&] { return import::apply_import_options(path_of(options)); });
        if (!r) return fail(r.error());
        // This is the job's own outcome; a job that threw was answered one line earlier.
        return *r;
    });

    table.add<std::string>(
        "cmd_plan_import_servers", Kind::Async, {"serversPath"},
        [](std::string servers) -> Result<std::vector<import::ImportPlanItem>> {
            return flatten(bridge::run_blocking([&] { return import::plan_import_servers(path_of(servers)); }));
        });

    table.add<std::string, json::Value>(
        "cmd_apply_import_servers", Kind::Async, {"serversPath", "decisions"},
        [](std::string servers, json::Value raw) -> Result<std::uint64_t> {
            auto decisions = decisions_arg("cmd_apply_import_servers", raw);
            if (!decisions) return fail(decisions.error());
            return flatten(
                bridge::run_blocking([&] { return import::merge_import_servers(path_of(servers), *decisions); }));
        });

    table.add<std::string, OptString, OptString>(
        "cmd_identify_import_mods", Kind::Async, {"sourceModsDir", "knownLoader", "knownVersion"},
        [](std::string mods, OptString known_loader, OptString known_version) -> Result<import::ModIdentifyResult> {
            // Hashing finishes on the blocking pool before the lookups begin, so no blocking
            // thread is held while the network is waited on.
            auto jars = bridge::run_blocking([&] { return import::hash_import_mod_jars(path_of(mods)); });
            auto client = common::http_client();
            if (!client) return fail("Failed to build HTTP client");
            // A hashing job that threw counts as no jars: the identification still runs, with an
            // empty list and the known loader and version.
            return import::identify_import_mods(*client, jars ? *jars : std::vector<import::JarHash>{}, known_loader,
                                                known_version);
        });

    // The candidates are converted by the table, unlike the decisions above, so a malformed one is
    // refused before this handler is entered. The module and layer ids are required here, where
    // the download commands take them as optional.
    table.add<std::string, std::string, std::string, std::string, std::vector<import::ImportedModCandidate>,
              std::vector<std::string>>(
        "cmd_copy_import_mods", Kind::Async,
        {"sourceModsDir", "versionId", "moduleId", "layerId", "candidates", "filenames"},
        [](std::string mods, std::string version_id, std::string module_id, std::string layer_id,
           std::vector<import::ImportedModCandidate> candidates,
           std::vector<std::string> filenames) -> Result<std::uint64_t> {
            return flatten(bridge::run_blocking([&] {
                return import::copy_import_mods_to_layer(path_of(mods), version_id, module_id, layer_id, candidates,
                                                         filenames);
            }));
        });
}

} // namespace tolvex::commands
