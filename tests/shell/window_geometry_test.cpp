/*
 * Checks how the main window's place is computed, stored, restored and saved. Sizes and positions
 * are stored divided by a zoom that depends on the monitor's width, and multiplied back on
 * restoring. A fake window keeps its state in plain fields, so a test sets them, calls the code
 * and reads them again. The event tests also replace the clocks and timers: a wall clock in
 * seconds drives the save throttle, a monotonic one drives the save after a quiet spell, and a
 * test moves each by hand.
 */
#include "shell/window_geometry.hpp"

#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tolvex;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// The zoom is the width divided by 2560, rounded to three decimals: 1366 / 2560 = 0.5336 gives
// 0.534. Tiny widths show the rounding: 1 gives 0.0004 and so 0, while 2 gives 0.0008 and so
// 0.001.
TEST(InterfaceZoom, Examples) {
    struct Case {
        std::uint32_t width;
        double zoom;
    };
    for (Case c : {Case{1280, 0.5}, Case{1366, 0.534}, Case{1920, 0.75}, Case{2560, 1.0}, Case{3840, 1.5},
                   Case{0, 0.0}, Case{1, 0.0}, Case{2, 0.001}}) {
        SCOPED_TRACE(c.width);
        EXPECT_DOUBLE_EQ(shell::interface_zoom(c.width), c.zoom);
    }
}

TEST(WindowConfigFile, WritesTheDocumentedExample) {
    // Physical pixels on a 1920-wide monitor, divided by its zoom of 0.75: 1362 becomes 1816 and
    // 129 becomes 172. Whole numbers are still written with .0, so the exact text matters.
    shell::WindowConfig c{1920, 1080, 1362 / 0.75, 782 / 0.75, 272 / 0.75, 129 / 0.75};
    EXPECT_EQ(shell::write_window_config(c),
              "{\n  \"last_monitor_width\": 1920,\n  \"last_monitor_height\": 1080,\n  \"width\": 1816.0,\n"
              "  \"height\": 1042.6666666666667,\n  \"x\": 362.6666666666667,\n  \"y\": 172.0\n}");
    // A missing position is written as null; the keys stay in the file.
    shell::WindowConfig no_pos{2560, 1440, 1817, 1043, std::nullopt, std::nullopt};
    EXPECT_NE(shell::write_window_config(no_pos).find("\"x\": null,\n  \"y\": null"), std::string::npos);
}

TEST(WindowConfigFile, RoundTripsAndLenientReading) {
    // Values at the edges: no position, the largest 32-bit monitor width, and a negative x without
    // a y, since each coordinate is optional by itself. The doubles must come back exactly equal.
    for (const shell::WindowConfig& c :
         {shell::WindowConfig{1920, 1080, 1816.0, 1042.6666666666667, 362.6666666666667, 172.0},
          shell::WindowConfig{0, 0, 300, 200, std::nullopt, std::nullopt},
          shell::WindowConfig{4294967295u, 1, 0.1, 1e9, -5.5, std::nullopt}}) {
        auto back = shell::parse_window_config(shell::write_window_config(c));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c);
    }
    struct Case {
        const char* text;
        bool usable;
    };
    // The four sizes are required and x and y may be absent or null, but a value of the wrong type
    // makes the whole text unusable. Monitor sizes must be whole numbers that fit 32 bits, so
    // 4294967296 is one too many. Unknown keys are ignored. A width of 3 is accepted here; the
    // smallest usable size is applied when the window is placed.
    const Case cases[] = {
        {R"({"last_monitor_width":1,"last_monitor_height":2,"width":3,"height":4})", true},
        {R"({"last_monitor_width":1,"last_monitor_height":2,"width":3,"height":4,"x":null,"y":7,"extra":[1]})", true},
        {R"({"last_monitor_width":1,"last_monitor_height":2,"width":3})", false},
        {R"({"last_monitor_width":-1,"last_monitor_height":2,"width":3,"height":4})", false},
        {R"({"last_monitor_width":1.5,"last_monitor_height":2,"width":3,"height":4})", false},
        {R"({"last_monitor_width":4294967296,"last_monitor_height":2,"width":3,"height":4})", false},
        {R"({"last_monitor_width":1,"last_monitor_height":2,"width":"3","height":4})", false},
        {R"({"last_monitor_width":1,"last_monitor_height":2,"width":3,"height":4,"x":"1"})", false},
        {"[1,2,3,4]", false},
        {"not json", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shell::parse_window_config(c.text).has_value(), c.usable);
    }
}

// Fractions are cut towards zero, so -7.9 gives -7. In C++ a cast from NaN or from a value outside
// the target's range is undefined, so these inputs have to be handled before converting: NaN gives
// 0, the others the nearest limit.
TEST(Saturation, DropsFractionsAndSaturates) {
    EXPECT_EQ(shell::saturate_u32(1362.9), 1362u);
    EXPECT_EQ(shell::saturate_u32(-3), 0u);
    EXPECT_EQ(shell::saturate_u32(std::nan("")), 0u);
    EXPECT_EQ(shell::saturate_u32(1e20), 4294967295u);
    EXPECT_EQ(shell::saturate_i32(-7.9), -7);
    EXPECT_EQ(shell::saturate_i32(1e20), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(shell::saturate_i32(-1e20), -2147483647 - 1);
    EXPECT_EQ(shell::saturate_i32(std::nan("")), 0);
}

namespace {

// A window that records what is done to it.
class FakeWindow final : public platform::Window {
public:
    std::string label() const override { return "main"; }
    std::optional<Monitor> current_monitor() override { return monitor; }
    Result<PhysicalSize> inner_size() override { return size; }
    Result<PhysicalPosition> outer_position() override { return position; }
    Result<bool> is_maximized() override { return maximized; }
    Result<bool> is_minimized() override { return minimized; }
    Result<bool> is_visible() override { return visible; }
    Status set_inner_size(PhysicalSize s) override { size = s; return ok(); }
    // The flag tells a window placed at 0, 0 from one whose position was not set.
    Status set_outer_position(PhysicalPosition p) override { position = p; positioned = true; return ok(); }
    // Just counted; the position stays as it was, so tests look at the counter.
    Status center() override { ++centred; return ok(); }
    Status set_zoom(double z) override { zoom = z; return ok(); }
    Status set_background(platform::Color) override { return ok(); }
    Status set_webview_background(platform::Color) override { return ok(); }
    Status show() override { visible = true; return ok(); }
    Status hide() override { visible = false; ++hidden; return ok(); }
    // Succeeds without changing the minimized field, which the tests set themselves.
    Status unminimize() override { return ok(); }
    Status set_focus() override { return ok(); }

    // A width of 1920 gives the zoom of 0.75 that the event tests calculate with.
    std::optional<Monitor> monitor = Monitor{0, 0, 1920, 1080};
    PhysicalSize size{800, 600};
    PhysicalPosition position{0, 0};
    bool maximized = false, minimized = false, visible = true, positioned = false;
    int centred = 0, hidden = 0;
    double zoom = 1;
};

class PlacementTest : public test::SandboxTest {
protected:
    // Writes the raw text, so that malformed files can be tried too.
    void store(const std::string& text) { test::write_file(shell::window_config_path(), text); }
};

} // namespace

TEST_F(PlacementTest, RestoresWithDefaultsZoomAndVisibility) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        Monitor monitor;
        double zoom;
        PhysicalSize size;
        std::optional<PhysicalPosition> position; // nothing: centred
    };
    // Defaults are 1817 x 1043 at 363, 173 before zoom, with fractions dropped after it: at 0.75,
    // 1362.75 gives 1362 and 129.75 gives 129. They count from the monitor's corner, so on the
    // second monitor x is 1920 + 272 = 2192. A width below 300 or a height below 200 discards the
    // stored position as well. A stored position is used if the window overlaps the monitor: x
    // 2559 does on a 2560-wide one, 2560 does not, and neither does y -500 with a height of 500.
    const Case cases[] = {
        {"no file, 2560", std::nullopt, {0, 0, 2560, 1440}, 1.0, {1817, 1043}, PhysicalPosition{363, 173}},
        {"no file, 1920", std::nullopt, {0, 0, 1920, 1080}, 0.75, {1362, 782}, PhysicalPosition{272, 129}},
        {"second monitor offset", std::nullopt, {1920, 100, 1920, 1080}, 0.75, {1362, 782}, PhysicalPosition{2192, 229}},
        {"too narrow brings defaults",
         R"({"last_monitor_width":1,"last_monitor_height":1,"width":299.9,"height":900,"x":0,"y":0})",
         {0, 0, 2560, 1440}, 1.0, {1817, 1043}, PhysicalPosition{363, 173}},
        {"too low brings defaults",
         R"({"last_monitor_width":1,"last_monitor_height":1,"width":900,"height":199,"x":0,"y":0})",
         {0, 0, 2560, 1440}, 1.0, {1817, 1043}, PhysicalPosition{363, 173}},
        {"300 x 200 accepted", R"({"last_monitor_width":1,"last_monitor_height":1,"width":300,"height":200,"x":10,"y":20})",
         {0, 0, 2560, 1440}, 1.0, {300, 200}, PhysicalPosition{10, 20}},
        {"no position: centred", R"({"last_monitor_width":1,"last_monitor_height":1,"width":1000,"height":500,"x":null})",
         {0, 0, 1280, 720}, 0.5, {500, 250}, std::nullopt},
        {"off the monitor: centred", R"({"last_monitor_width":1,"last_monitor_height":1,"width":1000,"height":500,"x":5000,"y":10})",
         {0, 0, 2560, 1440}, 1.0, {1000, 500}, std::nullopt},
        {"touching the right edge from outside", R"({"last_monitor_width":1,"last_monitor_height":1,"width":1000,"height":500,"x":2560,"y":10})",
         {0, 0, 2560, 1440}, 1.0, {1000, 500}, std::nullopt},
        {"one pixel inside", R"({"last_monitor_width":1,"last_monitor_height":1,"width":1000,"height":500,"x":2559,"y":10})",
         {0, 0, 2560, 1440}, 1.0, {1000, 500}, PhysicalPosition{2559, 10}},
        {"above the top: centred", R"({"last_monitor_width":1,"last_monitor_height":1,"width":1000,"height":500,"x":0,"y":-500})",
         {0, 0, 2560, 1440}, 1.0, {1000, 500}, std::nullopt},
        {"malformed file", "{", {0, 0, 2560, 1440}, 1.0, {1817, 1043}, PhysicalPosition{363, 173}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Without this the file of the case before would be read in a case that has none. The
        // error code keeps remove from throwing.
        std::filesystem::remove(shell::window_config_path(), ec);
        if (c.file) store(*c.file);
        FakeWindow w;
        shell::place_main_window(w, c.monitor);
        EXPECT_DOUBLE_EQ(w.zoom, c.zoom);
        EXPECT_EQ(w.size, c.size);
        if (c.position) {
            EXPECT_TRUE(w.positioned);
            EXPECT_EQ(w.position, *c.position);
            EXPECT_EQ(w.centred, 0);
        } else {
            EXPECT_FALSE(w.positioned);
            // Centring is left to the window itself, so no position may be set in this branch.
            EXPECT_EQ(w.centred, 1);
        }
    }
}

namespace {

struct EventFixture : test::SandboxTest {
    using Clock = std::chrono::steady_clock;

    EventFixture()
        : handler({.now_seconds = [this] { return now; },
                   .save_window_state = [this] { ++state_saves; },
                   .has_running_instances = [this] { return game_running; },
                   .send_presence_shutdown = [this] { ++presence_shutdowns; },
                   .main_window = [this]() -> platform::Window* { return &window; },
                   .monotonic_now = [this] { return mono; },
                   .run_after = [this](std::chrono::milliseconds d, std::function<void()> fn) {
                       timers.push_back({mono + d, std::move(fn)});
                   }}) {
        // The default place on a 1920-wide monitor, as in the placement cases above.
        window.size = {1362, 782};
        window.position = {272, 129};
    }
    // Moves the monotonic clock on by `d`, running each timer that falls due on the way at its time.
    void advance(std::chrono::milliseconds d) {
        const Clock::time_point end = mono + d;
        for (;;) {
            // Looked up anew each round, because a timer that runs may add another that also falls
            // due within this advance.
            auto next = std::min_element(timers.begin(), timers.end(), [](auto& a, auto& b) { return a.due < b.due; });
            if (next == timers.end() || next->due > end) break;
            // The clock stands at the timer's own due time while it runs, so a wait it starts is
            // counted from there.
            mono = next->due;
            // Moved out and erased before the call: the function may add a timer, which can
            // reallocate the vector and leave the iterator dangling.
            auto fn = std::move(next->fn);
            timers.erase(next);
            fn();
        }
        mono = end;
    }
    [[nodiscard]] std::optional<shell::WindowConfig> saved() const { return shell::load_window_config(); }
    void forget() {
        std::error_code ec;
        std::filesystem::remove(shell::window_config_path(), ec);
    }

    // Wall-clock seconds for the throttle. It is separate from the monotonic clock, so advancing
    // timers does not open the throttle.
    std::uint64_t now = 1000;
    Clock::time_point mono{};
    struct Timer {
        Clock::time_point due;
        std::function<void()> fn;
    };
    std::vector<Timer> timers;
    int state_saves = 0, presence_shutdowns = 0;
    bool game_running = false;
    FakeWindow window;
    // Declared last, so it is destroyed before the fields its callbacks use.
    shell::WindowEventHandler handler;
};

} // namespace

// The monotonic clock stands still in this test, so no delayed save runs; each change in the file
// comes from the event just sent.
TEST_F(EventFixture, MovesAreSavedAtMostOncePerTwoSeconds) {
    handler.on_window_event(window, platform::WindowEvent::Moved);
    auto first = saved();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (shell::WindowConfig{1920, 1080, 1816.0, 782 / 0.75, 272 / 0.75, 172.0}));
    EXPECT_EQ(state_saves, 1);
    // The window started with a zoom of 1, so the event itself must have set the one for this
    // monitor.
    EXPECT_DOUBLE_EQ(window.zoom, 0.75);

    window.position = {300, 129};
    now = 1001; // one second later: throttled
    handler.on_window_event(window, platform::WindowEvent::Moved);
    EXPECT_DOUBLE_EQ(saved()->x.value(), 272 / 0.75);
    EXPECT_EQ(state_saves, 1);
    // Exactly two seconds after the save at 1000 is enough; x is now 300 / 0.75 = 400.
    now = 1002;
    handler.on_window_event(window, platform::WindowEvent::Resized);
    EXPECT_DOUBLE_EQ(saved()->x.value(), 400.0);
    EXPECT_EQ(state_saves, 2);

    // The clock set back: nothing is saved until it passes the last save by two seconds.
    window.position = {330, 129};
    // The time is unsigned, so a plain 10 - 1002 would wrap to a huge gap and look as if two
    // seconds had long passed.
    now = 10;
    handler.on_window_event(window, platform::WindowEvent::Moved);
    EXPECT_DOUBLE_EQ(saved()->x.value(), 400.0);
    // The close still saves.
    EXPECT_EQ(handler.on_window_event(window, platform::WindowEvent::CloseRequested), platform::CloseAction::Close);
    EXPECT_DOUBLE_EQ(saved()->x.value(), 440.0);
    EXPECT_EQ(presence_shutdowns, 1);
}

TEST_F(EventFixture, MaximizedOrMinimizedWritesNoGeometry) {
    window.maximized = true;
    handler.on_window_event(window, platform::WindowEvent::Moved);
    EXPECT_FALSE(saved());
    EXPECT_EQ(state_saves, 1); // the window-state file still is
    window.maximized = false;
    window.minimized = true;
    // Moves past the throttle, so that the minimized state is what keeps the geometry from being
    // written.
    now += 5;
    handler.on_window_event(window, platform::WindowEvent::Resized);
    EXPECT_FALSE(saved());
    window.minimized = false;
    window.maximized = true;
    EXPECT_EQ(handler.on_window_event(window, platform::WindowEvent::CloseRequested), platform::CloseAction::Close);
    EXPECT_FALSE(saved());
    // One save for each of the three events, though none of them wrote geometry.
    EXPECT_EQ(state_saves, 3);
}

TEST_F(EventFixture, ZeroWidthOrNoMonitorWritesNothing) {
    window.size = {0, 500};
    handler.on_window_event(window, platform::WindowEvent::Resized);
    EXPECT_FALSE(saved());
    window.size = {800, 500};
    window.monitor.reset();
    // Past the throttle again; otherwise the missing file could be due to that and would say
    // nothing about the missing monitor.
    now += 5;
    handler.on_window_event(window, platform::WindowEvent::Resized);
    EXPECT_FALSE(saved());
}

// With a game running, a close saves the geometry and hides the window but leaves the presence
// running. The same request after the game has ended closes the window and shuts the presence
// down.
TEST_F(EventFixture, CloseWhileAGameRunsHides) {
    game_running = true;
    EXPECT_EQ(handler.on_window_event(window, platform::WindowEvent::CloseRequested), platform::CloseAction::Keep);
    EXPECT_EQ(window.hidden, 1);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(presence_shutdowns, 0);
    EXPECT_TRUE(saved());
    game_running = false;
    EXPECT_EQ(handler.on_window_event(window, platform::WindowEvent::CloseRequested), platform::CloseAction::Close);
    EXPECT_EQ(presence_shutdowns, 1);
}

// A drag is a stream of moves (or resizes) for which the throttle saves only the first; the place
// the drag ends at is saved once the stream has been quiet for a while, once, and the tray's Quit
// (which closes nothing) saves the place a drag has just left.
TEST_F(EventFixture, ADragIsSavedWhereItEndsOnceItsEventsStopAndOnQuit) {
    using namespace std::chrono_literals;
    // Stored values are divided by the zoom of 0.75; multiplying them back lets the checks use the
    // numbers given to drag.
    const auto x_saved = [&] { return saved().value().x.value() * 0.75; }; // in physical pixels
    // The last event leaves x at from_x + steps - 1, and the clock moves another 20 ms after it. A
    // resize also widens the window by one pixel per step.
    const auto drag = [&](int from_x, int steps, platform::WindowEvent event) {
        for (int i = 0; i < steps; ++i) {
            window.position.x = from_x + i;
            window.size.width = 1362 + (event == platform::WindowEvent::Resized ? i : 0);
            handler.on_window_event(window, event);
            advance(20ms);
        }
    };

    // 40 moves, 20 ms apart (longer than the quiet wait, so its timer finds events still coming).
    drag(300, 40, platform::WindowEvent::Moved);
    // The wall clock has not moved, so the throttle let just the first of the 40 moves through.
    EXPECT_DOUBLE_EQ(x_saved(), 300);
    EXPECT_EQ(state_saves, 1);
    // 20 ms of quiet passed inside drag, so this stops 1 ms short of the full wait; the next
    // millisecond completes it and saves x = 300 + 39.
    advance(shell::WindowEventHandler::k_quiet_after_events - 21ms);
    EXPECT_DOUBLE_EQ(x_saved(), 300) << "saved before the events had stopped";
    advance(1ms);
    EXPECT_DOUBLE_EQ(x_saved(), 339);
    EXPECT_EQ(state_saves, 2);
    advance(10s);
    EXPECT_EQ(state_saves, 2) << "saved more than once after the drag";
    EXPECT_TRUE(timers.empty());

    // A resize by an edge, the same way; the wall clock passed the throttle meanwhile.
    now += 5;
    drag(400, 30, platform::WindowEvent::Resized);
    advance(1s);
    EXPECT_DOUBLE_EQ(x_saved(), 429);
    EXPECT_DOUBLE_EQ(saved()->width, (1362 + 29) / 0.75);
    EXPECT_EQ(state_saves, 4);

    // A drag that ends by maximizing the window: the last placed geometry stays.
    drag(500, 5, platform::WindowEvent::Moved);
    window.maximized = true;
    handler.on_window_event(window, platform::WindowEvent::Resized);
    advance(1s);
    EXPECT_DOUBLE_EQ(x_saved(), 429);
    window.maximized = false;

    // Quit right after a drag, before the events have been quiet for long: saved at once.
    drag(600, 10, platform::WindowEvent::Moved);
    // Saves without regard to the throttle or the quiet wait.
    handler.save_now();
    EXPECT_DOUBLE_EQ(x_saved(), 609);
    const int saves = state_saves;
    // A timer cannot be withdrawn through run_after, so the one the drag started still falls due
    // and must find nothing left to save.
    advance(1s);
    EXPECT_EQ(state_saves, saves) << "the quit's save was made again";
}
