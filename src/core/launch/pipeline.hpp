#pragma once
// One launch from an installed version to a running, recorded game process: the version JSON, Java,
// the classpath, the rebuilt mods folder, the loader step, the command line, the detached start and
// its confirmation, then the instance record, the presence and the watcher.
#include "core/accounts/accounts.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/launch/command_line.hpp" // mask_token, which the launch log's dump uses
#include "core/launch/mod_sync.hpp"
#include "core/servers/items.hpp"
#include "core/versions/loader_setup.hpp"
#include "core/versions/version_json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::launch {

// The server or world to enter right after start (the quick-join record of the item list).
using QuickJoinTarget = servers::QuickJoinTarget;

struct LaunchOptions {
    std::string version_id;
    accounts::Account account;
    std::string module_id = "global"; // the layer key
    std::optional<EnabledMods> enabled_mods;
    std::optional<std::vector<ModuleLayerRef>> enabled_module_layer_ids;
    std::map<std::string, std::string> dedup_resolution;
    bool companion_mod_enabled = true;
    std::optional<QuickJoinTarget> quick_join;
    std::optional<std::uint32_t> max_memory_mb;
    std::optional<std::uint32_t> min_memory_mb;
    // Lines about this launch from before the pipeline ran (the pre-launch catalogue install),
    // written into its block right after the block's first line.
    std::vector<std::string> first_lines;
};

// The heap sizes of a launch: 2048 and 512 MiB by default, the minimum capped at the maximum.
struct HeapSizes {
    std::uint32_t max_mb = 2048;
    std::uint32_t min_mb = 512;
};
[[nodiscard]] HeapSizes heap_sizes(std::optional<std::uint32_t> max_mb, std::optional<std::uint32_t> min_mb);

// The layer key: the module ids of the enabled layers, sorted, each once, joined with "|";
// "global" when there are none.
[[nodiscard]] std::string layer_key(const std::optional<std::vector<ModuleLayerRef>>& layers);

// Top-level entries of the version's mods folder whose extension is "jar" in any case.
[[nodiscard]] std::uint64_t count_version_mod_jars(std::string_view version_id);

// The version's libraries that apply to `os_name` and exist under the libraries folder, in order.
[[nodiscard]] std::vector<std::filesystem::path> version_classpath(const versions::VersionJson& version,
                                                                   std::string_view os_name);
// The same with the coordinate each file was named by.
[[nodiscard]] std::vector<versions::ClasspathEntry>
version_classpath_entries(const versions::VersionJson& version, std::string_view os_name);

// How long the start confirmation waits between its ten tests; 500 ms unless a test shortens it.
void set_start_check_interval_for_tests(std::chrono::milliseconds interval);

// Replaces the liveness test of the start confirmation; an empty function restores the real one.
void set_start_liveness_for_tests(std::function<bool(std::uint32_t pid)> alive);

// Runs one launch. Blocking (runs on a runtime worker); any thread except the GUI thread.
[[nodiscard]] Status launch_minecraft(const LaunchOptions& options);

// The launch of the --debug-launch switch: the active account, or a new offline "DebugPlayer".
[[nodiscard]] Status debug_launch(const std::string& version_id);

} // namespace tolvex::launch
