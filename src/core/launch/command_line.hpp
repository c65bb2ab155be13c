#pragma once
// The game's command line after the Java program: Java options, the main class, the game's own
// arguments. Built from the version's metadata (the newer `arguments` lists with their rules, or the
// older one-string `minecraftArguments`), the prepared loader's extra arguments and the launch's
// account, folders, memory and quick-join target.
#include "core/common/json.hpp"
#include "core/versions/version_json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::launch {

// The values put in for the placeholders; every one is text.
struct PlaceholderContext {
    std::string username;
    std::string uuid;
    std::string access_token; // "0" for an account without one
    std::string user_type;    // "msa" or "legacy"
    std::string version_name;
    std::string assets_index_name;
    std::string game_directory;
    std::string assets_root;
    std::string natives_directory;
    std::string classpath_separator;
    std::string library_directory;
    std::string classpath;
    std::string max_memory;
    std::string min_memory;
    // The folder the old game reads its assets from by name: the index's virtual folder for the
    // indexes laid out by name, the assets root otherwise.
    std::string game_assets;
    std::string version_type; // the version file's `type`; empty while unknown
    std::string auth_session; // "token:<access token>:<uuid>", the session text of the old game
    std::string user_properties = "{}";
};

// Replaces every known "${name}" in one pass from left to right. A value put in is never scanned
// again, so a user name holding "${classpath}" stays that text. Unknown placeholders stay as they
// are, and so does one whose value is unknown (`version_type` while empty).
[[nodiscard]] std::string expand_launch_placeholders(std::string_view text, const PlaceholderContext& ctx);

// Appends the expanded arguments of one argument value (a string, or an object with "rules" and
// "value") to `out`; sets `classpath_seen` when an appended raw string holds "${classpath}". Rules
// are judged for this system's rule name; a rule with "features" never applies.
void apply_argument_rules(const json::Value& value, const PlaceholderContext& ctx, std::vector<std::string>& out,
                          bool* classpath_seen);

[[nodiscard]] bool is_classpath_option(const std::vector<std::string>& args);

// True for versions that take the quick-play options: 1.20 and later (major.minor read as numbers).
// Only for a version file that has no `arguments` to tell: the ids of snapshots and pre-releases
// (23w14a, 1.21-pre1) say nothing about the options.
[[nodiscard]] bool supports_quick_play(std::string_view version_id);

// Whether a game-argument list declares `option` ("--quickPlaySingleplayer",
// "--quickPlayMultiplayer"): as a plain string or among the values of a conditional argument, as
// the files of 23w14a and later declare their quick-play options under feature rules.
[[nodiscard]] bool declares_game_option(const std::vector<json::Value>& game, std::string_view option);

// Each occurrence of a non-empty `token` in `text` as eight asterisks: the access token as the
// launch log and the standard-error lines show it.
[[nodiscard]] std::string mask_token(std::string text, std::string_view token);

// quickPlayLogs/log.json in the data folder; creates the folder (a failure is ignored).
[[nodiscard]] std::filesystem::path quick_play_log_path();

// Drops "--sun-misc-unsafe-memory-access..." options for a Java older than 23, with an "[INFO]" line
// on `warn` for each.
[[nodiscard]] std::vector<std::string> filter_jvm_args_for_java(std::vector<std::string> args, std::uint32_t major,
                                                                const std::function<void(const std::string&)>& warn);

struct CommandLineInputs {
    // From the version's metadata.
    std::string version_json_id;
    std::string asset_index_id;
    std::string main_class;
    bool has_arguments = false;                    // the document has `arguments`
    std::optional<std::vector<json::Value>> jvm;   // arguments.jvm
    std::optional<std::vector<json::Value>> game;  // arguments.game
    std::optional<std::string> minecraft_arguments;
    std::optional<std::string> version_type; // the document's `type`
    // The Java option naming the game's logging configuration, its path already put in; passed
    // as it stands, after the version's and the loader's Java arguments.
    std::optional<std::string> logging_argument;
    // The folder for "${game_assets}" when the asset index is laid out by name; else the assets root.
    std::optional<std::string> game_assets;
    // From the loader step, when one ran.
    bool loader_ran = false;
    std::vector<json::Value> loader_jvm_args;
    std::vector<json::Value> loader_game_args;
    std::optional<std::string> loader_main_class;
    // A launchwrapper-era profile's one-string game arguments, which take the place of the game's.
    std::optional<std::string> loader_minecraft_arguments;
    // What "${version_name}" stands for in the loader's own arguments (its profile's id); nothing:
    // the version's id, as everywhere else.
    std::optional<std::string> loader_version_name;
    // The launch.
    std::string launched_version_id; // the version the user launched (quick play is judged on it)
    std::string username;
    std::string uuid;
    std::optional<std::string> access_token;
    std::string account_type; // "microsoft" or "offline"
    std::string classpath;    // the classpath entries joined with the platform's separator
    std::uint32_t max_memory_mb = 2048;
    std::uint32_t min_memory_mb = 512;
    std::optional<std::string> quick_join_kind; // "world" or "server"
    std::string quick_join_target;              // world folder name or server address
    // The detected Java major version of the chosen Java; nothing when the probe failed.
    std::optional<std::uint32_t> java_major;
};

struct CommandLine {
    std::vector<std::string> args;
    std::uint32_t java_major = 17;
};

// Where the builder's notes go: the "[WARN]"/"[INFO]" lines (standard error by default, the access
// token masked in them) and the quick-join lines (the launch log by default).
struct CommandLineSinks {
    std::function<void(const std::string&)> warn;
    std::function<void(const std::string&)> launch_log;
};

// Builds the whole argument list. Never fails: what cannot be filled is dropped with a "[WARN]",
// and so is the option it is the value of (or the value of an option that cannot be filled), so no
// option ever takes the next one as its value.
[[nodiscard]] CommandLine build_launch_arguments(const CommandLineInputs& in, const CommandLineSinks& sinks = {});

// Fills the metadata half of the inputs from a version document (a parsed version JSON).
void fill_from_version_document(CommandLineInputs& in, const json::Value& version);
// The same from the typed version record the launch pipeline holds.
void fill_from_version(CommandLineInputs& in, const versions::VersionJson& version);

} // namespace tolvex::launch
