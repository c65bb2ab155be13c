/*
 * Assembles the application's fixed description from build-time constants and hands out one
 * shared, read-only instance of it.
 */
#include "shell/app_context.hpp"

#include "core/common/build_version.hpp"
#include "tolvex_version.hpp"

// The array's length is not known from this declaration, so a second symbol carries it. The icon's
// 32 x 32 pixels at 4 bytes each take 4096 bytes.
extern "C" const unsigned char tolvex_default_icon[];
extern "C" const unsigned long tolvex_default_icon_size;

namespace tolvex::shell {

std::string_view app_version() { return common::build_version(); }

const AppContext& app_context() {
    // Initialising a function-local static is thread-safe: concurrent first calls wait for one
    // build. The texts and pixels are held as views, so the data behind them has to live as long
    // as the process.
    static const AppContext context{
        .identity = {.product_name = TOLVEX_PRODUCT_NAME,
                     .version = common::build_version(),
                     .identifier = TOLVEX_IDENTIFIER,
                     .package_name = TOLVEX_PACKAGE_NAME},
        .main_window = {.label = "main",
                        .url = "index.html",
                        .title = TOLVEX_PRODUCT_NAME,
                        .width = 1700,
                        .height = 940,
                        .min_width = 1100,
                        .min_height = 700,
                        .visible = false,
                        .decorations = false,
                        .zoom_hotkeys = false,
                        .background = k_background},
        // The first (32 x 32) image of config/icons/icon.ico, stored decoded as raw RGBA.
        .default_icon = {.width = 32, .height = 32,
                         .rgba = std::span<const unsigned char>(tolvex_default_icon, tolvex_default_icon_size)},
        .assets = &embedded_assets(),
    };
    return context;
}

} // namespace tolvex::shell
