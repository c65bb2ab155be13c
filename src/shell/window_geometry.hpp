#pragma once
// The main window's zoom and geometry: the interface is scaled with the width of the monitor the
// window is on (zoom 1 at 2560 physical pixels), and the window's size and position are kept in
// window_config.json in units divided by that zoom, so a geometry saved on one monitor is scaled to
// another. Also the close request: hide while a game runs, else let the application end.
#include "platform/host.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::shell {

// round(width / 2560 * 1000) / 1000, halves away from zero: 1280 -> 0.5, 1366 -> 0.534.
[[nodiscard]] double interface_zoom(std::uint32_t monitor_width);

struct WindowConfig {
    std::uint32_t last_monitor_width = 0;
    std::uint32_t last_monitor_height = 0;
    double width = 0;
    double height = 0;
    std::optional<double> x;
    std::optional<double> y;
    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

// The geometry used when no usable file exists.
inline constexpr WindowConfig k_default_geometry{0, 0, 1817, 1043, 363, 173};

// Reads the file's text leniently (extra keys ignored, x/y null or missing, integers accepted for
// the float fields); nothing for text that is not a usable WindowConfig.
[[nodiscard]] std::optional<WindowConfig> parse_window_config(std::string_view text);
// Pretty JSON with two-space indentation, keys in declaration order, no trailing newline.
[[nodiscard]] std::string write_window_config(const WindowConfig& config);

[[nodiscard]] std::filesystem::path window_config_path();
// Nothing when the file is missing, unreadable or malformed. Any thread.
[[nodiscard]] std::optional<WindowConfig> load_window_config();
// Creates the data folder when missing and replaces the file atomically; failures are ignored.
void save_window_config(const WindowConfig& config);

// Truncating, saturating conversions of the placement rules (NaN gives 0).
[[nodiscard]] std::uint32_t saturate_u32(double v);
[[nodiscard]] std::int32_t saturate_i32(double v);

// Applies the zoom for `monitor` and restores size and position (defaults below 300 x 200, centred
// when no position is stored or the stored one is not visible on the monitor). Window failures are
// ignored. GUI thread.
void place_main_window(platform::Window& window, const platform::Monitor& monitor);

// What the window-event handler needs from around it; tests replace every part.
struct WindowEventDeps {
    std::function<std::uint64_t()> now_seconds;         // Unix seconds, 0 before 1970
    std::function<void()> save_window_state;            // the window-state file, all flags
    std::function<bool()> has_running_instances;        // a game runs
    std::function<void()> send_presence_shutdown;
    std::function<platform::Window*()> main_window;     // nothing when it does not exist
    // The clock that times the quiet after a burst of moves and resizes (steady_clock when empty),
    // and a one-shot timer that runs its function on the GUI thread after the delay. Without a
    // timer no save follows the burst.
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> run_after;
};

// The moved / resized / close-requested handling of the main window. Its two shared values (busy
// flag, last save time) start false and 0. GUI thread.
//
// A drag of the window or of its edge is a stream of moves or resizes. The throttled save keeps
// the file at most two seconds behind while the stream runs, but the geometry the user ends with
// is the one after the stream's last event, so the handler saves once more when no move or resize
// has come for k_quiet_after_events, and save_now() saves it when the application quits without
// a close (the tray's "Quit").
class WindowEventHandler {
public:
    static constexpr std::chrono::milliseconds k_quiet_after_events{500};

    explicit WindowEventHandler(WindowEventDeps deps) : m_deps(std::move(deps)) {}
    // Returns Keep when the close was refused (the window was hidden because a game runs).
    platform::CloseAction on_window_event(platform::Window& window, platform::WindowEvent event);
    // Saves the main window's geometry and the window-state file now, as the close does.
    void save_now();

private:
    void on_moved_or_resized(platform::Window& window);
    platform::CloseAction on_close_requested(platform::Window& window);
    void note_event();
    void arm_quiet_timer(std::chrono::milliseconds delay);
    void on_quiet_timer();
    [[nodiscard]] std::chrono::steady_clock::time_point monotonic_now() const;

    WindowEventDeps m_deps;
    std::atomic<bool> m_geometry_busy{false};
    std::atomic<std::uint64_t> m_last_geometry_save{0};
    // The save after the burst: wanted from a move or resize until it (or a close or save_now) has
    // saved; at most one timer waits at a time, and it waits again for what is left of the quiet
    // when events came meanwhile.
    bool m_quiet_save_wanted = false;
    bool m_quiet_timer_armed = false;
    std::chrono::steady_clock::time_point m_last_event{};
};

// The window-state file (".window-state.json" in the per-user configuration folder named by the
// application identifier): only the maximized flag is restored at start-up; size and position are
// window_config.json's.
[[nodiscard]] std::filesystem::path window_state_path();
void save_window_state(platform::Window& window);
[[nodiscard]] bool saved_state_maximized();

} // namespace tolvex::shell
