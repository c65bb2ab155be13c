// A file manager's part in a drag and drop, for the window tests under Xvfb: a small GTK window
// whose one widget is a drag source of file addresses ("text/uri-list"), which then drags them with
// the X test extension's synthetic pointer, as a user would, onto a point of the screen.
//
//   tolvex-drag-source <target x> <target y> <file>...
//
// Exits 0 once the drag has ended (its drop done), 1 when it did not end within a minute.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
    GtkWidget* source = nullptr;
    std::vector<std::string> uris;
    int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
    int step = 0;
    bool ended = false;
};

constexpr int Steps = 40;

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

void move_to(int x, int y) {
    XTestFakeMotionEvent(x_display(), -1, x, y, CurrentTime);
    XFlush(x_display());
}

// One step of the drag every 25 ms: press on the source, move in steps to the target, hover there
// a moment (the target asks for the data while the pointer moves over it), then release.
gboolean tick(gpointer p) {
    auto* d = static_cast<Drag*>(p);
    const int s = d->step++;
    if (s == 0) {
        GtkAllocation a;
        gtk_widget_get_allocation(d->source, &a);
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(d->source), &ox, &oy);
        d->from_x = ox + a.x + a.width / 2;
        d->from_y = oy + a.y + a.height / 2;
        move_to(d->from_x, d->from_y);
    } else if (s == 2) {
        XTestFakeButtonEvent(x_display(), 1, True, CurrentTime);
        XFlush(x_display());
    } else if (s > 2 && s <= 2 + Steps) {
        const int k = s - 2;
        move_to(d->from_x + (d->to_x - d->from_x) * k / Steps, d->from_y + (d->to_y - d->from_y) * k / Steps);
    } else if (s > 2 + Steps && s <= 2 + Steps + 12) {
        // Small moves over the target keep the drag alive while the target looks at it.
        move_to(d->to_x + (s % 2), d->to_y);
    } else if (s == 3 + Steps + 12) {
        XTestFakeButtonEvent(x_display(), 1, False, CurrentTime);
        XFlush(x_display());
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
    auto* d = static_cast<Drag*>(p);
    std::vector<gchar*> list;
    for (auto& u : d->uris) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer p) {
    static_cast<Drag*>(p)->ended = true;
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: tolvex-drag-source <target x> <target y> <file>...\n");
        return 2;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_display(), &event, &error, &major, &minor)) {
        std::fprintf(stderr, "the display has no XTEST extension\n");
        return 2;
    }
    Drag drag;
    drag.to_x = std::atoi(argv[1]);
    drag.to_y = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (!uri) return 2;
        drag.uris.emplace_back(uri);
        g_free(uri);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("mod.jar"));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), &drag);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &drag);
    drag.source = box;
    gtk_widget_show_all(window);
    // The drag starts once the window is mapped and placed.
    g_timeout_add(1000, [](gpointer p) -> gboolean {
        g_timeout_add(25, tick, p);
        return G_SOURCE_REMOVE;
    }, &drag);
    g_timeout_add_seconds(60, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    return drag.ended ? 0 : 1;
}
