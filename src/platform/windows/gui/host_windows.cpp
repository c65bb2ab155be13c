// The desktop host on Windows as this build has it: the web view needs the WebView2 host, which
// cannot be built here, so no main window, tray or file dialog exists. The host still runs the
// start-up's set-up that needs no window (games left running are taken over, the presence worker
// starts), then says in one line that the window cannot be opened and ends the run with status 1.
#include "platform/gui_host.hpp"

#include <cstdio>

namespace tolvex::platform {
namespace {

constexpr const char* k_no_window = "the window needs the WebView2 host, which this build does not have";

class WindowlessHost final : public GuiHost {
public:
    int run(const GuiWindowSpec&, GuiCallbacks callbacks) override {
        if (callbacks.on_loop_ready) callbacks.on_loop_ready();
        std::fprintf(stderr, "Tolvex Launcher: cannot open the main window: %s\n", k_no_window);
        std::fflush(stderr);
        return 1;
    }
    // No loop runs, so nothing posted or watched is ever called; exit() has no loop to end.
    void exit(int) override {}
    void post(std::function<void()>) override {}
    void post_after(std::chrono::milliseconds, std::function<void()>) override {}
    void watch_handle(void*, std::function<void()>) override {}
    GuiWindow* main_window() override { return nullptr; }
    Status create_tray(TraySpec) override { return fail(k_no_window); }
    std::string tray_kind() const override { return "none"; }
    std::vector<std::string> run_file_dialog(const DialogSpec&) override { return {}; }
    Status open_uri(const std::string&) override { return fail(k_no_window); }
    void set_test_script(std::string) override {}
};

} // namespace

Result<std::unique_ptr<GuiHost>> GuiHost::create(int&, char**&) { return std::unique_ptr<GuiHost>(new WindowlessHost()); }

} // namespace tolvex::platform
