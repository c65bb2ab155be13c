#pragma once
// The desktop host's event loop, main window with its web view, tray and file dialogs. Built only
// into tolvex_platform_gui (GTK 3 + WebKitGTK 4.1 on Linux; on Windows a host without a window,
// since the WebView2 host cannot be built here); everything is called on the GUI thread except
// where a function says otherwise.
#include "platform/host.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

// The main window's web view and the title-bar operations the interface calls.
class GuiWindow : public Window {
public:
    [[nodiscard]] virtual Status minimize() = 0;
    [[nodiscard]] virtual Status toggle_maximize() = 0;
    [[nodiscard]] virtual Status start_dragging() = 0;
    // Asks to close, as the window manager's close button does (the close handler decides).
    [[nodiscard]] virtual Status request_close() = 0;
    // Runs a script in the page (no answer).
    virtual void run_script(const std::string& script) = 0;
};

struct SchemeResponse {
    bool found = false;
    std::string body;
    std::string content_type;
};

struct GuiWindowSpec {
    std::string label, title;
    std::string scheme, host;  // the application address: scheme://host/
    std::string start_path;    // e.g. "/index.html"
    std::uint32_t width = 800, height = 600, min_width = 0, min_height = 0; // logical pixels
    bool decorations = true;
    bool maximized = false;      // restored state
    Color background;
    std::string data_folder;     // the web view's local storage and cache
    std::string bridge_script;   // installed before any page script, in the top frame
    // The window's (and so the taskbar's) icon as raw RGBA rows; none when empty.
    std::uint32_t icon_width = 0, icon_height = 0;
    std::vector<unsigned char> icon_rgba;
};

struct GuiCallbacks {
    // Once the loop runs, first of all: the set-up that needs no window. A host that cannot make
    // its window still calls it before it gives up.
    std::function<void()> on_loop_ready;
    // Once the loop runs and the window exists (hidden), right after on_loop_ready.
    std::function<void(GuiWindow& main)> on_ready;
    std::function<void(GuiWindow& main, bool finished)> on_page_load;
    std::function<CloseAction(GuiWindow& window, WindowEvent event)> on_window_event;
    // A bridge message {"name", "args"} from the page; `app_origin` is false for any other page.
    // `reply` takes the encoded answer and may be called later, on the GUI thread.
    std::function<void(std::string name, std::string args_json, bool app_origin,
                       std::function<void(std::string encoded)> reply)> on_message;
    // A request of the application address: the path with its query.
    std::function<SchemeResponse(const std::string& path)> serve;
    // A navigation off the application's address (opened in the system browser when it is a web,
    // mail or phone address).
    std::function<void(const std::string& uri)> on_external_navigation;
    // Files dropped on the web view: their local paths, and where the drop landed in the page's
    // coordinates (CSS pixels of the viewport). The web view's own drop events carry no paths.
    std::function<void(GuiWindow& main, const std::vector<std::string>& paths, double x, double y)> on_file_drop;
    // Diagnostics of the page script hook (see GuiHost::set_test_script).
    std::function<void(const std::string& result)> on_test_script_result;
};

struct TrayItem {
    std::string id, text;
};
struct TraySpec {
    std::string tooltip;
    std::uint32_t icon_width = 0, icon_height = 0;
    std::vector<unsigned char> icon_rgba;
    std::vector<TrayItem> items;
    std::function<void(const std::string& id)> on_menu;
    std::function<void()> on_left_click;
};

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};
struct DialogSpec {
    bool save = false, multiple = false, directory = false;
    std::string title, default_path;
    std::vector<DialogFilter> filters;
};

class GuiHost {
public:
    virtual ~GuiHost() = default;
    // Initialises the toolkit; fails when there is no display.
    [[nodiscard]] static Result<std::unique_ptr<GuiHost>> create(int& argc, char**& argv);

    // Creates the hidden main window, calls on_ready, runs the loop until exit(); returns the code.
    [[nodiscard]] virtual int run(const GuiWindowSpec& spec, GuiCallbacks callbacks) = 0;
    // Ends the loop with `code`. Any thread.
    virtual void exit(int code) = 0;
    // Runs `fn` on the GUI thread later. Any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs `fn` once on the GUI thread after `delay` (timed on the loop's monotonic clock). GUI thread.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
#ifdef _WIN32
    // Calls `on_signalled` on the GUI thread whenever the event `handle` is signalled.
    virtual void watch_handle(void* handle, std::function<void()> on_signalled) = 0;
#else
    // Calls `on_readable` on the GUI thread whenever `fd` has input.
    virtual void watch_fd(int fd, std::function<void()> on_readable) = 0;
#endif
    // Nothing after the main window has been destroyed.
    [[nodiscard]] virtual GuiWindow* main_window() = 0;
    [[nodiscard]] virtual Status create_tray(TraySpec spec) = 0;
    // Which tray kind was created ("appindicator" or "status-icon").
    [[nodiscard]] virtual std::string tray_kind() const = 0;
    // Answers the chosen paths (empty when cancelled). Runs a modal dialog.
    [[nodiscard]] virtual std::vector<std::string> run_file_dialog(const DialogSpec& spec) = 0;
    [[nodiscard]] virtual Status open_uri(const std::string& uri) = 0;
    // A development hook: a script evaluated in the main page after every finished load; its text
    // result goes to on_test_script_result.
    virtual void set_test_script(std::string script) = 0;
};

} // namespace tolvex::platform
