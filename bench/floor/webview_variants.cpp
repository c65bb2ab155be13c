// The bare window of bench_bare_webview with the launcher's web view choices added one at a time,
// to tell which of them costs the launcher's first paint its distance from the bare window
// (bench_window_startup RUNS variants runs it). Linked with nothing of the launcher: the bridge
// script and the page come from files the benchmark writes.
//
//   bench_webview_variants [OPTION...]
//     --context          a web context of its own (webkit_web_context_new) instead of the default one
//     --data DIR         a web context of its own on a website data manager with DIR/data and
//                        DIR/cache as its folders, as the launcher's
//     --cache-model      the document-viewer cache model and no page cache
//     --settings         the launcher's other web view settings
//     --script FILE      FILE as a user script at document start, and the script message handler
//     --scheme           the page through the launcher's URI scheme (tolvex://localhost/), secure and
//                        CORS-enabled, instead of a string (on the default context without --context)
//     --index DIST       through the scheme, DIST/index.html and the assets it asks for (implies
//                        --scheme) instead of the splash
//     --with-load        with --index, index.html handed to the web view with the load, at its
//                        address, instead of asked for through the scheme (as the launcher does)
//     --show-late        the window realized and shown from the main loop's first idle turn, as the
//                        launcher's start-up does, instead of before the loop
//     --load-late        the load asked for after the window is shown instead of before
//
// It prints "mark NAME MS" lines (CLOCK_MONOTONIC, ms) at main, once the web view exists, once the
// load is asked for, once the window is shown, at the first request through the scheme and when the
// load is committed. The page is the dark splash of bench_bare_webview; it runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window_floor.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

void mark(const char* name) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::printf("mark %s %.1f\n", name, t.tv_sec * 1e3 + t.tv_nsec / 1e6);
    std::fflush(stdout);
}

struct Options {
    bool context = false;
    std::string data;
    bool cache_model = false;
    bool settings = false;
    std::string script;
    bool scheme = false;
    std::string dist;
    bool show_late = false;
    bool load_late = false;
    bool with_load = false;
};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".woff2")) return "font/woff2";
    if (path.ends_with(".png")) return "image/png";
    if (path.ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

bool s_requested = false;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    if (!s_requested) {
        s_requested = true;
        mark("request");
    }
    const auto& o = *static_cast<const Options*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string body;
    if (o.dist.empty()) body = bench_floor::k_splash;
    else {
        if (path.empty() || path == "/") path = "/index.html";
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::path(o.dist) / path.substr(1);
        if (!std::filesystem::is_regular_file(file, ec)) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        body = read_file(file);
    }
    auto* held = new std::string(std::move(body));
    GInputStream* stream = g_memory_input_stream_new_from_data(held->data(), static_cast<gssize>(held->size()), nullptr);
    g_object_set_data_full(G_OBJECT(stream), "body", held, [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(held->size()));
    webkit_uri_scheme_response_set_content_type(r, o.dist.empty() ? "text/html" : content_type(path));
    webkit_uri_scheme_response_set_status(r, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) mark("committed");
}


struct Run {
    Options options;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
};

void load(Run& r) {
    const Options& o = r.options;
    if (o.with_load && !o.dist.empty()) {
        const std::string page = read_file(std::filesystem::path(o.dist) / "index.html");
        GBytes* bytes = g_bytes_new(page.data(), page.size());
        webkit_web_view_load_bytes(r.view, bytes, "text/html", nullptr, "tolvex://localhost/index.html");
        g_bytes_unref(bytes);
    } else if (o.scheme) {
        webkit_web_view_load_uri(r.view, "tolvex://localhost/");
    } else {
        webkit_web_view_load_html(r.view, bench_floor::k_splash, "about:blank");
    }
    mark("load");
}

void show(Run& r) {
    gtk_widget_show_all(r.window);
    mark("shown");
    if (r.options.load_late) load(r);
}

} // namespace

int main(int argc, char** argv) {
    mark("main");
    Run run;
    Options& o = run.options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--context") o.context = true;
        else if (a == "--data" && has_value) o.data = argv[++i];
        else if (a == "--cache-model") o.cache_model = true;
        else if (a == "--settings") o.settings = true;
        else if (a == "--script" && has_value) o.script = read_file(argv[++i]);
        else if (a == "--scheme") o.scheme = true;
        else if (a == "--index" && has_value) o.dist = argv[++i], o.scheme = true;
        else if (a == "--show-late") o.show_late = true;
        else if (a == "--load-late") o.load_late = true;
        else if (a == "--with-load") o.with_load = true;
        else {
            std::fprintf(stderr, "bench_webview_variants: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const bool gpu = bench_floor::gpu_present();
    if (!gpu) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gtk_init(&argc, &argv);

    WebKitWebContext* context = nullptr;
    if (!o.data.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.data, ec);
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", (o.data + "/data").c_str(), "base-cache-directory", (o.data + "/cache").c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(data);
    } else if (o.context) {
        context = webkit_web_context_new();
    }
    WebKitWebContext* used = context ? context : webkit_web_context_get_default();
    if (o.cache_model) webkit_web_context_set_cache_model(used, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (o.scheme) {
        webkit_web_context_register_uri_scheme(used, "tolvex", on_scheme_request, &o, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(used);
        webkit_security_manager_register_uri_scheme_as_secure(security, "tolvex");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tolvex");
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!o.script.empty()) {
        WebKitUserScript* script = webkit_user_script_new(o.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvex", nullptr);
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", used, "user-content-manager", content, nullptr));
    run.view = WEBKIT_WEB_VIEW(view);
    mark("view");
    WebKitSettings* settings = webkit_web_view_get_settings(run.view);
    if (o.settings) {
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    }
    if (o.cache_model) webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(
        settings, gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GdkRGBA bg{12 / 255.0, 12 / 255.0, 12 / 255.0, 1};
    webkit_web_view_set_background_color(run.view, &bg);
    webkit_web_view_set_zoom_level(run.view, 0.75);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    if (!o.load_late) load(run);

    run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(run.window), "variant");
    gtk_window_set_default_size(GTK_WINDOW(run.window), 1362, 782);
    gtk_container_add(GTK_CONTAINER(run.window), view);
    g_signal_connect(run.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    bench_floor::launcher_like_window(run.window);
    if (o.show_late) {
        gtk_widget_show(view);
        gtk_widget_realize(run.window);
        g_idle_add([](gpointer p) -> gboolean {
            show(*static_cast<Run*>(p));
            return G_SOURCE_REMOVE;
        }, &run);
    } else {
        show(run);
    }
    gtk_main();
    return 0;
}
