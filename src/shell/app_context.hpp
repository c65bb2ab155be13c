#pragma once
// The application context: identity, the one window "main", the default window icon and the
// application address, fixed at build time. Nothing here is read from disk or changed at run time.
#include "shell/assets.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace tolvex::shell {

struct Identity {
    std::string_view product_name;
    std::string_view version;      // the one version text ("0.0.37-preview"), from config/app.json
    std::string_view identifier;   // names the per-user folders of the application
    std::string_view package_name;
};

struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The window table has exactly one window; its sizes are logical pixels.
struct WindowSpec {
    std::string_view label;
    std::string_view url; // an asset of the application address
    std::string_view title;
    std::uint32_t width, height;
    std::uint32_t min_width, min_height;
    bool visible;
    bool decorations;
    bool zoom_hotkeys;
    Rgba background;
};

struct Icon {
    std::uint32_t width, height;
    std::span<const unsigned char> rgba; // rows top to bottom, 4 bytes a pixel
};

// The application address. Local storage is keyed by its origin, so the scheme and host never
// change from one version to the next.
inline constexpr std::string_view k_app_scheme = "tolvex";
inline constexpr std::string_view k_app_host = "localhost";
inline constexpr std::string_view k_app_origin = "tolvex://localhost";

inline constexpr Rgba k_background{12, 12, 12, 255};

struct AppContext {
    Identity identity;
    WindowSpec main_window;
    Icon default_icon;
    const AssetTable* assets;
};

// Built once on first use; any thread.
[[nodiscard]] const AppContext& app_context();

// The version text alone (the app-version query answers it).
[[nodiscard]] std::string_view app_version();

} // namespace tolvex::shell
