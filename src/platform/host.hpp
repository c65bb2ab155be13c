#pragma once
// The desktop host: the event loop, the one web-view window, the tray and the single-instance guard,
// as the start-up code uses them. One implementation per platform (GTK + WebKitGTK in
// linux/gui/host_gtk.cpp, built into tolvex_platform_gui); the window logic above it (placement,
// zoom, close handling) is written against the Window interface so tests can drive it with a fake.
#include "core/common/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

struct Monitor {
    std::int32_t x = 0, y = 0;          // top-left corner, physical pixels
    std::uint32_t width = 0, height = 0; // physical pixels
    friend bool operator==(const Monitor&, const Monitor&) = default;
};
struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// One window with its web view. Every call is made on the GUI thread; failures are values.
class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    // The monitor the window is on; nothing when the system reports none.
    [[nodiscard]] virtual std::optional<Monitor> current_monitor() = 0;
    [[nodiscard]] virtual Result<PhysicalSize> inner_size() = 0;
    [[nodiscard]] virtual Result<PhysicalPosition> outer_position() = 0;
    [[nodiscard]] virtual Result<bool> is_maximized() = 0;
    [[nodiscard]] virtual Result<bool> is_minimized() = 0;
    [[nodiscard]] virtual Result<bool> is_visible() = 0;
    [[nodiscard]] virtual Status set_inner_size(PhysicalSize size) = 0;
    [[nodiscard]] virtual Status set_outer_position(PhysicalPosition pos) = 0;
    [[nodiscard]] virtual Status center() = 0;
    [[nodiscard]] virtual Status set_zoom(double factor) = 0;
    [[nodiscard]] virtual Status set_background(Color color) = 0;         // the window
    [[nodiscard]] virtual Status set_webview_background(Color color) = 0; // its web view
    [[nodiscard]] virtual Status show() = 0;
    [[nodiscard]] virtual Status hide() = 0;
    [[nodiscard]] virtual Status unminimize() = 0;
    // Gives a visible window the keyboard focus; a hidden window stays hidden.
    [[nodiscard]] virtual Status set_focus() = 0;
};

enum class WindowEvent { Moved, Resized, CloseRequested };
enum class CloseAction { Close, Keep };

} // namespace tolvex::platform
