#pragma once
// What both floor programs of the window benchmarks set up as the launcher's window does, where it
// changes what the benchmark sees: the compositing choice and the window's own background and place.
#include <gtk/gtk.h>

#include <filesystem>

namespace bench_floor {

// A dark page with a bright mark in the middle, of the look of the launcher's start-up splash.
inline constexpr const char* k_splash = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; background: #0c0c0c; }
#s { position: fixed; inset: 0; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 18px; }
#s .m { width: 96px; height: 96px; border-radius: 22px; background: #6ab043; }
#s .n { color: #f0f0f0; font: 900 28px system-ui, sans-serif; }
</style></head><body><div id="s"><div class="m"></div><div class="n">Tolvex</div></div></body></html>)HTML";

// Whether the machine has a GPU render node (the launcher composites on the GPU only then).
inline bool gpu_present() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

// The window's own background as dark as the page's, as the launcher sets it before showing its
// window (GTK's light default would show before the web view's first frame and be taken for the
// page's paint), and the window in the middle of the screen, as the launcher places its own (the
// benchmark looks there).
inline void launcher_like_window(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(12,12,12); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
}

} // namespace bench_floor
