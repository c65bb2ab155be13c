// The real executable under Xvfb with a small window manager: the window opens at the zoomed size
// with the dark page, a second start hands over and exits 0, closing without a game exits 0, and
// local storage survives a restart; the window resizes from its own edges and corners, the size a
// drag of an edge ends with is saved, and a quick click on its title bar leaves it in place; and a
// real self-update from this version to a rebuilt later one.
#include "platform/process_control.hpp"
#include "support/http_fake.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"
#include "support/update_signing.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <thread>
#include <ostream>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tolvex;
using namespace std::chrono_literals;

namespace {

// A child process we started; ended by its pid when the test is done.
struct Child {
    pid_t pid = -1;
    std::optional<int> exit_code;

    static Child start(const std::vector<std::string>& argv, const std::filesystem::path& output) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        Child c;
        if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) c.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return c;
    }
    // Collects the exit status when the child has ended.
    bool ended() {
        if (exit_code) return true;
        if (pid <= 0) return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        return false;
    }
    void stop() {
        if (pid > 0 && !ended()) {
            kill(pid, SIGTERM);
            if (!test::wait_for([&] { return ended(); }, 5s)) {
                kill(pid, SIGKILL);
                (void)test::wait_for([&] { return ended(); }, 5s);
            }
        }
    }
};

std::string run_capture(const std::string& command) { return test::run_command(command).out; }

class DesktopWindowTest : public test::SandboxTest {
protected:
    void SetUp() override {
        // A display number nobody uses.
        for (int n = 60 + getpid() % 300;; ++n) {
            if (!std::filesystem::exists(fmt::format("/tmp/.X{}-lock", n)) &&
                !std::filesystem::exists(fmt::format("/tmp/.X11-unix/X{}", n))) {
                m_display = fmt::format(":{}", n);
                m_socket = fmt::format("/tmp/.X11-unix/X{}", n);
                break;
            }
        }
        const auto logs = sandbox.root() / "x.log";
        std::vector<std::string> xvfb = {"Xvfb", m_display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
        if (cookie_in_home()) {
            // As after startx or ssh -X: the display takes only clients that show its cookie, which
            // is kept in ~/.Xauthority alone (no XAUTHORITY names it).
            sandbox.unset_env("XAUTHORITY");
            const auto file = sandbox.home() / ".Xauthority";
            std::random_device random;
            std::string cookie;
            for (int i = 0; i < 16; ++i) cookie += fmt::format("{:02x}", random() & 0xff);
            const std::string add = fmt::format("xauth -f {} add {} . {}", test::shell_quote(file.string()), m_display, cookie);
            ASSERT_EQ(test::run_command(add).status, 0) << "xauth is not installed (scripts/install-deps.sh installs it)";
            xvfb.insert(xvfb.end(), {"-auth", file.string()});
        }
        m_xvfb = Child::start(xvfb, logs);
        ASSERT_GT(m_xvfb.pid, 0) << "Xvfb is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(test::wait_for([&] { return std::filesystem::exists(m_socket); }, 20s)) << test::read_file(logs);
        sandbox.set_env("DISPLAY", m_display);
        m_wm = Child::start({"openbox"}, logs);
        ASSERT_GT(m_wm.pid, 0);
        // The page never reaches outside: the probes point at a closed loopback port.
        sandbox.set_env("TOLVEX_CONNECTIVITY_CHECK_URL", "http://127.0.0.1:9/generate_204");
        sandbox.set_env("TOLVEX_MODRINTH_API_BASE", "http://127.0.0.1:9/v2");
        // Reports what local storage held before this load, then stores a value.
        sandbox.set_env("TOLVEX_WEBVIEW_TEST_SCRIPT",
                        "(() => { const v = localStorage.getItem('tolvex-shell-probe');"
                        " localStorage.setItem('tolvex-shell-probe', 'kept'); return String(v); })()");
        // The bubblewrap sandbox of the web process cannot start inside some CI containers.
        sandbox.set_env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
        std::filesystem::create_directories(sandbox.root() / "runtime");
        std::filesystem::permissions(sandbox.root() / "runtime", std::filesystem::perms::owner_all);
        sandbox.set_env("XDG_RUNTIME_DIR", (sandbox.root() / "runtime").string());
    }
    void TearDown() override {
        m_wm.stop();
        m_xvfb.stop();
    }

    Child launch(const std::filesystem::path& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {m_launcher};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Child::start(argv, output);
    }

    // Whether the page script hook reported `result` in the launcher's output within 90 s.
    bool script_said(const std::filesystem::path& output, const std::string& result) {
        return test::wait_for([&] { return test::read_file(output).find("test-script: " + result) != std::string::npos; }, 90s);
    }

    // The geometry line of the main window in xwininfo's tree, e.g. "1362x782+0+0  +272+129".
    std::string window_geometry() {
        const std::string tree = run_capture(fmt::format("DISPLAY={} xwininfo -root -tree 2>/dev/null", m_display));
        std::smatch m;
        static const std::regex line(R"re("Tolvex Launcher": \([^)]*\)\s+(\d+x\d+)\+-?\d+\+-?\d+\s+(\+-?\d+\+-?\d+))re");
        if (std::regex_search(tree, m, line)) return m[1].str() + " " + m[2].str();
        return {};
    }

    struct Geometry {
        int width = 0, height = 0, x = 0, y = 0;
        bool operator==(const Geometry&) const = default;
    };
    friend std::ostream& operator<<(std::ostream& out, const Geometry& g) {
        return out << g.width << "x" << g.height << " +" << g.x << "+" << g.y;
    }
    std::optional<Geometry> geometry() {
        Geometry g;
        if (std::sscanf(window_geometry().c_str(), "%dx%d %d%d", &g.width, &g.height, &g.x, &g.y) != 4) return std::nullopt;
        return g;
    }

    // Whether the display admits only clients with its cookie, kept in the home folder's .Xauthority.
    virtual bool cookie_in_home() const { return false; }

    const std::string m_launcher = TOLVEX_BINARY_DIR "/src/tolvex-launcher";
    std::string m_display, m_socket;
    Child m_xvfb, m_wm;
};

} // namespace

TEST_F(DesktopWindowTest, OpensZoomedHandsOverClosesAndKeepsLocalStorage) {
    const auto first_log = sandbox.root() / "first.log";
    Child first = launch(first_log);
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(test::wait_for([&] { return test::read_file(first_log).find("test-script: null") != std::string::npos; }, 90s))
        << test::read_file(first_log);

    // The start is marked where the diagnostic log's lines of this run begin.
    EXPECT_NE(test::read_file(sandbox.app_dir() / "logs" / "latest.log")
                  .find(fmt::format(" app.start {{\"pid\":{},\"version\":", first.pid)),
              std::string::npos)
        << test::read_file(sandbox.app_dir() / "logs" / "latest.log");

    // 1920 pixels wide: zoom 0.75, the default 1817 x 1043 at (363, 173) becomes 1362 x 782 at (272, 129).
    std::string geometry;
    ASSERT_TRUE(test::wait_for([&] { return (geometry = window_geometry()) == "1362x782 +272+129"; }, 20s)) << geometry;

    // The page's dark background fills the window.
    const auto shot = sandbox.root() / "main.png";
    std::this_thread::sleep_for(1500ms); // let the first frame paint after the load
    ASSERT_EQ(std::system(fmt::format("DISPLAY={} import -window root {}", m_display, shot.string()).c_str()), 0);
    const std::string dark = run_capture(fmt::format(
        "convert {} -crop 1362x782+272+129 +repage -colorspace Gray -threshold 10% -negate -format '%[fx:mean]' info:",
        shot.string()));
    EXPECT_GT(std::atof(dark.c_str()), 0.8) << "dark fraction " << dark << ", screenshot " << shot;

    // A second start, with arguments, hands over and exits 0 without a window of its own.
    Child second = launch(sandbox.root() / "second.log", {"--anything", "x"});
    ASSERT_TRUE(test::wait_for([&] { return second.ended(); }, 30s));
    EXPECT_EQ(second.exit_code, 0) << test::read_file(sandbox.root() / "second.log");
    // Its terminal says where the start went.
    EXPECT_NE(
        test::read_file(sandbox.root() / "second.log")
            .find(
                "Tolvex Launcher is already running: its window comes to the front.\n"),
        std::string::npos)
        << test::read_file(sandbox.root() / "second.log");
    EXPECT_FALSE(first.ended());

    // Closing the window with no game running ends the application with status 0.
    ASSERT_EQ(std::system(fmt::format("DISPLAY={} wmctrl -c 'Tolvex Launcher'", m_display).c_str()), 0);
    ASSERT_TRUE(test::wait_for([&] { return first.ended(); }, 30s));
    EXPECT_EQ(first.exit_code, 0) << test::read_file(first_log);
    EXPECT_TRUE(std::filesystem::exists(sandbox.app_dir() / "window_config.json"));

    // Started again: the value written to local storage is still there.
    const auto third_log = sandbox.root() / "third.log";
    Child third = launch(third_log);
    ASSERT_TRUE(test::wait_for([&] { return test::read_file(third_log).find("test-script: ") != std::string::npos; }, 90s))
        << test::read_file(third_log);
    EXPECT_NE(test::read_file(third_log).find("test-script: kept"), std::string::npos) << test::read_file(third_log);
    ASSERT_EQ(std::system(fmt::format("DISPLAY={} wmctrl -c 'Tolvex Launcher'", m_display).c_str()), 0);
    ASSERT_TRUE(test::wait_for([&] { return third.ended(); }, 30s));
    EXPECT_EQ(third.exit_code, 0);
    third.stop();
    first.stop();
}

// A game left running by an earlier launcher run is taken over at start-up; closing the window
// then hides it, and it stays hidden through a page load that finishes afterwards (as the first
// load does when the window is closed early in start-up): the load's focus never shows a hidden
// window. When the game ends while the window is hidden, the launcher exits with status 0.
TEST_F(DesktopWindowTest, AWindowClosedWhileAReadoptedGameRunsStaysHiddenThroughAPageLoad) {
    // The pretend game: a process whose program is called java.
    const auto java = sandbox.root() / "game-bin" / "java";
    std::filesystem::create_directories(java.parent_path());
    std::filesystem::create_symlink(run_capture("command -v sleep | tr -d '\\n'"), java);
    Child game = Child::start({java.string(), "600"}, sandbox.root() / "game.log");
    ASSERT_GT(game.pid, 0);
    // Taken over by the start mark kept beside the record, as a later launcher run does, so the
    // record's start time is never held against the wall clock.
    std::optional<std::uint64_t> mark;
    ASSERT_TRUE(test::wait_for([&] {
        return (mark = platform::process_start_mark(static_cast<std::uint32_t>(game.pid))).has_value();
    }));
    constexpr std::uint64_t StartedAt = 1'700'000'000;
    std::filesystem::create_directories(sandbox.app_dir());
    test::write_file(sandbox.app_dir() / "running_instances.json",
                     fmt::format(R"([{{"pid":{},"module_id":"global","version_id":"1.20.1","loader":"vanilla",)"
                                 R"("started_at":{},"account_username":"Steve","account_type":"offline"}}])",
                                 game.pid, StartedAt));
    test::write_file(sandbox.app_dir() / "running_instances.marks.json",
                     fmt::format(R"({{"boot_id":"{}","marks":[{{"pid":{},"started_at":{},"start_mark":{}}}]}})",
                                 platform::boot_id(), game.pid, StartedAt, *mark));
    // The first load waits until the window has been hidden, then loads the page again.
    sandbox.set_env("TOLVEX_WEBVIEW_TEST_SCRIPT", R"JS((() => {
      if (sessionStorage.getItem('tolvex-hidden-reload')) return 'reloaded';
      const reloadOnceHidden = () => {
        if (document.visibilityState !== 'hidden') return setTimeout(reloadOnceHidden, 50);
        sessionStorage.setItem('tolvex-hidden-reload', '1');
        location.reload();
      };
      reloadOnceHidden();
      return 'loaded';
    })())JS");
    auto viewable = [&] {
        return run_capture(fmt::format("DISPLAY={} xwininfo -name 'Tolvex Launcher' 2>/dev/null", m_display))
                   .find("IsViewable") != std::string::npos;
    };
    const auto log = sandbox.root() / "window.log";
    Child app = launch(log);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(script_said(log, "loaded")) << test::read_file(log);
    ASSERT_TRUE(test::wait_for(viewable, 20s));
    EXPECT_NE(test::read_file(sandbox.app_dir() / "launch_debug.log").find("Re-adopted 1 still-running instance(s)"),
              std::string::npos);

    ASSERT_EQ(std::system(fmt::format("DISPLAY={} wmctrl -c 'Tolvex Launcher'", m_display).c_str()), 0);
    ASSERT_TRUE(script_said(log, "reloaded")) << test::read_file(log);
    // The load has finished and its handler has run; a window it showed would be mapped soon after.
    EXPECT_FALSE(test::wait_for(viewable, 3s)) << "the page load showed the hidden window";
    EXPECT_FALSE(app.ended()) << test::read_file(log);

    game.stop();
    ASSERT_TRUE(test::wait_for([&] { return app.ended(); }, 30s)) << test::read_file(log);
    EXPECT_EQ(app.exit_code, 0) << test::read_file(log);
    EXPECT_NE(test::read_file(sandbox.app_dir() / "launch_debug.log")
                  .find("Last instance closed while the launcher was hidden in the background — exiting"),
              std::string::npos);
    app.stop();
}

// The pointer of the test's display, moved and pressed through the XTest extension as a user's
// mouse would be.
class Pointer {
public:
    explicit Pointer(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~Pointer() {
        if (m_display) XCloseDisplay(m_display);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
    explicit operator bool() const { return m_display != nullptr; }

    void move(int x, int y) {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
    }
    void press() { button(True); }
    void release() { button(False); }
    // Press and release in one go: both reach the server before the launcher sees either.
    void quick_click() {
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }

private:
    void button(Bool down) {
        XTestFakeButtonEvent(m_display, 1, down, CurrentTime);
        XSync(m_display, False);
    }
    Display* m_display;
};

// Without system decorations the window offers its own edges: a drag on the right edge widens it,
// a drag on a corner shrinks it no further than 1100 x 700, and the size the edge's drag ended with
// is saved without a close. A click on the title bar that is over
// before the page has asked to move the window leaves it in place: the next click still reaches
// the page (while a move follows the pointer the window manager takes every press) and the window
// has not moved with the pointer.
TEST_F(DesktopWindowTest, ResizesFromItsEdgesAndCornersAndAQuickTitleBarClickLeavesItInPlace) {
    // Reports once the splash has gone and the title bar takes the pointer.
    sandbox.set_env("TOLVEX_WEBVIEW_TEST_SCRIPT", R"JS((() => {
      const t = window.__TOLVEX__;
      const ready = () => {
        if (document.getElementById('splash') || !document.querySelector('.titlebar .drag')) return setTimeout(ready, 50);
        t.invoke('cmd_log_diagnostic', { entry: { action: 'window-test.ready', at: 'W', data: {} } });
      };
      ready();
      return 'waiting';
    })())JS");
    const auto log = sandbox.root() / "window.log";
    const auto diagnostics = sandbox.app_dir() / "logs" / "latest.log";
    Child app = launch(log);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(test::wait_for([&] { return test::read_file(diagnostics).find("W window-test.ready") != std::string::npos; }, 90s))
        << test::read_file(log);
    const Geometry start{1362, 782, 272, 129};
    ASSERT_TRUE(test::wait_for([&] { return geometry() == start; }, 20s)) << window_geometry();

    Pointer pointer(m_display);
    ASSERT_TRUE(pointer);
    auto title_bar_clicks = [&] {
        const std::string text = test::read_file(diagnostics);
        std::size_t n = 0;
        for (std::size_t at = text.find("\"target\":\"div.drag"); at != std::string::npos; at = text.find("\"target\":\"div.drag", at + 1))
            ++n;
        return n;
    };

    // A 0 ms click on the title bar, then the pointer wanders off and clicks the title bar again.
    pointer.move(start.x + 300, start.y + 16);
    pointer.quick_click();
    ASSERT_TRUE(test::wait_for([&] { return title_bar_clicks() == 1; }, 30s)) << test::read_file(diagnostics);
    for (int step = 1; step <= 5; ++step) pointer.move(start.x + 300 + 40 * step, start.y + 16 + 30 * step);
    pointer.move(start.x + 600, start.y + 16);
    pointer.quick_click();
    EXPECT_TRUE(test::wait_for([&] { return title_bar_clicks() == 2; }, 30s))
        << "the second click never reached the page: the window was still being moved\n" << test::read_file(diagnostics);
    EXPECT_EQ(geometry(), start);

    // Holds the button on (x, y) and moves the pointer to (to_x, to_y) until the window has the
    // geometry `wanted` (the window manager takes over once the press has reached the launcher, so
    // the last position is given again until it counts), then lets go.
    // On a busy machine the window manager may still be ending the last resize when the next
    // press comes and take that press for itself; a press that has moved nothing is given again
    // (one that moved the window but not to where it should is a failure).
    auto drag = [&](int x, int y, int to_x, int to_y, auto wanted) {
        const std::optional<Geometry> before = geometry();
        std::optional<Geometry> now;
        bool reached = false;
        for (int attempt = 0; attempt < 6 && !reached; ++attempt) {
            pointer.move(x, y);
            pointer.press();
            reached = test::wait_for([&] {
                pointer.move(to_x - 1, to_y);
                pointer.move(to_x, to_y);
                now = geometry();
                return now && wanted(*now);
            }, 15s, 200ms);
            pointer.release();
            if (!reached && now != before) break;
            if (!reached) std::this_thread::sleep_for(500ms);
        }
        return reached ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "window at " << (now ? *now : Geometry{});
    };

    // The right edge, 120 pixels out: only the width changes.
    const int right = start.x + start.width;
    const Geometry wider{start.width + 120, start.height, start.x, start.y};
    EXPECT_TRUE(drag(right - 2, start.y + 400, right + 118, start.y + 400, [&](const Geometry& g) { return g == wider; }));
    // The size the drag ended with is saved once its events have stopped, with no close to save it
    // (the drag's first events are where it started). Stored divided by the zoom, 0.75 here.
    const auto config = sandbox.app_dir() / "window_config.json";
    auto stored_width = [&]() -> std::optional<double> {
        std::smatch m;
        static const std::regex width("\n  \"width\": ([0-9.]+)");
        const std::string text = test::read_file(config);
        if (!std::regex_search(text, m, width)) return std::nullopt;
        return std::stod(m[1].str());
    };
    EXPECT_TRUE(test::wait_for([&] { return stored_width() == wider.width / 0.75; }, 20s))
        << test::read_file(config);

    // The bottom-left corner far up and to the right: the window stops at its minimum size, its
    // right and top edges where they were.
    const int bottom = start.y + start.height;
    EXPECT_TRUE(drag(start.x + 2, bottom - 2, start.x + 700, bottom - 500, [&](const Geometry& g) {
        return g.width == 1100 && g.height == 700 && g.x + g.width == right + 120 && g.y == start.y;
    }));

    ASSERT_EQ(std::system(fmt::format("DISPLAY={} wmctrl -c 'Tolvex Launcher'", m_display).c_str()), 0);
    ASSERT_TRUE(test::wait_for([&] { return app.ended(); }, 30s));
    EXPECT_EQ(app.exit_code, 0) << test::read_file(log);
    app.stop();
}

// Version A (this build, copied out so that it can be replaced) finds version B on a loopback HTTPS
// update host, downloads and verifies it, replaces itself, restarts, and the new program answers
// B. The page script logs each step through the diagnostics log of the data folder.
TEST_F(DesktopWindowTest, UpdatesItselfToARebuiltVersionAndRestartsIntoIt) {
    const auto bin = sandbox.root() / "bin" / "tolvex-launcher";
    std::filesystem::create_directories(bin.parent_path());
    std::filesystem::copy_file(m_launcher, bin);
    const std::string next = test::read_file(TOLVEX_BINARY_DIR "/tests/tolvex-launcher-next");
    ASSERT_FALSE(next.empty()) << "tolvex-launcher-next is built with the tests";

    auto tls = test::make_test_certificates(sandbox.root() / "tls");
    ASSERT_TRUE(tls);
    auto key = test::make_signing_key(sandbox.root() / "keys");
    ASSERT_TRUE(key) << "minisign is not installed (scripts/install-deps.sh installs it)";
    const auto package = sandbox.root() / "tolvex-launcher-0.0.38";
    test::write_file(package, next);
    auto signature = test::sign_file(*key, package);
    ASSERT_TRUE(signature);
    test::HttpFake host(*tls);
    host.serve("/packages/tolvex-launcher-0.0.38", test::Route{.body = next});
    host.serve_json("/downloads/latest.json",
                    fmt::format(R"({{"version":"0.0.38","notes":"B","pub_date":"2026-12-16T02:00:00Z",)"
                                R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                                host.url("/packages/tolvex-launcher-0.0.38"), *signature));
    sandbox.set_env("TOLVEX_CA_BUNDLE", tls->ca.string());
    sandbox.set_env("TOLVEX_UPDATE_MANIFEST_URL", host.url("/downloads/latest.json"));
    sandbox.set_env("TOLVEX_UPDATE_PUBLIC_KEY", key->setting);
    sandbox.set_env("TOLVEX_WEBVIEW_TEST_SCRIPT", R"JS((() => {
      const t = window.__TOLVEX__;
      const log = (action, data) => t.invoke('cmd_log_diagnostic', { entry: { action, at: 'T', data } });
      t.invoke('plugin:app|version', {}).then(async (version) => {
        await log('update-test.version', { version });
        if (version === '0.0.38') return;
        const found = await t.invoke('plugin:updater|check', {});
        await log('update-test.check', { version: found && found.version });
        let events = 0;
        await t.listen('update-test-progress', () => { events++; });
        await t.invoke('plugin:updater|download_and_install', { onEvent: 'update-test-progress' });
        await log('update-test.installed', { events: events > 2 });
        await t.invoke('plugin:process|restart', {});
      }).catch((e) => log('update-test.error', { error: String(e) }));
      return 'started';
    })())JS");

    const auto output = sandbox.root() / "update.log";
    const auto diagnostics = sandbox.app_dir() / "logs" / "latest.log";
    Child app = Child::start({bin.string()}, output);
    ASSERT_GT(app.pid, 0);
    auto logged = [&](const std::string& line) { return test::read_file(diagnostics).find("T " + line) != std::string::npos; };
    ASSERT_TRUE(test::wait_for([&] { return logged(R"(update-test.version {"version":"0.0.37-preview"})"); }, 90s))
        << test::read_file(output) << test::read_file(diagnostics);
    ASSERT_TRUE(test::wait_for([&] { return logged(R"(update-test.installed {"events":true})"); }, 60s))
        << test::read_file(output) << test::read_file(diagnostics);
    EXPECT_TRUE(logged(R"(update-test.check {"version":"0.0.38"})"));
    EXPECT_EQ(test::read_file(bin), next);
    EXPECT_EQ(std::filesystem::status(bin).permissions(), std::filesystem::status(m_launcher).permissions());

    // "Restart now" starts the new executable in place of the old one.
    ASSERT_TRUE(test::wait_for([&] { return logged(R"(update-test.version {"version":"0.0.38"})"); }, 90s))
        << test::read_file(output) << test::read_file(diagnostics);
    EXPECT_FALSE(logged("update-test.error")) << test::read_file(diagnostics);
    EXPECT_FALSE(app.ended());
    ASSERT_EQ(std::system(fmt::format("DISPLAY={} wmctrl -c 'Tolvex Launcher'", m_display).c_str()), 0);
    ASSERT_TRUE(test::wait_for([&] { return app.ended(); }, 30s));
    EXPECT_EQ(app.exit_code, 0) << test::read_file(output);
    app.stop();
}

// The real window left running for three minutes while the page calls a quick command and a
// spawned one in a loop, each answer going back through the script-message reply, then closed:
// it must end with status 0 and no signal. The count of calls is bounded so a fast machine does
// not flood the log.
// A jar dragged from another program (a GTK drag source, as a file manager is) and dropped on the
// Installed list of an open module lands in that module's layer: the host hands the dropped files'
// paths to the page, whose own drop event has none.
TEST_F(DesktopWindowTest, AJarDroppedFromAnotherProgramJoinsTheOpenLayer) {
    const std::filesystem::path drag_source = TOLVEX_BINARY_DIR "/tests/tolvex-drag-source";
    if (!std::filesystem::exists(drag_source)) GTEST_SKIP() << "tolvex-drag-source is not built (libxtst-dev)";
    const auto jar = sandbox.root() / "Dropped Mod.jar";
    test::write_file(jar, "PK\x05\x06" + std::string(18, '\0'));
    // First load: an account and a module with one layer, then a reload. Second load: the module
    // opened on its Installed tab, and the list's centre (in page pixels) written to the log.
    sandbox.set_env("TOLVEX_WEBVIEW_TEST_SCRIPT", R"JS((() => {
  const t = window.__TOLVEX__;
  const key = 'tolvex-modules:v3:1.21.1:fabric';
  const log = (action, data) =>
    t.invoke('cmd_log_diagnostic', { entry: { action, at: new Date().toISOString(), data } }).catch(() => {});
  if (!localStorage.getItem(key)) {
    (async () => {
      await t.invoke('cmd_login_offline', { username: 'Steve' });
      localStorage.setItem('tolvex-selected-version', '1.21.1');
      localStorage.setItem('tolvex-active-loader', 'fabric');
      const layer = { id: 'L0', name: 'Default', modProjectIds: [], modFilenames: ['seed.jar'], inheritBelow: false };
      localStorage.setItem(key, JSON.stringify([{ id: 'M', name: 'Drop', icon: 'mc:apple', color: 'violet', enabled: false,
        readonly: false, modProjectIds: [], modFilenames: ['seed.jar'], layers: [layer], activeLayerIndex: 0,
        activeLayerIndices: [0], layerMode: 'single' }]));
      location.reload();
    })();
    return 'seeding';
  }
  const until = async (find) => {
    for (let n = 0; n < 600; n++) {
      const el = find();
      if (el) return el;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('not found');
  };
  (async () => {
    const nav = await until(() => [...document.querySelectorAll('button.nav-item')].find((b) => b.textContent.trim() === 'Modules'));
    nav.click();
    (await until(() => document.querySelector('[data-testid="module-card"][data-module-id="M"]'))).click();
    const list = await until(() => document.querySelector('[data-testid="installed-view"]'));
    await new Promise((r) => setTimeout(r, 500));
    const r = list.getBoundingClientRect();
    await log('drop.target', { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + Math.min(r.height / 2, 200)) });
  })().catch((e) => log('drop.failed', { error: String(e) }));
  return 'opening';
})())JS");
    const auto log = sandbox.root() / "drop.log";
    Child app = launch(log);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(script_said(log, "opening")) << test::read_file(log);
    std::string geometry;
    ASSERT_TRUE(test::wait_for([&] { return (geometry = window_geometry()) == "1362x782 +272+129"; }, 20s)) << geometry;
    const auto diagnostics = sandbox.app_dir() / "logs" / "latest.log";
    std::smatch target;
    std::string text;
    ASSERT_TRUE(test::wait_for([&] {
        text = test::read_file(diagnostics);
        return std::regex_search(text, target, std::regex(R"re(drop\.target \{"x":(\d+),"y":(\d+)\})re"));
    }, 60s)) << text;
    // The page is shown at zoom 0.75 (a 1920-pixel-wide screen) inside the window at (272, 129).
    const int x = 272 + std::stoi(target[1].str()) * 3 / 4;
    const int y = 129 + std::stoi(target[2].str()) * 3 / 4;

    const auto drag_log = sandbox.root() / "drag.log";
    Child drag = Child::start({drag_source.string(), std::to_string(x), std::to_string(y), jar.string()}, drag_log);
    ASSERT_TRUE(test::wait_for([&] { return drag.ended(); }, 90s));
    EXPECT_EQ(drag.exit_code, 0) << test::read_file(drag_log);

    const auto landed = sandbox.app_dir() / "module_mods" / "1.21.1" / "M" / "layers" / "L0" / "enabled" / "Dropped Mod.jar";
    EXPECT_TRUE(test::wait_for([&] { return std::filesystem::exists(landed); }, 30s))
        << test::read_file(diagnostics) << test::read_file(log);
    // It came through the host's report of the drop.
    EXPECT_NE(test::read_file(diagnostics).find(R"(mod.window_drop {"count":1})"), std::string::npos) << test::read_file(diagnostics);
    const auto shot = sandbox.root() / "dropped.png";
    (void)std::system(fmt::format("DISPLAY={} import -window root {}", m_display, shot.string()).c_str());
    if (const char* dir = std::getenv("TOLVEX_SCREENSHOT_DIR"))
        std::filesystem::copy_file(shot, std::filesystem::path(dir) / "window-file-drop.png",
                                   std::filesystem::copy_options::overwrite_existing);

    ASSERT_EQ(std::system(fmt::format("DISPLAY={} wmctrl -c 'Tolvex Launcher'", m_display).c_str()), 0);
    ASSERT_TRUE(test::wait_for([&] { return app.ended(); }, 30s));
    app.stop();
    drag.stop();
}

TEST_F(DesktopWindowTest, StaysUpForThreeMinutesOfCommandsAndClosesCleanly) {
    constexpr auto Soak = 180s;
    sandbox.set_env("TOLVEX_WEBVIEW_TEST_SCRIPT", R"JS((() => {
  if (window.__soak) return 'soak again';
  window.__soak = true;
  const t = window.__TOLVEX__;
  const log = (action, data) =>
    t.invoke('cmd_log_diagnostic', { entry: { action, at: new Date().toISOString(), data } }).catch(() => {});
  (async () => {
    const started = Date.now();
    let rounds = 0, errors = 0, last = '';
    while (rounds < 2500 && Date.now() - started < 170000) {
      try {
        await t.invoke('cmd_get_active_loader', {});
        const ids = await t.invoke('cmd_get_installed_versions', {});
        if (!Array.isArray(ids)) throw 'not a list';
        await t.invoke('plugin:app|version', {});
      } catch (e) { errors++; last = String(e); }
      rounds++;
      if (rounds % 250 === 0) await log('soak.progress', { rounds, errors });
      await new Promise((r) => setTimeout(r, 50));
    }
    await log('soak.done', { rounds, errors, last });
  })();
  return 'soak started';
})())JS");
    const auto log = sandbox.root() / "soak.log";
    Child app = launch(log);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(script_said(log, "soak started")) << test::read_file(log);

    // Three minutes with the page busy, then idle: the launcher must still be running throughout.
    const auto until = std::chrono::steady_clock::now() + Soak;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_FALSE(app.ended()) << "the launcher ended by itself with status " << app.exit_code.value_or(-1) << "\n"
                                  << test::read_file(log);
        std::this_thread::sleep_for(1s);
    }
    const std::string diagnostics = test::read_file(sandbox.app_dir() / "logs" / "latest.log");
    std::smatch done;
    ASSERT_TRUE(std::regex_search(diagnostics, done, std::regex(R"re(soak\.done \{"errors":(\d+),"last":"[^"]*","rounds":(\d+)\})re")))
        << diagnostics;
    EXPECT_EQ(done[1].str(), "0") << diagnostics;
    EXPECT_GE(std::stoi(done[2].str()), 300) << "too few rounds for a soak";
    EXPECT_EQ(test::read_file(log).find("test-script: soak again"), std::string::npos) << "the page loaded again";

    ASSERT_EQ(std::system(fmt::format("DISPLAY={} wmctrl -c 'Tolvex Launcher'", m_display).c_str()), 0);
    ASSERT_TRUE(test::wait_for([&] { return app.ended(); }, 30s));
    EXPECT_EQ(app.exit_code, 0) << "128 + n is signal n\n" << test::read_file(log);
    app.stop();
}

// The try-out in a session whose display cookie is only in ~/.Xauthority: the script moves the
// home to a throw-away one, and its window still opens on the user's display.
class TryOutTest : public DesktopWindowTest {
protected:
    bool cookie_in_home() const override { return true; }
};

TEST_F(TryOutTest, OpensItsWindowWhenTheDisplaysCookieIsOnlyInTheHomeFolder) {
    // This build as it is, without building it again.
    sandbox.set_env("TOLVEX_BUILD_DIR", TOLVEX_BINARY_DIR);
    const auto log = sandbox.root() / "try.log";
    Child tryout = Child::start({TOLVEX_SOURCE_DIR "/scripts/try-loopback.sh"}, log);
    ASSERT_GT(tryout.pid, 0);
    const auto answered = [&] { return test::read_file(log).find("test-script: ") != std::string::npos; };
    ASSERT_TRUE(test::wait_for([&] { return tryout.ended() || answered(); }, 90s)) << test::read_file(log);
    ASSERT_NE(test::read_file(log).find("test-script: null"), std::string::npos)
        << "exit status " << tryout.exit_code.value_or(-1) << "\n" << test::read_file(log);
    ASSERT_TRUE(test::wait_for([&] { return !window_geometry().empty(); }, 20s));

    // Closing the window ends the launcher, and the script with it, with status 0.
    ASSERT_EQ(std::system(fmt::format("DISPLAY={} wmctrl -c 'Tolvex Launcher'", m_display).c_str()), 0);
    ASSERT_TRUE(test::wait_for([&] { return tryout.ended(); }, 30s));
    EXPECT_EQ(tryout.exit_code, 0) << test::read_file(log);
    tryout.stop();
}
