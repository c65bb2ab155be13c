// The desktop application: single instance, the application context on its own thread, the hidden
// main window with the web view, set-up (re-adopted games, presence worker, zoom and placement,
// background, show, tray), the command bridge and the window handlers.
#include "app/app.hpp"

#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/import/apply.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/start_sweep.hpp"
#include "core/servers/caches.hpp"
#include "platform/gui_host.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/presence.hpp"
#include "platform/process_control.hpp"
#include "platform/single_instance.hpp"
#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "shell/command_bridge.hpp"
#include "shell/picked_images.hpp"
#include "shell/plugins.hpp"
#include "shell/window_geometry.hpp"

#include <fmt/format.h>

#include <pthread.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace tolvex::app {

namespace {

using platform::GuiHost;
using platform::GuiWindow;

constexpr platform::Color k_bg{shell::k_background.r, shell::k_background.g, shell::k_background.b, shell::k_background.a};

// The context is built on a thread of its own with an 8 MiB stack, and start-up waits for it.
const shell::AppContext* build_context_on_big_stack() {
    struct Box {
        const shell::AppContext* context = nullptr;
        bool panicked = false;
    } box;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* b = static_cast<Box*>(p);
        try {
            b->context = &shell::app_context();
        } catch (...) {
            b->panicked = true;
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &box) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (box.panicked || !box.context) {
        std::fprintf(stderr, "the generated application context panicked during creation\n");
        std::fflush(stderr);
        std::_Exit(101);
    }
    return box.context;
}

// The web view's data folder (local storage, caches) under the folder named by the identifier:
// in the user's local (not roaming) application data on Windows, the XDG data folder on Linux.
std::string webview_data_folder(const shell::AppContext& ctx) {
    std::filesystem::path base;
#ifdef _WIN32
    if (auto local = platform::environment_variable("LOCALAPPDATA"); local && !local->empty())
        base = platform::path_from_utf8(*local);
#else
    if (auto xdg = platform::xdg_folder("XDG_DATA_HOME")) base = *xdg;
    else if (auto home = platform::home_dir()) base = *home / ".local" / "share";
#endif
    if (base.empty()) base = std::filesystem::current_path();
    return platform::path_to_utf8(base / std::string(ctx.identity.identifier) / "webview");
}

std::uint64_t unix_now() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void apply_background(GuiWindow& w) {
    if (w.set_background(k_bg)) (void)w.set_webview_background(k_bg);
}

// The plugin commands of the interface, carried out on the real window, dialogs and browser.
class DesktopPlugins final : public shell::PluginHost {
public:
    explicit DesktopPlugins(GuiHost& host) : m_host(host) {
        // Resolved now: once an update has been renamed over it, the running image has no name.
        m_executable = platform::executable_path();
    }
    Status start_dragging() override { return with_main([](GuiWindow& w) { return w.start_dragging(); }); }
    Status minimize() override { return with_main([](GuiWindow& w) { return w.minimize(); }); }
    Status toggle_maximize() override { return with_main([](GuiWindow& w) { return w.toggle_maximize(); }); }
    Status close() override { return with_main([](GuiWindow& w) { return w.request_close(); }); }
    Result<bool> is_maximized() override {
        GuiWindow* w = m_host.main_window();
        if (!w) return fail("window not found");
        return w->is_maximized();
    }
    void open_dialog(const json::Value& options, shell::ReplyFn reply) override { dialog(false, options, std::move(reply)); }
    void save_dialog(const json::Value& options, shell::ReplyFn reply) override { dialog(true, options, std::move(reply)); }
    Status open_url(const std::string& url) override { return m_host.open_uri(url); }
    Status restart() override {
        m_restart = true;
        m_host.exit(0);
        return ok();
    }
    void listen(const std::string& event, std::int64_t id) override { m_listeners[id] = event; }
    void unlisten(std::int64_t id) override { m_listeners.erase(id); }
    void emit(const std::string& event, const json::Ordered& payload) override {
        if (GuiWindow* w = m_host.main_window())
            w->run_script(fmt::format("window.__TOLVEX__&&window.__TOLVEX__.__emit({},{})", json::Ordered(event).dump(),
                                      payload.dump()));
    }
    void post(std::function<void()> fn) override { m_host.post(std::move(fn)); }
    std::filesystem::path update_executable() const override { return m_executable; }
    void exit_for_installer(int code) override { m_host.exit(code); }

    [[nodiscard]] bool restart_requested() const { return m_restart; }
    // The program a restart starts: the executable's path, so an update renamed over it runs.
    [[nodiscard]] const std::filesystem::path& executable() const { return m_executable; }
    [[nodiscard]] bool listening(const std::string& event) const {
        for (const auto& [id, e] : m_listeners)
            if (e == event) return true;
        return false;
    }

private:
    template <class F>
    Status with_main(F f) {
        GuiWindow* w = m_host.main_window();
        if (!w) return fail("window not found");
        return f(*w);
    }
    void dialog(bool save, const json::Value& o, shell::ReplyFn reply) {
        platform::DialogSpec spec;
        spec.save = save;
        auto str = [&](const char* k) {
            return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
        };
        auto flag = [&](const char* k) { return o.contains(k) && o[k].is_boolean() && o[k].get<bool>(); };
        spec.title = str("title");
        spec.default_path = str("defaultPath");
        spec.multiple = flag("multiple");
        spec.directory = flag("directory");
        if (o.contains("filters") && o["filters"].is_array()) {
            for (const auto& f : o["filters"]) {
                if (!f.is_object()) continue;
                platform::DialogFilter filter;
                if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
                if (f.contains("extensions") && f["extensions"].is_array())
                    for (const auto& e : f["extensions"])
                        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                spec.filters.push_back(std::move(filter));
            }
        }
        auto paths = m_host.run_file_dialog(spec);
        if (paths.empty()) reply(json::Ordered(nullptr));
        else if (spec.multiple && !save) reply(json::Ordered(paths));
        else reply(json::Ordered(paths.front()));
    }

    GuiHost& m_host;
    std::filesystem::path m_executable;
    std::map<std::int64_t, std::string> m_listeners;
    bool m_restart = false;
};

void show_and_focus(GuiHost& host, bool unminimize) {
    if (GuiWindow* w = host.main_window()) {
        if (unminimize) (void)w->unminimize();
        (void)w->show();
        (void)w->set_focus();
    }
}

} // namespace

int run_application(int argc, char** argv) {
    const shell::AppContext& ctx = *build_context_on_big_stack();

    // A second start hands over to the first instance and ends here, before any window exists.
    std::vector<std::string> args = platform::command_line_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    std::error_code ec;
    const std::string cwd = platform::path_to_utf8(std::filesystem::current_path(ec));
    auto guard = platform::SingleInstance::acquire(std::string(ctx.identity.identifier), args, cwd);
    if (!guard) {
        std::fprintf(stderr, "Tolvex Launcher: single-instance guard failed: %s\n", guard.error().c_str());
        return 1;
    }
    if (!*guard) {
        // Said on the terminal of the start that ends here: without it, a start from a shell would
        // end at once without a word.
        std::fputs(
            "Tolvex Launcher is already running: its window comes to the front.\n",
            stdout);
        return 0;
    }
    std::unique_ptr<platform::SingleInstance> instance = std::move(**guard);
    shell::log_app_start();

    // Temporary files of launcher processes that were killed mid-write would stay forever; the one
    // launcher of this user removes them in the background (the user's worlds are not entered),
    // after settling what killed imports left beside the items they were replacing.
    std::jthread temp_sweep([] {
        // First the argument files (the access token in clear) and scripts of starts cut short.
        (void)launch::sweep_start_leftovers();
        import::settle_import_leftovers();
        (void)common::sweep_stale_temps(common::app_data_dir(), {"saves", "webview", "screenshots"},
                                        common::minecraft_dir());
    });

    auto host_or = GuiHost::create(argc, argv);
    if (!host_or) {
        std::fprintf(stderr, "Tolvex Launcher: %s\n", host_or.error().c_str());
        return 1;
    }
    GuiHost& host = **host_or;

    DesktopPlugins plugins(host);
    shell::CommandBridge bridge(
        shell::make_plugin_table(plugins), shell::runtime_dispatch(),
        [&host](std::function<void()> fn) { host.post(std::move(fn)); }, shell::log_command_outcome);
    const std::thread::id gui_thread = std::this_thread::get_id();

    shell::WindowEventHandler window_events({
        .now_seconds = unix_now,
        .save_window_state = [&host] {
            if (GuiWindow* w = host.main_window()) shell::save_window_state(*w);
        },
        .has_running_instances = [] { return launch::has_running_instances(); },
        .send_presence_shutdown = [] { platform::send_presence_shutdown(); },
        .main_window = [&host]() -> platform::Window* { return host.main_window(); },
        .run_after = [&host](std::chrono::milliseconds delay, std::function<void()> fn) { host.post_after(delay, std::move(fn)); },
    });

    const auto& spec = ctx.main_window;
    platform::GuiWindowSpec window{
        .label = std::string(spec.label),
        .title = std::string(spec.title),
        .scheme = std::string(shell::k_app_scheme),
        .host = std::string(shell::k_app_host),
        .start_path = "/" + std::string(spec.url),
        .width = spec.width,
        .height = spec.height,
        .min_width = spec.min_width,
        .min_height = spec.min_height,
        .decorations = spec.decorations,
        .maximized = shell::saved_state_maximized(),
        .background = k_bg,
        .data_folder = webview_data_folder(ctx),
        .bridge_script = shell::page_config_script() + std::string(shell::webview_bridge_script()),
        .icon_width = ctx.default_icon.width,
        .icon_height = ctx.default_icon.height,
        .icon_rgba = {ctx.default_icon.rgba.begin(), ctx.default_icon.rgba.end()},
    };

    if (const char* script = std::getenv("TOLVEX_WEBVIEW_TEST_SCRIPT"); script && *script) host.set_test_script(script);

    platform::GuiCallbacks callbacks;
    callbacks.serve = [&ctx](const std::string& path) {
        platform::SchemeResponse r;
        auto asset = shell::is_picked_image_request(path) ? shell::picked_images().serve(path)
                                                          : shell::serve_asset(*ctx.assets, path);
        if (!asset) return r;
        r.found = true;
        r.body = std::move(asset->body);
        r.content_type = std::move(asset->content_type);
        return r;
    };
    callbacks.on_message = [&bridge](std::string name, std::string args_json, bool app_origin,
                                     std::function<void(std::string)> reply) {
        bridge.handle_text(name, args_json, "main", app_origin ? shell::Origin::App : shell::Origin::Foreign,
                           [reply = std::move(reply)](bridge::Reply r) { reply(shell::encode_reply(r)); });
    };
    callbacks.on_external_navigation = [&host](const std::string& uri) {
        if (shell::check_open_url(uri)) (void)host.open_uri(uri);
    };
    callbacks.on_test_script_result = [](const std::string& result) {
        std::printf("test-script: %s\n", result.c_str());
        std::fflush(stdout);
    };
    callbacks.on_window_event = [&window_events, &plugins](GuiWindow& w, platform::WindowEvent e) {
        auto action = window_events.on_window_event(w, e);
        if (e == platform::WindowEvent::Resized && plugins.listening("window-resized")) {
            if (auto size = w.inner_size())
                w.run_script(fmt::format("window.__TOLVEX__&&window.__TOLVEX__.__emit('window-resized',{{\"width\":{},\"height\":{}}})",
                                         size->width, size->height));
        }
        return action;
    };
    callbacks.on_file_drop = [&plugins](GuiWindow&, const std::vector<std::string>& paths, double x, double y) {
        if (plugins.listening("window-file-drop")) plugins.emit("window-file-drop", json::Ordered{{"paths", paths}, {"x", x}, {"y", y}});
    };
    callbacks.on_page_load = [](GuiWindow& w, bool finished) {
        if (!finished) return;
        apply_background(w);
        if (auto monitor = w.current_monitor()) (void)w.set_zoom(shell::interface_zoom(monitor->width));
        (void)w.set_focus();
    };
    // Set-up steps 1 and 2 need no window: they run first when the loop is ready, also on a host
    // that then finds it cannot make its window.
    callbacks.on_loop_ready = [&] {
        // 1. Games left running by an earlier run are taken over (the hooks are in place first, so
        //    their presence message reaches the worker once it starts).
        launch::set_launcher_hooks({
            .presence_playing = [](const launch::InstanceInfo& i) {
                platform::send_presence_update(platform::PresencePlaying{i.version_id, i.loader, i.started_at});
            },
            .presence_in_launcher = [] { platform::send_presence_update(platform::PresenceInLauncher{}); },
            .presence_shutdown = [] { platform::send_presence_shutdown(); },
            .main_window_visible = [&host, gui_thread]() -> std::optional<bool> {
                auto query = [&host]() -> std::optional<bool> {
                    GuiWindow* w = host.main_window();
                    if (!w) return std::nullopt;
                    auto v = w->is_visible();
                    if (!v) return std::nullopt;
                    return *v;
                };
                if (std::this_thread::get_id() == gui_thread) return query();
                auto answer = std::make_shared<std::promise<std::optional<bool>>>();
                auto future = answer->get_future();
                host.post([answer, query] { answer->set_value(query()); });
                if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
                return future.get();
            },
            .request_exit = [&host] { host.exit(0); },
        });
        // 2. The presence worker, started before the re-adoption so that the Playing message of a
        //    re-adopted game reaches it instead of being dropped.
        const auto& settings = common::settings();
        platform::start_discord_rpc(settings.discord_application_id, settings.product_homepage);
        launch::restore_running_instances();
    };
    callbacks.on_ready = [&](GuiWindow& main) {
        // 3. Zoom and placement, background, show.
        if (auto monitor = main.current_monitor()) shell::place_main_window(main, *monitor);
        apply_background(main);
        (void)main.show();
        // 5. The tray.
        platform::TraySpec tray;
        tray.tooltip = std::string(ctx.identity.product_name);
        tray.icon_width = ctx.default_icon.width;
        tray.icon_height = ctx.default_icon.height;
        tray.icon_rgba.assign(ctx.default_icon.rgba.begin(), ctx.default_icon.rgba.end());
        tray.items = {{"show", "Show Tolvex Launcher"}, {"quit", "Quit"}};
        tray.on_menu = [&host, &window_events](const std::string& id) {
            if (id == "show") show_and_focus(host, false);
            else if (id == "quit") {
                // No close comes before the end, so the geometry a move just left is saved here.
                window_events.save_now();
                host.exit(0);
            }
        };
        tray.on_left_click = [&host] { show_and_focus(host, false); };
        if (auto t = host.create_tray(std::move(tray)); !t) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", t.error().c_str());
            std::fflush(stderr);
            std::abort();
        }
    };

    auto bring_back = [&host, &instance] {
        if (instance->accept_one()) show_and_focus(host, true);
    };
#ifdef _WIN32
    host.watch_handle(instance->wait_handle(), bring_back);
#else
    host.watch_fd(instance->listen_fd(), bring_back);
#endif

    const int code = host.run(window, std::move(callbacks));
    // What the last pings found waits for the next list call, which will not come now.
    servers::flush_server_caches();
    std::fflush(stdout);
    std::fflush(stderr);
    // The sweep is a bounded walk of the data folder; a run that ends at once (the window could
    // not be made) still finishes it.
    temp_sweep.join();
    if (plugins.restart_requested()) {
        // The lock goes first, or the new process would find it held and hand over to us.
        instance.reset();
#ifdef _WIN32
        if (auto started = platform::spawn_detached(platform::path_to_utf8(plugins.executable()), args); !started)
            std::fprintf(stderr, "Tolvex Launcher: cannot restart: %s\n", started.error().c_str());
#else
        // "/proc/self/exe" would start the old image again after an update, so the path comes first.
        if (!plugins.executable().empty()) execv(plugins.executable().c_str(), argv);
        execv("/proc/self/exe", argv);
#endif
    }
    // Spawned commands may still be running (a download, a Java probe); the process ends now without
    // waiting for them, as the desktop application always has.
    std::_Exit(code);
}

} // namespace tolvex::app
