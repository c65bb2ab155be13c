#include "core/launch/pipeline.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/http.hpp"
#include "core/common/names.hpp"
#include "core/launch/command_line.hpp"
#include "core/launch/detached_start.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/launch_log.hpp"
#include "core/launch/status.hpp"
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"
#include "core/versions/fabric.hpp"
#include "core/versions/forge.hpp"
#include "core/versions/install.hpp"
#include "core/versions/java_discovery.hpp"
#include "core/versions/java_runtime.hpp"
#include "core/versions/rules.hpp"
#include "core/versions/version_json.hpp"
#include "platform/platform.hpp"
#include "platform/process_control.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <mutex>
#include <thread>

namespace tolvex::launch {

namespace fs = std::filesystem;

namespace {

// The Java launcher expands an @argument file before it loads the virtual machine, so once libjvm
// is mapped into the game's process the file has been read and may go. A quick start confirmation
// can otherwise come before Java opened the file. Bounded: a process that never gets there (or has
// ended) keeps the file at most 5 s longer.
void wait_until_arguments_read(std::uint32_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Nothing to know (the game ended, or no map to read) ends the wait as a loaded JVM does.
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::process_has_loaded(pid, "libjvm") != std::optional<bool>(false)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::atomic<long long> g_check_interval_ms{500};
std::mutex g_liveness_mutex;
std::function<bool(std::uint32_t)> g_liveness;

bool start_confirmed(std::uint32_t pid) {
    std::function<bool(std::uint32_t)> alive;
    {
        std::lock_guard lock(g_liveness_mutex);
        alive = g_liveness;
    }
    return alive ? alive(pid) : platform::is_process_running(pid);
}

// What a game that ended at once leaves: its exit code (the wrapper's file) and the end of its own
// output, both written into the launch log that the failure message names. The wrapper removes its
// script only once the output pipe has closed, so that is waited for first (at most 2 s). The
// exit-code file stays for the crash check that follows.
void log_early_exit(const DetachedStart& start) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const fs::path& script = start.script;
    const fs::path exit_file = exit_code_file(start.pid);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline && (fs::exists(script, ec) || !fs::exists(exit_file, ec)))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (auto code = common::read_file(exit_file)) {
        std::string text = *code;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        append_launch_log(fmt::format("Minecraft exited with code {}", text));
    }
    for (const auto& log : {start.output_log, start.error_output_log}) {
        if (log.empty() || !fs::exists(log, ec)) continue;
        std::string tail = game_output_tail(log);
        if (tail.empty()) append_launch_log(fmt::format("Minecraft wrote nothing to {}", platform::path_to_utf8(log)));
        else append_launch_log(fmt::format("Last lines of Minecraft's output ({}):\n{}", platform::path_to_utf8(log), tail));
    }
}

// The logging option with every "${path}" as the configuration's path.
std::string fill_path(std::string argument, std::string_view path) {
    constexpr std::string_view Key = "${path}";
    for (auto at = argument.find(Key); at != std::string::npos; at = argument.find(Key, at + path.size()))
        argument.replace(at, Key.size(), path);
    return argument;
}

std::string missing_version(std::string_view id) { return fmt::format("Version {} not installed — install it first.", id); }

Status create_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(common::os_error_text(ec));
    return ok();
}

std::uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count()));
}

void status_cb(const std::string& state, const std::string& message, float progress) {
    set_launch_status(state, message, progress);
}

// The text of versions/<id>/<id>.json; "not installed" when it is not there.
Result<std::string> read_version_text(std::string_view id) {
    if (!common::is_plain_name(id))
        return fail(missing_version(id));
    const fs::path json_path = common::versions_dir() / platform::path_from_utf8(std::string(id)) /
                               platform::path_from_utf8(std::string(id) + ".json");
    auto text = common::read_file(json_path);
    if (!text) {
        std::error_code ec;
        if (!fs::exists(json_path, ec))
            return fail(missing_version(id));
        return fail(text.error().message);
    }
    return std::move(*text);
}

} // namespace

HeapSizes heap_sizes(std::optional<std::uint32_t> max_mb, std::optional<std::uint32_t> min_mb) {
    HeapSizes h;
    h.max_mb = max_mb.value_or(2048);
    h.min_mb = std::min(min_mb.value_or(512), h.max_mb);
    return h;
}

std::string layer_key(const std::optional<std::vector<ModuleLayerRef>>& layers) {
    if (!layers || layers->empty()) return "global";
    std::vector<std::string> ids;
    for (const auto& l : *layers) ids.push_back(l.module_id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return fmt::format("{}", fmt::join(ids, "|"));
}

std::uint64_t count_version_mod_jars(std::string_view version_id) {
    std::error_code ec;
    fs::directory_iterator it(library::mods_dir(version_id), ec);
    if (ec) return 0;
    std::uint64_t count = 0;
    // Advanced with an error code: a folder that fails while it is listed ends the count there
    // instead of throwing out of the launch.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::string ext = entry.path().extension().string();
        if (ext.size() != 4) continue;
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".jar") ++count;
    }
    return count;
}

std::vector<fs::path> version_classpath(const versions::VersionJson& version, std::string_view os_name) {
    std::vector<fs::path> out;
    for (auto& entry : version_classpath_entries(version, os_name))
        out.push_back(std::move(entry.file));
    return out;
}

std::vector<versions::ClasspathEntry> version_classpath_entries(const versions::VersionJson& version,
                                                                std::string_view os_name) {
    std::vector<versions::ClasspathEntry> out;
    const fs::path libraries = common::libraries_dir();
    for (const auto& lib : version.libraries) {
        if (!versions::library_applies(lib.rules, os_name)) continue;
        if (!lib.downloads || !lib.downloads->artifact) continue;
        // The artifact path comes from the downloaded document; one leaving the libraries folder is
        // never put on the classpath.
        auto relative = versions::relative_below(lib.downloads->artifact->path);
        if (!relative) continue;
        fs::path path = libraries / *relative;
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        out.push_back({lib.name, std::move(path)});
    }
    return out;
}

void set_start_check_interval_for_tests(std::chrono::milliseconds interval) { g_check_interval_ms = interval.count(); }

void set_start_liveness_for_tests(std::function<bool(std::uint32_t)> alive) {
    std::lock_guard lock(g_liveness_mutex);
    g_liveness = std::move(alive);
}

Status launch_minecraft(const LaunchOptions& o) {
    // 1. Heap sizes (the Java step may lower them).
    HeapSizes heap = heap_sizes(o.max_memory_mb, o.min_memory_mb);
    // 2-3. Log start and status; the warnings of the launch before go.
    clear_launch_warnings();
    begin_launch_log(fmt::format("Starting launch for Minecraft {}\n", o.version_id));
    for (const std::string& line : o.first_lines) append_launch_log(line);
    set_launch_status("launching", "Building launch command…", 0.0f);

    // 4. The version JSON. The id names folders and files, so only a plain name can be installed.
    // A loader profile (a Forge or Fabric folder that names the game version it builds on) is
    // launched as its game with the profile as the loader.
    auto text = read_version_text(o.version_id);
    if (!text)
        return fail(text.error());
    auto loader_profile = versions::read_loader_profile(*text, o.version_id);
    if (!loader_profile)
        return fail(loader_profile.error());
    std::optional<versions::LoaderInstallProfile> own_profile;
    std::string game_id = o.version_id;
    if (*loader_profile) {
        own_profile = std::move((*loader_profile)->profile);
        game_id = std::move((*loader_profile)->game_id);
        text = read_version_text(game_id);
        if (!text)
            return fail(text.error());
    }
    auto version = versions::deserialize_version_json(*text);
    if (!version) return fail(version.error());

    // 5. Loader choice.
    const std::string loader = library::read_selected_loader();
    const bool use_mod_loader = loader == "fabric" || loader == "forge";
    append_launch_log(fmt::format("Selected loader: {}", loader));
    append_launch_log(fmt::format("Use mod loader: {}", use_mod_loader));
    append_launch_log(fmt::format("Enabled mod jars: {}", count_version_mod_jars(o.version_id)));

    // 6. One HTTP client for every download of this launch.
    auto client = common::http_client();
    if (!client) return fail(client.error());

    // 7. Java. Its warnings reach the user with the launch status.
    versions::JavaStepReporter reporter{.status = status_cb,
                                        .log = [](const std::string& line) { append_launch_log(line); },
                                        .warn = [](const std::string& text) { add_launch_warning(text); }};
    auto java = versions::prepare_java_runtime(*client, versions::java_requirement(*version), o.version_id, reporter);
    if (!java) return fail(java.error());
    // A 32-bit Java cannot reserve the usual heap: the launch is held to what it can.
    if (java->max_heap_mb && heap.max_mb > *java->max_heap_mb) {
        append_launch_log(fmt::format("Heap held to {} MiB (asked for {} MiB): {} is a 32-bit Java", *java->max_heap_mb,
                                      heap.max_mb, platform::path_to_utf8(java->program)));
        heap = heap_sizes(*java->max_heap_mb, heap.min_mb);
    }

    // 7b. The game's logging configuration. The games that name one bundle a log4j that looks up
    // what chat text names unless this configuration turns it off, so such a game is never started
    // without it; a version installed before the launcher fetched it gets it here.
    std::optional<std::string> logging_argument;
    {
        auto logging = versions::logging_client(*version);
        if (!logging) return fail(logging.error());
        if (*logging) {
            auto path = versions::fetch_logging_config(*client, **logging);
            if (!path)
                return fail(fmt::format("The logging configuration of Minecraft {} could not be fetched: {}",
                                        game_id, path.error()));
            logging_argument = fill_path((*logging)->argument, platform::path_to_utf8(*path));
            append_launch_log(fmt::format("Logging configuration: {}", platform::path_to_utf8(*path)));
        }
    }

    // 8. Natives folder (the game's: the install unpacked them there).
    const fs::path natives = common::natives_dir(game_id);
    if (auto made = create_folder(natives); !made) return made;

    // 9. Version classpath.
    std::vector<versions::ClasspathEntry> entries =
        version_classpath_entries(*version, platform::os_rule_name());

    // 10. Mod sync.
    ModSyncRequest sync{.version_id = o.version_id,
                        .loader = loader,
                        .enabled_mods = o.enabled_mods,
                        .enabled_module_layer_ids = o.enabled_module_layer_ids,
                        .dedup_resolution = o.dedup_resolution,
                        .companion_mod_enabled = o.companion_mod_enabled};
    if (auto synced = sync_enabled_mods(sync); !synced) return synced;

    // 11. Loader step: the profile launched by its own id, else the selected loader's.
    std::optional<versions::LoaderSetup> prepared;
    versions::LoaderHooks hooks;
    hooks.status = status_cb;
    hooks.log = [](std::string_view line) { append_launch_log(line); };
    hooks.os_name = std::string(platform::os_rule_name());
    if (own_profile) {
        append_launch_log(fmt::format("{} is a loader profile for Minecraft {}", o.version_id, game_id));
        std::string id = own_profile->id.value_or(o.version_id);
        auto setup = versions::loader_setup_from_profile(*client, *own_profile, o.version_id, std::move(id),
                                                         game_id, hooks);
        if (!setup) return fail(setup.error());
        prepared = std::move(*setup);
        append_launch_log(fmt::format("Prepared loader: {}", prepared->name));
    } else if (use_mod_loader) {
        auto step = loader == "fabric" ? versions::prepare_fabric_loader(*client, o.version_id, hooks)
                                       : versions::prepare_forge_loader(*client, java->console_twin, o.version_id, hooks);
        if (!step) return fail(step.error());
        append_launch_log(fmt::format("Prepared loader: {}", step->name));
        prepared = std::move(*step);
    }
    if (prepared)
        entries = versions::merge_classpath(prepared->classpath, entries);

    // 12-13. Main class, client jar and classpath text. A loader says which client jar it needs, if
    // any; the profile names it, so only a plain name is taken.
    std::vector<fs::path> classpath;
    for (auto& entry : entries)
        classpath.push_back(std::move(entry.file));
    const std::optional<std::string> jar_version = prepared ? prepared->client_jar_version : o.version_id;
    if (jar_version && common::is_plain_name(*jar_version))
        classpath.push_back(common::versions_dir() / platform::path_from_utf8(*jar_version) /
                            platform::path_from_utf8(*jar_version + ".jar"));
    std::string classpath_text;
    for (std::size_t i = 0; i < classpath.size(); ++i) {
        if (i) classpath_text += platform::classpath_separator();
        classpath_text += platform::path_to_utf8(classpath[i]);
    }

    // 14. Game folder.
    if (auto made = create_folder(common::minecraft_dir()); !made) return made;

    // 14b. The games that read their assets by name get them laid out so; the others read the
    // objects through the index themselves. A folder of the lay-out that is a link is refused, and
    // the game is not started without its assets.
    std::optional<std::string> game_assets;
    {
        auto log = [](const std::string& line) { append_launch_log(line); };
        auto laid = versions::lay_out_legacy_assets(version->assetIndex.id, common::minecraft_dir(), log);
        if (!laid && laid.error().linked_folder)
            return fail(fmt::format("The assets of Minecraft {} could not be laid out: {}", game_id, laid.error().message));
        if (!laid) {
            append_launch_log(fmt::format("Assets not laid out by name: {}", laid.error().message));
        } else if (!laid->virtual_dir.empty()) {
            game_assets = platform::path_to_utf8(laid->virtual_dir);
            append_launch_log(fmt::format("Assets laid out by name in {}: {} placed, {} present, {} refused, {} failed",
                                          *game_assets, laid->placed, laid->present, laid->refused, laid->failed));
        }
    }

    // 15. Command line.
    CommandLineInputs in;
    fill_from_version(in, *version);
    if (prepared) {
        in.loader_ran = true;
        in.loader_jvm_args = prepared->jvm_args;
        in.loader_game_args = prepared->game_args;
        if (!prepared->main_class.empty()) in.loader_main_class = prepared->main_class;
        in.loader_minecraft_arguments = prepared->minecraft_arguments;
        if (!prepared->profile_id.empty())
            in.loader_version_name = prepared->profile_id;
    }
    in.logging_argument = logging_argument;
    in.game_assets = game_assets;
    // The natives and the quick-play options are the game version's, also when a loader profile
    // was launched by its own id.
    in.launched_version_id = game_id;
    in.username = o.account.username;
    in.uuid = o.account.uuid;
    in.access_token = o.account.access_token;
    in.account_type = std::string(accounts::account_type_name(o.account.account_type));
    in.classpath = classpath_text;
    in.max_memory_mb = heap.max_mb;
    in.min_memory_mb = heap.min_mb;
    if (o.quick_join) {
        in.quick_join_kind = o.quick_join->kind;
        in.quick_join_target = o.quick_join->ipOrFolder;
    }
    in.java_major = versions::java_major_version(java->console_twin);
    CommandLineSinks sinks{.warn = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                           .launch_log = [](const std::string& line) { append_launch_log(line); }};
    const CommandLine command = build_launch_arguments(in, sinks);

    // 16. The dump, with the token masked in this copy only.
    const fs::path log_path = common::launch_debug_log_path();
    const std::string token = o.account.access_token.value_or("");
    std::string dump = fmt::format(
        "Java binary: {}\nJava major version: {}\nSelected loader: {}\nUse mod loader: {}\n\nJVM + Game args:\n",
        java->program.string(), command.java_major, loader, use_mod_loader);
    for (const auto& arg : command.args) dump += fmt::format("  {}\n", mask_token(arg, token));
    append_launch_log(dump);
    std::fprintf(stderr, "Launch command written to: %s\n", log_path.string().c_str());

    // 17-18. Detached start. A crash report counts for this game when written from here on.
    const std::uint64_t started_at = now_seconds();
    auto started = launch_detached(platform::path_to_utf8(java->program), command.args, command.java_major);
    if (!started) return fail(started.error());
    const std::uint32_t pid = started->pid;
    set_launch_status("launching", "Waiting for Minecraft to start...", 0.5f);

    // 19. Start confirmation: ten tests, 500 ms apart. Once the wrapper has written the game's exit
    // code the game has ended for certain, and further tests would only hold back the failure.
    bool confirmed = false;
    std::error_code exit_ec;
    for (int attempt = 1; attempt <= 10 && !confirmed; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_check_interval_ms.load()));
        if (start_confirmed(pid)) {
            confirmed = true;
            append_launch_log(fmt::format("Minecraft process confirmed running after {} ms", attempt * 500));
        } else if (fs::exists(exit_code_file(pid), exit_ec)) {
            break;
        }
    }

    InstanceInfo info{.pid = pid,
                      .module_id = o.module_id,
                      .version_id = o.version_id,
                      .loader = loader,
                      .started_at = started_at,
                      .account_username = o.account.username,
                      .account_type = o.account.account_type == accounts::AccountType::Microsoft ? "microsoft" : "offline",
                      .output_log = started->output_log};
    // The argument file holds the access token; it goes as soon as Java has read it. A game not
    // seen running is first waited for (briefly): Java may still be reading the file.
    if (confirmed) wait_until_arguments_read(pid);
    else log_early_exit(*started);
    discard_argument_file(*started);
    if (!confirmed) {
        // A game that died at once is reported as a crash with its own last words, as one that dies
        // later is; the event is queued before the status turns to error, which ends the polling.
        check_instance_exit(info, 0);
        set_launch_status("error", "Minecraft crashed at startup", 0.0f);
        std::error_code ec;
        fs::remove(common::pid_file_path(), ec);
        return fail(fmt::format("Java exited immediately. Check: {}", log_path.string()));
    }

    set_launch_status("running", "Minecraft is running...", 1.0f);
    platform::activate_game_window(pid);
    info.started_at = now_seconds();
    send_presence_playing(info);
    record_instance(std::move(info));
    return ok();
}

Status debug_launch(const std::string& version_id) {
    auto account = accounts::get_active_account();
    if (!account) {
        auto created = accounts::create_offline_account("DebugPlayer");
        if (!created) return fail("No account available for debug launch");
        account = std::move(*created);
    }
    LaunchOptions options;
    options.version_id = version_id;
    options.account = std::move(*account);
    return launch_minecraft(options);
}

} // namespace tolvex::launch
