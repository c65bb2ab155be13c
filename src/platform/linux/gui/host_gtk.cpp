// The desktop host on Linux: GTK 3 for the window, tray and dialogs, WebKitGTK 4.1 for the web view
// with the application's URL scheme and the script-message bridge.
#include "platform/gui_host.hpp"
#include "platform/dialog_start.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tolvex::platform {

namespace {

GdkRGBA to_gdk(Color c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Whether the machine has a GPU render node for WebKit to composite on.
bool gpu_present() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::filesystem::path("/dev/dri"), ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

// Whether the web view composites on the GPU. Without a GPU render node WebKit's accelerated
// compositing falls back to software emulation, whose set-up keeps the window blank for seconds and
// whose buffers cost memory, for a page that gains nothing from it; so it is only used where a GPU
// is there. TOLVEX_HARDWARE_ACCELERATION ("always" or "never") overrides the choice, for a machine
// whose GPU driver misbehaves or for measuring.
WebKitHardwareAccelerationPolicy acceleration_policy() {
    const char* forced = g_getenv("TOLVEX_HARDWARE_ACCELERATION");
    if (forced && std::string_view(forced) == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    if (forced && std::string_view(forced) == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    return gpu_present() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

class GtkHost;

// The window has no system decorations, so it offers its own resize edges: a press within a few
// pixels of the window's border hands the window to the window manager's resize from that edge or
// corner (which keeps the minimum size of the geometry hints), and the pointer shows the matching
// cursor there. The web view fills the window, so its events carry window coordinates; those of
// the border never reach the page. A maximized or fullscreen window has no edges.
class ResizeEdges {
public:
    static constexpr int Edge = 6;    // the border's depth, in logical pixels
    static constexpr int Corner = 16; // how far along the border a corner reaches

    static void attach(GtkWindow* window, GtkWidget* view) {
        auto* self = new ResizeEdges{window};
        g_object_set_data_full(G_OBJECT(view), "tolvex-resize-edges", self,
                               [](gpointer p) { delete static_cast<ResizeEdges*>(p); });
        gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
        g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), self);
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), self);
        g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), self);
    }

    // The edge or corner at (x, y) of a window of w x h, or none inside the border.
    static std::optional<GdkWindowEdge> edge_at(double x, double y, int w, int h) {
        const bool left = x < Edge, right = x >= w - Edge, top = y < Edge, bottom = y >= h - Edge;
        const bool near_left = x < Corner, near_right = x >= w - Corner, near_top = y < Corner, near_bottom = y >= h - Corner;
        if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
        if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
        if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
        if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
        if (top) return GDK_WINDOW_EDGE_NORTH;
        if (bottom) return GDK_WINDOW_EDGE_SOUTH;
        if (left) return GDK_WINDOW_EDGE_WEST;
        if (right) return GDK_WINDOW_EDGE_EAST;
        return std::nullopt;
    }

    ~ResizeEdges() {
        if (m_saved) g_object_unref(m_saved);
    }

private:
    explicit ResizeEdges(GtkWindow* window) : m_window(window) {}

    std::optional<GdkWindowEdge> edge_under(GtkWidget* view, double x, double y) const {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (!gdk || (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0)
            return std::nullopt;
        return edge_at(x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
    }

    static const char* cursor_name(GdkWindowEdge edge) {
        switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
        }
        return "default";
    }

    // Shows the edge's cursor (none: gives the page's own cursor back).
    void show(GtkWidget* view, std::optional<GdkWindowEdge> edge) {
        GdkWindow* gdk = gtk_widget_get_window(view);
        if (!gdk || edge == m_shown) return;
        if (!m_shown) {
            // The page's cursor, to put back when the pointer leaves the border.
            m_saved = gdk_window_get_cursor(gdk);
            if (m_saved) g_object_ref(m_saved);
        }
        if (edge) {
            GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(*edge));
            gdk_window_set_cursor(gdk, cursor);
            if (cursor) g_object_unref(cursor);
        } else {
            gdk_window_set_cursor(gdk, m_saved);
            if (m_saved) g_object_unref(m_saved);
            m_saved = nullptr;
        }
        m_shown = edge;
    }

    static gboolean on_motion(GtkWidget* view, GdkEventMotion* e, gpointer p) {
        auto* self = static_cast<ResizeEdges*>(p);
        const auto edge = self->edge_under(view, e->x, e->y);
        self->show(view, edge);
        return edge ? TRUE : FALSE; // the page does not see the pointer on the border
    }
    static gboolean on_press(GtkWidget* view, GdkEventButton* e, gpointer p) {
        auto* self = static_cast<ResizeEdges*>(p);
        if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
        const auto edge = self->edge_under(view, e->x, e->y);
        if (!edge) return FALSE;
        gtk_window_begin_resize_drag(self->m_window, *edge, static_cast<gint>(e->button), static_cast<gint>(e->x_root),
                                     static_cast<gint>(e->y_root), e->time);
        return TRUE;
    }
    static gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer p) {
        static_cast<ResizeEdges*>(p)->show(view, std::nullopt);
        return FALSE;
    }

    GtkWindow* m_window;
    std::optional<GdkWindowEdge> m_shown;
    GdkCursor* m_saved = nullptr;
};

// One bridge message waiting for its answer. The answer is a string value made in the JavaScript
// context the message arrived in (WebKit's own context for script messages), held until then.
// Making a context of our own per answer would create and tear down a whole JavaScriptCore virtual
// machine on the GUI thread for every command; those teardowns run beside the web view's own
// machine and its shared message context, and freeing strings across machines that way crashed
// the launcher at idle. One machine for every message and answer keeps them apart.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // An answer never given still lets go of the reply and the context, on the GUI thread: the
    // last reference may be dropped by a worker that ran a spawned command.
    ~PendingReply() {
        if (!m_reply) return;
        struct Held {
            WebKitScriptMessageReply* reply;
            JSCContext* context;
        };
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
            auto* held = static_cast<Held*>(p);
            webkit_script_message_reply_unref(held->reply);
            g_object_unref(held->context);
            delete held;
            return G_SOURCE_REMOVE;
        }, new Held{m_reply, m_context}, nullptr);
    }
    // GUI thread only. The first answer goes to the page; any later one is ignored.
    void answer(const std::string& encoded) {
        if (!m_reply) return;
        JSCValue* v = jsc_value_new_string(m_context, encoded.c_str());
        webkit_script_message_reply_return_value(m_reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
        m_reply = nullptr;
        m_context = nullptr;
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

class GtkMainWindow final : public GuiWindow {
public:
    GtkMainWindow(GtkHost& host, std::string label, GtkWindow* window, WebKitWebView* view)
        : m_host(host), m_label(std::move(label)), m_window(window), m_view(view) {}

    std::string label() const override { return m_label; }

    int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window))); }

    std::optional<Monitor> current_monitor() override {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        GdkMonitor* monitor = nullptr;
        if (gdk) monitor = gdk_display_get_monitor_at_window(display, gdk);
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        const int s = gdk_monitor_get_scale_factor(monitor);
        return Monitor{r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
    }
    Result<PhysicalSize> inner_size() override {
        int w = 0, h = 0;
        gtk_window_get_size(m_window, &w, &h);
        return PhysicalSize{static_cast<std::uint32_t>(w * scale()), static_cast<std::uint32_t>(h * scale())};
    }
    Result<PhysicalPosition> outer_position() override {
        int x = 0, y = 0;
        gtk_window_get_position(m_window, &x, &y);
        return PhysicalPosition{x * scale(), y * scale()};
    }
    Result<bool> is_maximized() override { return static_cast<bool>(gtk_window_is_maximized(m_window)); }
    Result<bool> is_minimized() override {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (!gdk) return false;
        return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    Result<bool> is_visible() override { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window))); }
    Status set_inner_size(PhysicalSize size) override {
        const int s = scale();
        gtk_window_resize(m_window, std::max<int>(1, size.width / s), std::max<int>(1, size.height / s));
        return ok();
    }
    Status set_outer_position(PhysicalPosition pos) override {
        gtk_window_move(m_window, pos.x / scale(), pos.y / scale());
        return ok();
    }
    Status center() override {
        auto monitor = current_monitor();
        if (!monitor) return fail("no monitor");
        auto size = inner_size();
        const std::int64_t x = monitor->x + (std::int64_t{monitor->width} - size->width) / 2;
        const std::int64_t y = monitor->y + (std::int64_t{monitor->height} - size->height) / 2;
        return set_outer_position({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
    Status set_zoom(double factor) override {
        webkit_web_view_set_zoom_level(m_view, factor);
        return ok();
    }
    Status set_background(Color color) override {
        if (!m_css) {
            m_css = gtk_css_provider_new();
            gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window)), GTK_STYLE_PROVIDER(m_css),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        const std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", color.r, color.g,
                                            color.b, color.a / 255.0);
        gtk_css_provider_load_from_data(m_css, css.c_str(), -1, nullptr);
        return ok();
    }
    Status set_webview_background(Color color) override {
        GdkRGBA rgba = to_gdk(color);
        webkit_web_view_set_background_color(m_view, &rgba);
        return ok();
    }
    Status show() override {
        gtk_widget_show_all(GTK_WIDGET(m_window));
        return ok();
    }
    Status hide() override {
        gtk_widget_hide(GTK_WIDGET(m_window));
        return ok();
    }
    Status unminimize() override {
        gtk_window_deiconify(m_window);
        return ok();
    }
    Status set_focus() override {
        // Presenting a hidden window would also show it. A window hidden to the tray (closed while
        // a game runs) stays hidden until something shows it: a page load that finishes after the
        // close, the first one at start-up among them, only focuses a visible window.
        if (!gtk_widget_get_visible(GTK_WIDGET(m_window))) return ok();
        gtk_window_present(m_window);
        return ok();
    }
    Status minimize() override {
        gtk_window_iconify(m_window);
        return ok();
    }
    Status toggle_maximize() override {
        if (gtk_window_is_maximized(m_window)) gtk_window_unmaximize(m_window);
        else gtk_window_maximize(m_window);
        return ok();
    }
    Status start_dragging() override {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("no pointer");
        // The page asks after its press has travelled through the web process; a quick click is
        // often released by then. A move started with the button already up would never see its
        // release, and the window would follow the pointer until the next click: so the drag only
        // starts while the primary button is still held, as the display server reports it now.
        GdkModifierType buttons{};
        gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &buttons);
        if ((buttons & GDK_BUTTON1_MASK) == 0) return ok();
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(m_window, 1, x, y, GDK_CURRENT_TIME);
        return ok();
    }
    Status request_close() override;
    void run_script(const std::string& script) override {
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    GtkWindow* gtk() const { return m_window; }
    WebKitWebView* view() const { return m_view; }

private:
    GtkHost& m_host;
    std::string m_label;
    GtkWindow* m_window;
    WebKitWebView* m_view;
    GtkCssProvider* m_css = nullptr;
};

class GtkHost final : public GuiHost {
public:
    int run(const GuiWindowSpec& spec, GuiCallbacks callbacks) override;
    void exit(int code) override {
        auto* box = new int(code);
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer p) -> gboolean {
            auto* code = static_cast<int*>(p);
            s_self->m_exit_code = *code;
            delete code;
            if (s_self->m_loop) g_main_loop_quit(s_self->m_loop);
            return G_SOURCE_REMOVE;
        }, box, nullptr);
    }
    void post(std::function<void()> fn) override {
        auto* box = new std::function<void()>(std::move(fn));
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        }, box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        auto* box = new std::function<void()>(std::move(fn));
        const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
        g_timeout_add_full(G_PRIORITY_DEFAULT, ms, [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        }, box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    void watch_fd(int fd, std::function<void()> on_readable) override {
        auto* box = new std::function<void()>(std::move(on_readable));
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, [](gint, GIOCondition, gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_CONTINUE;
        }, box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    GuiWindow* main_window() override { return m_main.get(); }
    Status create_tray(TraySpec spec) override;
    std::string tray_kind() const override { return m_tray_kind; }
    std::vector<std::string> run_file_dialog(const DialogSpec& spec) override;
    Status open_uri(const std::string& uri) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            std::string why = error ? error->message : "no handler";
            if (error) g_error_free(error);
            return fail(why);
        }
        return ok();
    }
    void set_test_script(std::string script) override { m_test_script = std::move(script); }

    // Runs the close handler; destroys the window (ending the loop) when it lets the close go ahead.
    void handle_close() {
        if (!m_main) return;
        CloseAction action = CloseAction::Close;
        if (m_callbacks.on_window_event) action = m_callbacks.on_window_event(*m_main, WindowEvent::CloseRequested);
        if (action == CloseAction::Keep) return;
        GtkWidget* w = GTK_WIDGET(m_main->gtk());
        gtk_widget_destroy(w);
    }

    static GtkHost* s_self;

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<GtkHost*>(self)->handle_close();
        return TRUE; // the window is destroyed by handle_close when the close goes ahead
    }
    static void on_destroy(GtkWidget*, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        host->m_destroyed_main = std::move(host->m_main);
        // The last window is gone: the application ends with status 0.
        host->m_exit_code = 0;
        if (host->m_loop) g_main_loop_quit(host->m_loop);
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        if (!host->m_main) return FALSE;
        const bool moved = e->x != host->m_last_x || e->y != host->m_last_y;
        const bool resized = e->width != host->m_last_w || e->height != host->m_last_h;
        host->m_last_x = e->x, host->m_last_y = e->y, host->m_last_w = e->width, host->m_last_h = e->height;
        if (host->m_callbacks.on_window_event) {
            if (resized) host->m_callbacks.on_window_event(*host->m_main, WindowEvent::Resized);
            if (moved) host->m_callbacks.on_window_event(*host->m_main, WindowEvent::Moved);
        }
        return FALSE;
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        if (!host->m_main) return;
        if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
        const bool finished = event == WEBKIT_LOAD_FINISHED;
        if (host->m_callbacks.on_page_load) host->m_callbacks.on_page_load(*host->m_main, finished);
        if (finished && !host->m_test_script.empty()) host->run_test_script();
    }
    void run_test_script() {
        webkit_web_view_evaluate_javascript(
            m_main->view(), m_test_script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                auto* host = static_cast<GtkHost*>(self);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                std::string text;
                if (!value) {
                    text = std::string("error: ") + (error ? error->message : "?");
                    if (error) g_error_free(error);
                } else {
                    char* s = jsc_value_to_string(value);
                    text = s ? s : "";
                    g_free(s);
                    g_object_unref(value);
                }
                if (host->m_callbacks.on_test_script_result) host->m_callbacks.on_test_script_result(text);
            },
            this);
    }
    bool is_app_uri(const char* uri) const {
        return uri && std::string_view(uri).starts_with(m_origin + "/");
    }
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        const bool same_window = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
        if (same_window && (host->is_app_uri(uri) || (uri && std::string_view(uri) == "about:blank"))) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Pages of other origins never load in the window (they could call the commands); the
        // address goes to the system browser instead.
        webkit_policy_decision_ignore(decision);
        if (uri && host->m_callbacks.on_external_navigation) host->m_callbacks.on_external_navigation(uri);
        return TRUE;
    }
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
        std::string host_part = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        std::string path = parsed ? g_uri_get_path(parsed) : "/";
        if (parsed && g_uri_get_query(parsed)) path += std::string("?") + g_uri_get_query(parsed);
        if (parsed) g_uri_unref(parsed);
        SchemeResponse response;
        if (host_part == host->m_spec.host && host->m_callbacks.serve) response = host->m_callbacks.serve(path);
        if (!response.found) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto* body = new std::string(std::move(response.body));
        GInputStream* stream = g_memory_input_stream_new_from_data(
            body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
        g_object_set_data_full(G_OBJECT(stream), "tolvex-body", body, [](gpointer p) { delete static_cast<std::string*>(p); });
        WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
        webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
        webkit_uri_scheme_response_set_status(r, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, r);
        g_object_unref(r);
        g_object_unref(stream);
    }
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        std::string name, args = "{}";
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            std::string message = text ? text : "";
            g_free(text);
            // The page script sends {"name": ..., "args": ...} as JSON text; only the name is read
            // here, the arguments go on untouched.
            JSCContext* ctx = jsc_value_get_context(value);
            JSCValue* parsed = jsc_value_new_from_json(ctx, message.c_str());
            if (parsed && jsc_value_is_object(parsed)) {
                JSCValue* n = jsc_value_object_get_property(parsed, "name");
                if (n && jsc_value_is_string(n)) {
                    char* s = jsc_value_to_string(n);
                    name = s ? s : "";
                    g_free(s);
                }
                if (n) g_object_unref(n);
                JSCValue* a = jsc_value_object_get_property(parsed, "args");
                if (a && !jsc_value_is_undefined(a)) {
                    char* s = jsc_value_to_json(a, 0);
                    if (s) args = s;
                    g_free(s);
                }
                if (a) g_object_unref(a);
            }
            if (parsed) g_object_unref(parsed);
        }
        const bool app_origin = host->m_main && host->is_app_uri(webkit_web_view_get_uri(host->m_main->view()));
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        auto answer = [pending](std::string encoded) { pending->answer(encoded); };
        if (!host->m_callbacks.on_message || name.empty()) {
            answer(R"({"err":"invalid bridge message"})");
            return TRUE;
        }
        host->m_callbacks.on_message(std::move(name), std::move(args), app_origin, std::move(answer));
        return TRUE;
    }

    // A drop of files on the web view. WebKit asks for the drag's data while the pointer moves and
    // at the drop, in either order with the drop itself; the paths go to the page once both the
    // drop and its "text/uri-list" are known. WebKit's own handlers run after these and still give
    // the page its drag and drop events.
    struct FileDrop {
        GdkDragContext* context = nullptr;
        std::vector<std::string> paths;
        bool dropped = false;
        double x = 0, y = 0;
    };
    FileDrop m_drop;

    void drop_for(GdkDragContext* context) {
        if (m_drop.context != context) m_drop = FileDrop{.context = context};
    }
    void deliver_drop() {
        if (!m_drop.dropped || m_drop.paths.empty() || !m_main) return;
        FileDrop drop = std::exchange(m_drop, FileDrop{});
        if (m_callbacks.on_file_drop) m_callbacks.on_file_drop(*m_main, drop.paths, drop.x, drop.y);
    }
    static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                      guint, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        gchar** uris = gtk_selection_data_get_uris(data);
        if (!uris) return;
        host->drop_for(context);
        host->m_drop.paths.clear();
        // Only local files have a path; other addresses (web links) are left to the page.
        for (gchar** u = uris; *u; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                host->m_drop.paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
        host->deliver_drop();
    }
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        host->drop_for(context);
        const double zoom = std::max(0.01, webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget)));
        host->m_drop.dropped = true;
        host->m_drop.x = x / zoom;
        host->m_drop.y = y / zoom;
        host->deliver_drop();
        return FALSE; // WebKit goes on with the drop
    }

    GMainLoop* m_loop = nullptr;
    int m_exit_code = 0;
    GuiCallbacks m_callbacks;
    GuiWindowSpec m_spec;
    std::string m_origin;
    std::unique_ptr<GtkMainWindow> m_main;
    std::unique_ptr<GtkMainWindow> m_destroyed_main;
    int m_last_x = -1, m_last_y = -1, m_last_w = -1, m_last_h = -1;
    std::string m_tray_kind;
    std::string m_test_script;
    TraySpec m_tray;
    GtkWidget* m_tray_menu = nullptr;
};

GtkHost* GtkHost::s_self = nullptr;

Status GtkMainWindow::request_close() {
    m_host.post([host = &m_host] { host->handle_close(); });
    return ok();
}

int GtkHost::run(const GuiWindowSpec& spec, GuiCallbacks callbacks) {
    m_spec = spec;
    m_callbacks = std::move(callbacks);
    m_origin = spec.scheme + "://" + spec.host;

    std::error_code ec;
    std::filesystem::create_directories(spec.data_folder, ec);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (spec.data_folder + "/data").c_str(), "base-cache-directory",
        (spec.data_folder + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // One local single-page application: no back-forward pages and no large memory cache to keep.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, spec.scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, spec.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, spec.scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(spec.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::tolvex", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvex", nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy());
    webkit_settings_set_enable_page_cache(settings, FALSE);
    GdkRGBA bg = to_gdk(spec.background);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    // The load starts the web and network processes; asked for now, they start up while the window
    // below is built and realized instead of after it. Its events and the page's requests are
    // handled once the main loop runs, when the window exists. The start page goes with the load,
    // at its own address (the same origin, so the same local storage, and a reload asks the scheme
    // for it as usual), rather than being asked for through the scheme: that request is answered
    // from this process's main loop, which is then often busy drawing the window's first frames,
    // and the page waited 35-60 ms for its markup there.
    const std::string start = m_origin + spec.start_path;
    SchemeResponse page;
    if (m_callbacks.serve) page = m_callbacks.serve(spec.start_path);
    if (page.found) {
        GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
        webkit_web_view_load_bytes(WEBKIT_WEB_VIEW(view), bytes, page.content_type.c_str(), nullptr, start.c_str());
        g_bytes_unref(bytes);
    } else {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(spec.width), static_cast<int>(spec.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_width);
    hints.min_height = static_cast<int>(spec.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations ? TRUE : FALSE);
    if (spec.icon_width > 0 && spec.icon_rgba.size() == std::size_t{spec.icon_width} * spec.icon_height * 4) {
        // The pixbuf borrows the pixels of m_spec, which lives as long as the host and so the window.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(m_spec.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(spec.icon_width), static_cast<int>(spec.icon_height),
                                                   static_cast<int>(spec.icon_width * 4), nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), view);
    if (!spec.decorations) ResizeEdges::attach(GTK_WINDOW(window), view);
    gtk_widget_show(view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    gtk_widget_realize(window);

    m_main = std::make_unique<GtkMainWindow>(*this, spec.label, GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));
    m_loop = g_main_loop_new(nullptr, FALSE);
    s_self = this;
    post([this] {
        if (m_callbacks.on_loop_ready) m_callbacks.on_loop_ready();
        if (m_main && m_callbacks.on_ready) m_callbacks.on_ready(*m_main);
    });
    g_main_loop_run(m_loop);
    g_main_loop_unref(m_loop);
    m_loop = nullptr;
    return m_exit_code;
}

// The session has a StatusNotifier host (KDE, GNOME with its extension, XFCE, ...): AppIndicator.
bool status_notifier_available() {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    bool has = false;
    if (reply) {
        gboolean b = FALSE;
        g_variant_get(reply, "(b)", &b);
        has = b;
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_object_unref(bus);
    return has;
}

Status GtkHost::create_tray(TraySpec spec) {
    if (spec.icon_rgba.size() != std::size_t{spec.icon_width} * spec.icon_height * 4 || spec.icon_width == 0)
        return fail("missing default window icon for tray");
    m_tray = std::move(spec);
    GtkWidget* menu = gtk_menu_new();
    for (const TrayItem& item : m_tray.items) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
        g_object_set_data_full(G_OBJECT(mi), "tolvex-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
            auto* host = static_cast<GtkHost*>(self);
            const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tolvex-id"));
            if (host->m_tray.on_menu && id) host->m_tray.on_menu(id);
        }), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    m_tray_menu = menu;

    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(m_tray.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(m_tray.icon_width), static_cast<int>(m_tray.icon_height),
                                                 static_cast<int>(m_tray.icon_width * 4), nullptr, nullptr);
    if (status_notifier_available()) {
        // AppIndicator shows its menu on any click; "Show Tolvex Launcher" is its first item and the
        // middle click (secondary activation) shows the window directly.
        const auto icon_dir = std::filesystem::path(m_spec.data_folder) / "tray";
        std::error_code ec;
        std::filesystem::create_directories(icon_dir, ec);
        const auto icon_file = icon_dir / "tolvex-tray.png";
        gdk_pixbuf_save(pixbuf, icon_file.c_str(), "png", nullptr, nullptr);
        AppIndicator* indicator = app_indicator_new_with_path("tolvex-launcher", "tolvex-tray",
                                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
        app_indicator_set_title(indicator, m_tray.tooltip.c_str());
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        if (!m_tray.items.empty()) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
            if (children) app_indicator_set_secondary_activate_target(indicator, GTK_WIDGET(children->data));
            g_list_free(children);
        }
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        m_tray_kind = "appindicator";
    } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
        gtk_status_icon_set_tooltip_text(icon, m_tray.tooltip.c_str());
        gtk_status_icon_set_visible(icon, TRUE);
        g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
            auto* host = static_cast<GtkHost*>(self);
            if (host->m_tray.on_left_click) host->m_tray.on_left_click();
        }), this);
        g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
            auto* host = static_cast<GtkHost*>(self);
            gtk_menu_popup_at_pointer(GTK_MENU(host->m_tray_menu), nullptr);
        }), this);
        G_GNUC_END_IGNORE_DEPRECATIONS
        m_tray_kind = "status-icon";
    }
    g_object_unref(pixbuf);
    return ok();
}

std::vector<std::string> GtkHost::run_file_dialog(const DialogSpec& spec) {
    GtkFileChooserAction action = spec.save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        spec.title.empty() ? nullptr : spec.title.c_str(), m_main ? m_main->gtk() : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple && !spec.save);
    if (spec.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A bare file name (or no proposal) starts in the documents or home folder, never in the
    // process's working folder.
    std::filesystem::path p = dialog_start_path(spec.default_path, dialog_start_folder());
    if (!p.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) gtk_file_chooser_set_current_folder(chooser, p.c_str());
        else {
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (spec.save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
    }
    for (const DialogFilter& f : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    std::vector<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = files; it; it = it->next) {
            out.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
    }
    g_object_unref(dialog);
    return out;
}

} // namespace

Result<std::unique_ptr<GuiHost>> GuiHost::create(int& argc, char**& argv) {
    // Without a GPU to composite on, WebKit's DMA-BUF renderer would still bring up a software GL
    // stack (and compile its shaders) in this process and the web process before the first frame.
    // Set here, before any WebKit object exists and while no other thread reads the environment;
    // a value the user set is kept.
    if (acceleration_policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
    return std::unique_ptr<GuiHost>(new GtkHost());
}

} // namespace tolvex::platform
