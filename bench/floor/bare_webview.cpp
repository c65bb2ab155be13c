// The floor of the window benchmarks: a bare GTK window holding a WebKitGTK web view and nothing of
// the launcher (no core, no assets, no bridge), set up like the launcher's window where that changes
// the cost (size, zoom, compositing policy, the background of the window and of the web view).
//
//   bench_bare_webview splash          shows a dark page with a bright mark in the middle, as the
//                                      launcher's start-up splash does, until it is ended
//   bench_bare_webview rows N RUNS     builds N plain rows (a name and a file name each) RUNS times,
//                                      each in a fresh page, and prints "rows: MS" per run: from the
//                                      start of the building until the frame holding them is laid out
//
// WIDTH, HEIGHT and ZOOM in the environment set the inner size and zoom (default 1362 × 782 at 0.75,
// the launcher's window on a 1920-pixel-wide screen).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window_floor.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// The page of one run (after "const count = N;"): builds the rows once it is idle after loading,
// then puts the time in the title.
constexpr const char* k_rows = R"HTML(
window.addEventListener('load', () => setTimeout(() => {
  const t0 = performance.now();
  const list = document.createElement('div');
  for (let i = 0; i < count; i++) {
    const row = document.createElement('div');
    const a = document.createElement('span');
    a.textContent = 'Sodium Lithium ' + i;
    const b = document.createElement('span');
    b.textContent = 'bench' + String(i).padStart(3, '0') + '.jar';
    row.append(a, ' ', b);
    list.append(row);
  }
  document.body.append(list);
  requestAnimationFrame(() => {
    void document.body.offsetHeight;
    document.title = 'rows: ' + (performance.now() - t0).toFixed(1);
  });
}, 300));
</script></body></html>)HTML";
constexpr const char* k_rows_head = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; background: #0c0c0c; color: #f0f0f0; font: 14px system-ui, sans-serif; }
</style></head><body><script>)HTML";

struct Rows {
    WebKitWebView* view = nullptr;
    int count = 0;
    int runs = 0;
    int done = 0;
};

void load_rows(Rows& r) {
    const std::string page = std::string(k_rows_head) + "const count = " + std::to_string(r.count) + ";" + k_rows;
    webkit_web_view_load_html(r.view, page.c_str(), nullptr);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& r = *static_cast<Rows*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (!title || !std::string_view(title).starts_with("rows: ")) return;
    std::printf("%s\n", title);
    std::fflush(stdout);
    if (++r.done >= r.runs) gtk_main_quit();
    else load_rows(r);
}


int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "splash" && !(mode == "rows" && argc > 3)) {
        std::fprintf(stderr, "usage: bench_bare_webview splash | rows N RUNS\n");
        return 2;
    }
    // The launcher's choice where there is no GPU: no DMA-BUF renderer and no accelerated compositing.
    const bool gpu = bench_floor::gpu_present();
    if (!gpu) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gtk_init(&argc, &argv);

    GtkWidget* view = webkit_web_view_new();
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(
        settings, gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GdkRGBA bg{12 / 255.0, 12 / 255.0, 12 / 255.0, 1};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
    const char* zoom = std::getenv("ZOOM");
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), zoom && *zoom ? std::atof(zoom) : 0.75);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), env_int("WIDTH", 1362), env_int("HEIGHT", 782));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    bench_floor::launcher_like_window(window);

    Rows rows;
    rows.view = WEBKIT_WEB_VIEW(view);
    if (mode == "splash") {
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), bench_floor::k_splash, "about:blank");
    } else {
        rows.count = std::atoi(argv[2]);
        rows.runs = std::max(1, std::atoi(argv[3]));
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &rows);
        load_rows(rows);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
