/*
 * Scales the interface and the main window to the monitor, and carries the window's geometry
 * between runs. Placement multiplies the stored size and offset by the monitor's zoom; saving
 * divides by the same zoom, so the two must stay exact inverses. While the window moves,
 * WindowEventHandler saves by two routes, a throttled one during the burst and a timer once it
 * goes quiet, and a close saves directly. The window-state file is separate and keeps raw,
 * undivided pixels.
 */
#include "shell/window_geometry.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/json.hpp"
#include "platform/platform.hpp"
#include "shell/app_context.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tolvex::shell {

using platform::Monitor;
using platform::Window;

double interface_zoom(std::uint32_t monitor_width) {
    return std::round(static_cast<double>(monitor_width) / 2560.0 * 1000.0) / 1000.0;
}

// The range tests come before the cast because converting an out-of-range double to an integer is
// undefined in C++. In range the fraction is dropped: 782.25 gives 782.
std::uint32_t saturate_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::int32_t saturate_i32(double v) {
    // NaN fails both comparisons below, so without this test it would reach the cast.
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

namespace {

std::optional<std::uint32_t> read_u32(const json::Value& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
        return std::nullopt;
    }
    // Reached by numbers held as signed. Negative ones fall through to nothing, as do floats:
    // 1920.0 is refused for a monitor size.
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

std::optional<double> read_f64(const json::Value& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

} // namespace

std::optional<WindowConfig> parse_window_config(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const json::Value& o = *doc;
    auto member = [&](const char* k) -> const json::Value* {
        auto it = o.find(k);
        return it == o.end() ? nullptr : &*it;
    };
    WindowConfig c;
    const json::Value *mw = member("last_monitor_width"), *mh = member("last_monitor_height"),
                      *w = member("width"), *h = member("height");
    if (!mw || !mh || !w || !h) return std::nullopt;
    auto vmw = read_u32(*mw), vmh = read_u32(*mh);
    auto vw = read_f64(*w), vh = read_f64(*h);
    // One missing or mistyped required member refuses the whole text, so a caller never sees a
    // half-filled config.
    if (!vmw || !vmh || !vw || !vh) return std::nullopt;
    c.last_monitor_width = *vmw;
    c.last_monitor_height = *vmh;
    c.width = *vw;
    c.height = *vh;
    for (auto [key, slot] : {std::pair{"x", &c.x}, std::pair{"y", &c.y}}) {
        const json::Value* v = member(key);
        // A missing or null coordinate just leaves its slot empty, but one of another type, such
        // as a string, refuses the whole config.
        if (!v || v->is_null()) continue;
        auto d = read_f64(*v);
        if (!d) return std::nullopt;
        *slot = *d;
    }
    return c;
}

std::string write_window_config(const WindowConfig& c) {
    json::Ordered o = json::Ordered::object();
    o["last_monitor_width"] = c.last_monitor_width;
    o["last_monitor_height"] = c.last_monitor_height;
    o["width"] = c.width;
    o["height"] = c.height;
    // An unset coordinate is written as null, which parse_window_config reads back as unset.
    o["x"] = c.x ? json::Ordered(*c.x) : json::Ordered(nullptr);
    o["y"] = c.y ? json::Ordered(*c.y) : json::Ordered(nullptr);
    return json::write_pretty(o);
}

std::filesystem::path window_config_path() { return common::app_data_dir() / "window_config.json"; }

std::optional<WindowConfig> load_window_config() {
    auto text = common::read_file(window_config_path());
    if (!text) return std::nullopt;
    return parse_window_config(*text);
}

void save_window_config(const WindowConfig& config) {
    std::error_code ec;
    std::filesystem::create_directories(common::app_data_dir(), ec);
    if (ec) return;
    (void)common::write_file_atomic(window_config_path(), write_window_config(config));
}

void place_main_window(Window& window, const Monitor& monitor) {
    const double z = interface_zoom(monitor.width);
    (void)window.set_zoom(z);
    WindowConfig cfg = k_default_geometry;
    // The minimum is tested in stored units, before the zoom. A refused config is dropped whole,
    // so its position gives way to the default one too.
    if (auto stored = load_window_config(); stored && stored->width >= 300 && stored->height >= 200) cfg = *stored;
    // The default 1817 x 1043 on a monitor 1920 wide has zoom 0.75 and becomes 1362 x 782.
    const std::uint32_t w = saturate_u32(cfg.width * z);
    const std::uint32_t h = saturate_u32(cfg.height * z);
    (void)window.set_inner_size({w, h});
    if (!cfg.x || !cfg.y) {
        (void)window.center();
        return;
    }
    // 64-bit sums so a saturated offset cannot wrap around the monitor's edge.
    const std::int64_t x = std::int64_t{monitor.x} + saturate_i32(*cfg.x * z);
    const std::int64_t y = std::int64_t{monitor.y} + saturate_i32(*cfg.y * z);
    // One pixel of overlap on both axes is enough. With a monitor at 0, 1920 wide, and w = 1362, x
    // passes from -1361 to 1919.
    const bool visible = x + std::int64_t{w} > monitor.x && x < std::int64_t{monitor.x} + monitor.width &&
                         y + std::int64_t{h} > monitor.y && y < std::int64_t{monitor.y} + monitor.height;
    if (visible) (void)window.set_outer_position({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    else (void)window.center();
}

namespace {

// A failed query counts as no, so a window whose state cannot be read is treated as neither
// minimized nor maximized.
bool yes(const Result<bool>& r) { return r && *r; }

// The inverse of place_main_window. On a monitor at x 1920 with zoom 0.75, a window at x 2220 and
// 1200 wide is stored as x 400, width 1600. Size and position must both be readable, or nothing is
// returned.
std::optional<WindowConfig> current_geometry(Window& window, const Monitor& monitor, double z) {
    auto size = window.inner_size();
    auto pos = window.outer_position();
    if (!size || !pos) return std::nullopt;
    WindowConfig c;
    c.last_monitor_width = monitor.width;
    c.last_monitor_height = monitor.height;
    c.width = size->width / z;
    c.height = size->height / z;
    c.x = static_cast<double>(static_cast<std::int32_t>(pos->x - monitor.x)) / z;
    c.y = static_cast<double>(static_cast<std::int32_t>(pos->y - monitor.y)) / z;
    return c;
}

// The geometry of a window the user has placed: none is written for a minimized or maximized
// window (its size and place are the system's), nor without a monitor. `need_width` also refuses
// a window that reports no width, as the move handler does.
void save_placed_geometry(Window& window, bool need_width) {
    if (yes(window.is_minimized()) || yes(window.is_maximized())) return;
    auto monitor = window.current_monitor();
    if (!monitor) return;
    auto c = current_geometry(window, *monitor, interface_zoom(monitor->width));
    // A width of 0 let through here is below the minimum of place_main_window, which then uses the
    // defaults.
    if (c && (!need_width || c->width != 0)) save_window_config(*c);
}

} // namespace

platform::CloseAction WindowEventHandler::on_window_event(Window& window, platform::WindowEvent event) {
    switch (event) {
    case platform::WindowEvent::Moved:
    case platform::WindowEvent::Resized:
        note_event();
        on_moved_or_resized(window);
        return platform::CloseAction::Close;
    case platform::WindowEvent::CloseRequested:
        return on_close_requested(window);
    }
    return platform::CloseAction::Close;
}

void WindowEventHandler::on_moved_or_resized(Window& window) {
    // Tests and sets the flag in one step, so an event arriving while another is being handled,
    // for instance from the zoom change below, returns instead of nesting.
    if (m_geometry_busy.exchange(true)) return;
    if (auto monitor = window.current_monitor()) {
        const double z = interface_zoom(monitor->width);
        // Runs even when the save is throttled, so a window dragged to another monitor is rescaled
        // without waiting.
        if (Window* main = m_deps.main_window ? m_deps.main_window() : nullptr) (void)main->set_zoom(z);
        const std::uint64_t now = m_deps.now_seconds ? m_deps.now_seconds() : 0;
        const std::uint64_t last = m_last_geometry_save.load();
        // A clock set back gives 0 rather than a huge unsigned difference.
        const std::uint64_t elapsed = now > last ? now - last : 0;
        // Whole seconds: after a save at 100, an event at 101 is skipped and one at 102 saves. The
        // initial 0 lets the first event through.
        if (elapsed > 1) {
            m_last_geometry_save.store(now);
            auto size = window.inner_size();
            if (size && size->width != 0 && window.outer_position()) {
                if (!yes(window.is_maximized()) && !yes(window.is_minimized())) {
                    if (auto c = current_geometry(window, *monitor, z)) save_window_config(*c);
                }
            }
            // Outside the geometry checks, so the maximized flag is recorded even when no geometry
            // is.
            if (m_deps.save_window_state) m_deps.save_window_state();
        }
    }
    // Each path past the exchange must reach this line; an early return above would make the
    // handler ignore all later moves and resizes.
    m_geometry_busy.store(false);
}

std::chrono::steady_clock::time_point WindowEventHandler::monotonic_now() const {
    return m_deps.monotonic_now ? m_deps.monotonic_now() : std::chrono::steady_clock::now();
}

// Every move or resize, the throttled ones too, pushes the save after the burst further out.
void WindowEventHandler::note_event() {
    if (!m_deps.run_after) return;
    m_last_event = monotonic_now();
    m_quiet_save_wanted = true;
    // A waiting timer is not restarted; on_quiet_timer works out the remaining wait from
    // m_last_event.
    if (!m_quiet_timer_armed) arm_quiet_timer(k_quiet_after_events);
}

void WindowEventHandler::arm_quiet_timer(std::chrono::milliseconds delay) {
    m_quiet_timer_armed = true;
    // The function holds a bare pointer to the handler, which must therefore outlive a waiting
    // timer.
    m_deps.run_after(delay, [this] { on_quiet_timer(); });
}

void WindowEventHandler::on_quiet_timer() {
    m_quiet_timer_armed = false;
    // A close or save_now has saved already; the next move or resize arms a new timer.
    if (!m_quiet_save_wanted) return;
    const auto quiet = monotonic_now() - m_last_event;
    // With events at 0 and 300 ms, the timer fires at 500 ms, finds 200 ms of quiet, waits 300
    // more and saves at 800.
    if (quiet < k_quiet_after_events) {
        // Events came while the timer waited: wait for the rest of the quiet after the last one.
        arm_quiet_timer(std::chrono::ceil<std::chrono::milliseconds>(k_quiet_after_events - quiet));
        return;
    }
    save_now();
}

void WindowEventHandler::save_now() {
    m_quiet_save_wanted = false;
    if (Window* main = m_deps.main_window ? m_deps.main_window() : nullptr) save_placed_geometry(*main, true);
    if (m_deps.save_window_state) m_deps.save_window_state();
}

platform::CloseAction WindowEventHandler::on_close_requested(Window& window) {
    // The close saves what the burst's save would have.
    m_quiet_save_wanted = false;
    // Both saves come before the hide below, so the state file records the visibility the window
    // had when the close was asked for.
    save_placed_geometry(window, false);
    if (m_deps.save_window_state) m_deps.save_window_state();
    if (m_deps.has_running_instances && m_deps.has_running_instances()) {
        (void)window.hide();
        return platform::CloseAction::Keep;
    }
    // Only a close that goes ahead gets here; a hidden window keeps its presence.
    if (m_deps.send_presence_shutdown) m_deps.send_presence_shutdown();
    return platform::CloseAction::Close;
}

std::filesystem::path window_state_path() {
    std::filesystem::path base;
    if (auto xdg = platform::xdg_folder("XDG_CONFIG_HOME")) base = *xdg;
    else if (auto home = platform::home_dir()) base = *home / ".config";
    else base = std::filesystem::current_path();
    return base / std::string(app_context().identity.identifier) / ".window-state.json";
}

void save_window_state(Window& window) {
    json::Ordered main = json::Ordered::object();
    main["maximized"] = yes(window.is_maximized());
    main["visible"] = yes(window.is_visible());
    main["decorated"] = false;
    main["fullscreen"] = false;
    // Size and position are each left out when their query fails; the rest is still written.
    if (auto size = window.inner_size()) {
        main["width"] = size->width;
        main["height"] = size->height;
    }
    if (auto pos = window.outer_position()) {
        main["x"] = pos->x;
        main["y"] = pos->y;
    }
    json::Ordered doc = json::Ordered::object();
    doc["main"] = main;
    const auto path = window_state_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return;
    (void)common::write_file_atomic(path, json::write_pretty(doc));
}

bool saved_state_maximized() {
    auto text = common::read_file(window_state_path());
    if (!text) return false;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return false;
    auto it = doc->find("main");
    if (it == doc->end() || !it->is_object()) return false;
    auto m = it->find("maximized");
    // The type is checked before get, which throws on a value that is not a boolean. Any missing
    // or malformed level counts as not maximized.
    return m != it->end() && m->is_boolean() && m->get<bool>();
}

} // namespace tolvex::shell
