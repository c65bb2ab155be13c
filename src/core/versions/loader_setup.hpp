#pragma once
// What a loader step (Fabric or Forge) hands to the launch, and the seams through which a step
// reports while it runs.
#include "core/common/json.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// One library file for the classpath with the Maven coordinate it was named by, which decides
// which of two copies of one library a merge keeps.
struct ClasspathEntry {
    std::string name;
    std::filesystem::path file;
    bool operator==(const ClasspathEntry&) const = default;
};

struct LoaderSetup {
    std::string name;                      // "Fabric", "Forge", or the id of a profile launched by itself
    std::string main_class;                // started instead of the version's main class
    std::vector<ClasspathEntry> classpath; // library files, in profile order
    std::vector<json::Value> jvm_args;     // unevaluated, as the profile lists them
    std::vector<json::Value> game_args;
    // The older one-string game arguments of a profile of the launchwrapper era; they replace the
    // game's own.
    std::optional<std::string> minecraft_arguments;
    // The profile's own id, which "${version_name}" stands for in the profile's arguments; empty:
    // the game's id.
    std::string profile_id;
    // The version whose client jar goes on the classpath; nothing: no client jar at all (Forge from
    // 1.13 on finds the game by itself).
    std::optional<std::string> client_jar_version;
};

// The key under which a merge keeps one copy of a library: "group:artifact", with ":classifier"
// when the coordinate has one (the version is left out). A name of fewer than three parts is its
// own key. Pure; any thread.
[[nodiscard]] std::string library_key(std::string_view name);

// The classpath of a loader on top of its game, merged as the vendor merges a child profile into
// its parent: the loader's entries first, then the game's, and of the entries that share a key only
// the first, so the loader's version of a library wins over the game's. Pure; any thread.
[[nodiscard]] std::vector<ClasspathEntry> merge_classpath(const std::vector<ClasspathEntry>& loader,
                                                          const std::vector<ClasspathEntry>& game);

// Where a loader step reports. The launch wires `status` to the launch status and `log` to the
// launch log; either may be empty (then nothing is reported).
struct LoaderHooks {
    std::function<void(const std::string& stage, const std::string& message, float progress)> status;
    std::function<void(std::string_view line)> log;
    // How long the Forge installer may run before it is stopped.
    std::chrono::milliseconds installer_timeout = std::chrono::minutes(10);
    // The system name library rules are checked against; empty: the platform's.
    std::string os_name;

    void set_status(const std::string& stage, const std::string& message, float progress) const {
        if (status) status(stage, message, progress);
    }
    void append_log(std::string_view line) const {
        if (log) log(line);
    }
};

// The request headers of the loader steps' metadata requests; they replace the client's own
// User-Agent.
inline constexpr std::string_view kLoaderUserAgent = "TolvexLauncher/0.1.0";

} // namespace tolvex::versions
