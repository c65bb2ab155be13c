// Start-up, memory and the Modules screen of the desktop window, measured the way a user meets them:
// the real launcher under its own Xvfb display with a fresh data folder, each figure beside its
// floor measured in the same run, a bare GTK window holding a WebKitGTK web view and nothing of the
// launcher (bench_bare_webview, built beside this program).
//
//   bench_window_startup [RUNS [startup|modules]]   (default 3 runs of both parts; the launcher
//                                                    is the one of this build, or the one
//                                                    TOLVEX_BENCH_LAUNCHER names)
//   bench_window_startup RUNS idle                   the CPU of the idle dashboard (below)
//   bench_window_startup RUNS variants [K,K,...]     the first paint only, of the bare window with
//                                                    the launcher's web view choices added one at
//                                                    a time (bench_webview_variants), of all of
//                                                    them and of the launcher, RUNS interleaved
//                                                    rounds; the numbers keep only those variants
//
// Per run it prints
//   - first paint: from starting the process until the page's first frame is on the screen (the
//     middle of the window is read from the X server every 10 ms until the splash shows there: the
//     window and the web view are dark until the page paints, the splash's mark and name are bright);
//     the bare window shows a page of the same look;
//   - memory: the sum of PSS (/proc/PID/smaps_rollup) of the process and every process below it
//     (the WebKit web and network processes) after 10 s idle on the first screen, and each part;
// then the Modules screen's first show of a layer of 500 mods: from the press on the module card
// until the first animation frame holding its cards is laid out (the core's listing included),
// once per fresh page load, pressed at once (as soon as the card shows) and 500 ms after the card
// in turn, beside 500 plain rows built in the bare window until their frame is laid out; and at the end the medians and ratios. The idle part starts the launcher signed in on
// its dashboard under a small window manager (so the window has the focus, as a user's has), waits
// 15 s for the page to settle and then reads the CPU time of the process and every process below
// it over 30 s of the monotonic clock, with the advertisement rail on and off and an empty game
// folder, and with the rail on and a real game folder (bench/quickjoin_fixture.hpp: 200 worlds, 300
// servers, 20 MiB of logs), beside the bare window's over the same time (goal: under 2 % of one
// core with the rail on, either folder). Every outside address of the launcher points at
// a closed loopback port. TOLVEX_HARDWARE_ACCELERATION in the environment reaches the launcher (to
// compare policies).
#include "shell/command_bridge.hpp"

#include "quickjoin_fixture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const fs::path& out) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, args;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// PSS in kB of one process (0 when it is gone).
long pss_kb(pid_t pid) {
    std::istringstream in(read_all(fmt::format("/proc/{}/smaps_rollup", pid)));
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

// The process and every process below it.
std::vector<pid_t> family(pid_t root) {
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(fmt::format("/proc/{}/task", out[i]), ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::istringstream children(read_all(it->path() / "children"));
            pid_t c;
            while (children >> c) out.push_back(c);
        }
    }
    return out;
}

// The share of bright pixels in a square in the middle of the screen.
double bright_share(Display* d) {
    const int w = 240, h = 240, x = (DisplayWidth(d, 0) - w) / 2, y = DisplayHeight(d, 0) / 2 - 220;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    if (!img) return 0;
    long bright = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            unsigned long p = XGetPixel(img, i, j);
            const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if ((r * 30 + g * 59 + b * 11) / 100 > 77) ++bright;
        }
    XDestroyImage(img);
    return double(bright) / (w * h);
}

template <class T>
T median(std::vector<T> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// From the start until the middle of the screen turns bright, polled every 10 ms (none when the
// process ends first or a minute passes).
std::optional<long> first_paint(Display* d, pid_t pid, Clock::time_point start) {
    while (Clock::now() - start < 60s) {
        if (bright_share(d) > 0.01) return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// The PSS of the process and the processes below it, in kB, with each part as " name=MB".
std::pair<long, std::string> family_pss(pid_t root) {
    long total = 0;
    std::string parts;
    for (pid_t p : family(root)) {
        const long kb = pss_kb(p);
        total += kb;
        std::string comm = read_all(fmt::format("/proc/{}/comm", p));
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        parts += fmt::format(" {}={}MB", comm, kb / 1024);
    }
    return {total, parts};
}

// The CPU time (user and system, in clock ticks) of each of the processes so far.
std::map<pid_t, long> cpu_ticks(const std::vector<pid_t>& pids) {
    std::map<pid_t, long> out;
    for (pid_t p : pids) {
        const std::string stat = read_all(fmt::format("/proc/{}/stat", p));
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::vector<std::string> f;
        for (std::string v; fields >> v;) f.push_back(v);
        if (f.size() > 12) out[p] = std::stol(f[11]) + std::stol(f[12]); // utime, stime
    }
    return out;
}

// The share of one core that a process and the processes below it use over about `span`, in
// percent: their CPU time over the time that passed on the monotonic clock between the two
// readings (on a loaded machine the sleep can last longer than asked).
double cpu_percent(pid_t root, std::chrono::seconds span) {
    const auto pids = family(root);
    const auto start = Clock::now();
    const auto before = cpu_ticks(pids);
    std::this_thread::sleep_for(span);
    const auto after = cpu_ticks(pids);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    long used = 0;
    for (const auto& [pid, ticks] : after)
        if (auto it = before.find(pid); it != before.end()) used += ticks - it->second;
    return 100.0 * double(used) / double(sysconf(_SC_CLK_TCK)) / elapsed;
}

// The page script of the idle measurement (after "const ITEMS = N;"): the first load signs in
// offline, chooses version 1.20.1 (so the quick-join panel draws its sections) and loads again; the
// next one logs once the dashboard shows with at least ITEMS quick-join items drawn (and whether
// the page has the focus).
const char* const k_idle_script = R"JS((() => {
  const t = window.__TOLVEX__;
  const log = (action, data) => t.invoke('cmd_log_diagnostic', { entry: { action, at: 'B', data } });
  if (!localStorage.getItem('bench-signed-in')) {
    localStorage.setItem('bench-signed-in', '1');
    localStorage.setItem('tolvex-selected-version', '1.20.1');
    t.invoke('cmd_login_offline', { username: 'Bench' }).then(() => location.reload(), (e) => log('bench.error', { error: String(e) }));
    return 'signing in';
  }
  const ready = () => {
    if (document.getElementById('splash') || !document.querySelector('[data-testid="page-home"]')) return setTimeout(ready, 100);
    const items = document.querySelectorAll('[data-testid="quickjoin-item"]').length;
    if (items < ITEMS) return setTimeout(ready, 100);
    log('bench.idle_ready', { focused: document.hasFocus(), rail: !!document.querySelector('[data-testid="ad-rail"]'), items });
  };
  ready();
  return 'waiting';
})())JS";

struct StartSample {
    long paint_ms = 0;
    long pss_kb = 0;
    std::string parts;
};

// Starts a program, waits for its first paint, then for 10 s idle, reads its memory and stops it.
std::optional<StartSample> start_and_measure(Display* d, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env, const fs::path& out) {
    const auto start = Clock::now();
    pid_t pid = spawn(argv, env, out);
    const auto paint = first_paint(d, pid, start);
    if (!paint) {
        stop(pid);
        return std::nullopt;
    }
    std::this_thread::sleep_for(10s);
    auto [total, parts] = family_pss(pid);
    stop(pid);
    return StartSample{*paint, total, std::move(parts)};
}

// The start-up of one variant: its first paint (ms from the start) and its marks, each as ms from
// the start ("mark NAME MS" lines of CLOCK_MONOTONIC in its output, the clock of Clock); stopped at
// once after the paint.
struct VariantSample {
    long paint_ms = 0;
    std::map<std::string, double> marks;
};

std::optional<VariantSample> paint_only(Display* d, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        const fs::path& out) {
    const auto start = Clock::now();
    pid_t pid = spawn(argv, env, out);
    const auto paint = first_paint(d, pid, start);
    stop(pid);
    if (!paint) return std::nullopt;
    VariantSample sample{*paint, {}};
    const double origin = std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
    const std::string text = read_all(out);
    static const std::regex line(R"(mark (\S+) ([0-9.]+))");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        sample.marks.emplace((*it)[1].str(), std::stod((*it)[2].str()) - origin);
    return sample;
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// Waits until the page script logs `entry` ("B NAME") or an error in the diagnostics log; answers
// the log's text then (empty when neither came within `limit`).
std::string wait_for_entry(const fs::path& diagnostics, const std::string& entry, std::chrono::seconds limit) {
    std::string text;
    const bool came = wait_for([&] {
        text = read_all(diagnostics);
        return text.find(entry) != std::string::npos || text.find("B bench.error") != std::string::npos;
    }, limit);
    return came ? text : std::string();
}

constexpr int k_mods = 500;
const char* const k_version = "1.20.1";

// A layer of k_mods catalogue mods, each with a picture of its own, in the data folder.
void write_mod_layer(const fs::path& data_dir) {
    const fs::path dir = data_dir / "module_mods" / k_version / "M" / "layers" / "L0" / "enabled";
    fs::create_directories(dir);
    const char* words[] = {"Sodium", "Lithium", "Iris", "Fabric", "Mod", "Menu", "Better", "Chunk", "Light", "Zoom"};
    std::string records = "[";
    for (int i = 0; i < k_mods; ++i) {
        const std::string id = fmt::format("BENCH{:03}", i);
        const std::string file = fmt::format("bench{:03}.jar", i);
        std::ofstream(dir / file) << "x";
        const int frame = i % 144;
        const std::string icon = frame < 64   ? fmt::format("clock_{:02}", frame)
                                 : frame < 96  ? fmt::format("compass_{:02}", frame - 64)
                                 : frame < 128 ? fmt::format("recovery_compass_{:02}", frame - 96)
                                               : fmt::format("light_{:02}", frame - 128);
        records += fmt::format(R"({}{{"filename":"{}","project_id":"{}","title":"{} {} {}","author":null,)"
                               R"("icon_url":"/mc-icons/{}.png","loader":"fabric","loaders":["fabric"],"required_deps":[],)"
                               R"("version_id":null,"version_number":"1.0.0","date_published":null}})",
                               i ? "," : "", file, id, words[i % 10], words[(i * 7) % 10], i, icon);
    }
    std::ofstream(dir / "modrinth_metadata.json") << records << "]";
}

// The page script of the Modules measurement. The first load stores the module, the selected
// version and loader and an offline account, and loads again; every later load opens the Modules
// screen, presses the module card (web/bench/first-show.page.js, shared with the browser
// benchmark), logs the first show and loads again until RUNS are done.
std::string modules_script(int runs) {
    const std::string first_show = read_all(fs::path(TOLVEX_SOURCE_DIR) / "web" / "bench" / "first-show.page.js");
    return fmt::format("const RUNS = {}, COUNT = {}, VERSION = '{}';\nconst firstShow = {};\n", runs, k_mods, k_version,
                       first_show) +
           R"JS((() => {
  const t = window.__TOLVEX__;
  const log = (action, data) => t.invoke('cmd_log_diagnostic', { entry: { action, at: 'B', data } });
  if (!localStorage.getItem('bench-seeded')) {
    const ids = Array.from({ length: COUNT }, (_, i) => 'BENCH' + String(i).padStart(3, '0'));
    const layer = { id: 'L0', name: 'Default', modProjectIds: ids, modFilenames: [], inheritBelow: false };
    const module = { id: 'M', name: 'Big', icon: 'mc:apple', color: 'violet', enabled: true, readonly: false, modProjectIds: ids,
      modFilenames: [], layers: [layer], activeLayerIndex: 0, activeLayerIndices: [0], layerMode: 'single' };
    localStorage.setItem('tolvex-selected-version', VERSION);
    localStorage.setItem('tolvex-active-loader', 'fabric');
    localStorage.setItem('tolvex-modules:v3:' + VERSION + ':fabric', JSON.stringify([module]));
    localStorage.setItem('bench-seeded', '1');
    t.invoke('cmd_login_offline', { username: 'Bench' }).then(() => location.reload(), (e) => log('bench.error', { error: String(e) }));
    return 'seeded';
  }
  const until = (check) => new Promise((ok) => { const tick = () => { const v = check(); if (v) ok(v); else setTimeout(tick, 20); }; tick(); });
  (async () => {
    const nav = await until(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Modules'));
    nav.click();
    await until(() => document.querySelector('[data-testid="module-card"]'));
    // Page loads take turns: pressed at once, as soon as the card shows (the board's own listings
    // ahead of the press still under way), and 500 ms after it.
    const done = Number(sessionStorage.getItem('bench-run') || '0');
    const atOnce = done % 2 === 0;
    if (!atOnce) await new Promise((ok) => setTimeout(ok, 500));
    const { inPage, shown, all } = await firstShow(COUNT);
    // The listing alone, through the bridge, after the measured one.
    const l0 = performance.now();
    await t.invoke('cmd_get_mods', { versionId: VERSION, moduleId: 'M', layerId: 'L0', layerIndex: 0 });
    const listing = performance.now() - l0;
    const ms = (v) => Math.round(v * 10) / 10;
    await log(atOnce ? 'bench.first_show_at_once' : 'bench.first_show', { all: ms(all), in_page: ms(inPage), listing: ms(listing), shown: ms(shown) });
    const run = done + 1;
    sessionStorage.setItem('bench-run', String(run));
    if (run < 2 * RUNS) location.reload();
    else await log('bench.done', { runs: run });
  })().catch((e) => log('bench.error', { error: String(e) }));
  return 'measuring';
})())JS";
}

// Every number of the lines "PREFIX<number>" of a text.
std::vector<double> numbers_after(const std::string& text, const std::regex& line) {
    std::vector<double> out;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) out.push_back(std::stod((*it)[1].str()));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string part = argc > 2 ? argv[2] : "";
    const bool startup_part = part.empty() || part == "startup", modules_part = part.empty() || part == "modules";
    const bool variants_part = part == "variants";
    const bool idle_part = part == "idle";
    // Another build's launcher may be measured in its place, to compare builds on one machine.
    const char* other = std::getenv("TOLVEX_BENCH_LAUNCHER");
    const std::string launcher = other && *other ? other : TOLVEX_LAUNCHER_PATH;
    const std::string bare = TOLVEX_BARE_WEBVIEW_PATH;
    const fs::path work = fs::temp_directory_path() / fmt::format("tolvex-bench-window-{}", getpid());
    fs::create_directories(work);

    int n = 60 + getpid() % 300;
    while (fs::exists(fmt::format("/tmp/.X{}-lock", n)) || fs::exists(fmt::format("/tmp/.X11-unix/X{}", n))) ++n;
    const std::string display = fmt::format(":{}", n);
    pid_t xvfb = spawn({"Xvfb", display, "-screen", "0", "1920x1080x24", "-br", "-nolisten", "tcp"}, {}, work / "x.log");
    Display* d = nullptr;
    for (int i = 0; i < 200 && !d; ++i) {
        std::this_thread::sleep_for(50ms);
        d = XOpenDisplay(display.c_str());
    }
    if (!d) {
        std::fprintf(stderr, "Xvfb did not start (is it installed?)\n");
        stop(xvfb);
        return 1;
    }

    // The launcher's environment for a home of its own; every outside address is a closed port.
    auto launcher_env = [&](const fs::path& home) {
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        const std::string closed = "http://127.0.0.1:9";
        return std::vector<std::string>{
            "DISPLAY=" + display, "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "TOLVEX_CONNECTIVITY_CHECK_URL=" + closed + "/generate_204",
            "TOLVEX_MODRINTH_API_BASE=" + closed + "/v2", "TOLVEX_VERSION_MANIFEST_URL=" + closed + "/manifest.json",
            "TOLVEX_UPDATE_MANIFEST_URL=" + closed + "/latest.json"};
    };

    bool complete = true;
    std::vector<long> paints, totals, bare_paints, bare_totals;
    for (int run = 1; startup_part && run <= runs && complete; ++run) {
        const fs::path home = work / fmt::format("run{}", run);
        const fs::path log = home / "launcher.log";
        const auto ours = start_and_measure(d, {launcher}, launcher_env(home), log);
        const auto floor = ours ? start_and_measure(d, {bare, "splash"}, {"DISPLAY=" + display, "HOME=" + home.string()}, home / "bare.log")
                                : std::nullopt;
        if (!ours || !floor) {
            std::printf("run %d: the %s never painted\n%s\n", run, ours ? "bare window" : "page",
                        read_all(ours ? home / "bare.log" : log).c_str());
            complete = false;
            break;
        }
        std::printf("run %d: first paint %ld ms (bare window %ld ms), PSS %ld MB (%s ) (bare window %ld MB:%s )\n", run,
                    ours->paint_ms, floor->paint_ms, ours->pss_kb / 1024, ours->parts.c_str(), floor->pss_kb / 1024,
                    floor->parts.c_str());
        std::fflush(stdout);
        paints.push_back(ours->paint_ms);
        totals.push_back(ours->pss_kb / 1024);
        bare_paints.push_back(floor->paint_ms);
        bare_totals.push_back(floor->pss_kb / 1024);
    }
    if (startup_part && complete) {
        const long p = median(paints), bp = median(bare_paints), m = median(totals), bm = median(bare_totals);
        std::printf("median of %zu runs: first paint %ld ms, bare window %ld ms, ratio %.2f; PSS %ld MB, bare window %ld MB, ratio %.2f\n",
                    paints.size(), p, bp, bp ? double(p) / bp : 0.0, m, bm, bm ? double(m) / bm : 0.0);
        std::fflush(stdout);
    }

    // The variants: the bare window with the launcher's choices added one at a time, all of them,
    // and the launcher, interleaved (each round starts at the next variant), first paint only.
    if (variants_part) {
        const fs::path script = work / "bridge.js";
        std::ofstream(script) << tolvex::shell::page_config_script() << tolvex::shell::webview_bridge_script();
        const std::string dist = (fs::path(TOLVEX_SOURCE_DIR) / "web" / "dist").string();
        struct Variant {
            std::string name;
            std::function<std::vector<std::string>(const fs::path& home)> args; // none: the launcher
        };
        const std::string variants_path = TOLVEX_WEBVIEW_VARIANTS_PATH;
        auto variant = [&](std::string name, std::vector<std::string> flags, bool data = false) {
            return Variant{std::move(name), [=](const fs::path& home) {
                std::vector<std::string> a{variants_path};
                if (data) a.insert(a.end(), {"--data", (home / "webview").string()});
                a.insert(a.end(), flags.begin(), flags.end());
                return a;
            }};
        };
        const std::vector<std::string> all{"--cache-model", "--settings", "--script", script.string(), "--index", dist, "--show-late"};
        std::vector<std::string> all_with_load = all;
        all_with_load.push_back("--with-load");
        std::vector<Variant> list{
            {"bare window", [&](const fs::path&) { return std::vector<std::string>{bare, "splash"}; }},
            variant("variant program, nothing added", {}),
            variant("+ own web context", {"--context"}),
            variant("+ data manager and folder", {}, true),
            variant("+ cache model, no page cache", {"--cache-model"}),
            variant("+ other settings", {"--settings"}),
            variant("+ user script and handler", {"--script", script.string()}),
            variant("+ URI scheme (the splash)", {"--scheme"}),
            variant("+ real index.html via scheme", {"--index", dist}),
            variant("+ shown from the loop's first turn", {"--show-late"}),
            variant("+ index.html with the load", {"--index", dist, "--with-load"}),
            variant("all of these (index.html by the scheme)", all, true),
            variant("all of these, index.html with the load", all_with_load, true),
            {"launcher", nullptr},
        };
        // A list of numbers after the part ("0,10,11") keeps only those variants, in that order.
        if (argc > 3) {
            std::vector<Variant> kept;
            std::stringstream picks(argv[3]);
            for (std::string n; std::getline(picks, n, ',');)
                if (const auto k = static_cast<std::size_t>(std::atoi(n.c_str())); k < list.size()) kept.push_back(list[k]);
            list = std::move(kept);
        }
        std::vector<std::vector<VariantSample>> samples(list.size());
        for (int round = 0; round < runs && complete; ++round) {
            for (std::size_t k = 0; k < list.size(); ++k) {
                const std::size_t i = (k + round) % list.size();
                const fs::path home = work / fmt::format("v{}-{}", round, i);
                fs::create_directories(home);
                const fs::path out = home / "out.log";
                auto sample = list[i].args ? paint_only(d, list[i].args(home), {"DISPLAY=" + display, "HOME=" + home.string()}, out)
                                           : paint_only(d, {launcher}, launcher_env(home), out);
                if (!sample) {
                    std::printf("round %d: %s never painted\n%s\n", round + 1, list[i].name.c_str(), read_all(out).c_str());
                    complete = false;
                    break;
                }
                samples[i].push_back(std::move(*sample));
                std::error_code ec;
                fs::remove_all(home, ec);
                std::this_thread::sleep_for(300ms);
            }
            std::printf("round %d of %d done\n", round + 1, runs);
            std::fflush(stdout);
        }
        if (complete) {
            const char* marks[] = {"main", "view", "load", "shown", "request", "committed"};
            std::printf("%-44s %8s %6s %6s %8s |", "variant (ms from the start)", "paint", "p25", "p75", "vs bare");
            for (const char* m : marks) std::printf(" %9s", m);
            std::printf("\n");
            std::vector<long> base;
            for (const auto& s : samples[0]) base.push_back(s.paint_ms);
            const long floor = median(base);
            for (std::size_t i = 0; i < list.size(); ++i) {
                std::vector<long> paint;
                for (const auto& s : samples[i]) paint.push_back(s.paint_ms);
                std::sort(paint.begin(), paint.end());
                const std::size_t n = paint.size();
                std::printf("%-44s %8ld %6ld %6ld %+8ld |", list[i].name.c_str(), median(paint), paint[n / 4], paint[(3 * n) / 4],
                            median(paint) - floor);
                for (const char* m : marks) {
                    std::vector<double> at;
                    for (const auto& s : samples[i])
                        if (auto it = s.marks.find(m); it != s.marks.end()) at.push_back(it->second);
                    if (at.empty()) std::printf(" %9s", "-");
                    else std::printf(" %9.0f", median(at));
                }
                std::printf("\n");
            }
            // Every sample in round order, so a comparison can pair the rounds.
            for (std::size_t i = 0; i < list.size(); ++i) {
                std::printf("samples of %s:", list[i].name.c_str());
                for (const auto& s : samples[i]) std::printf(" %ld", s.paint_ms);
                std::printf("\n");
            }
        }
    }

    // The idle window: the dashboard with the rail on and an empty game folder, with the rail off,
    // with the rail on and a real game folder (200 worlds, 300 servers, 20 MiB of logs, which the
    // quick-join panel asks about every 5 s), and the bare window, RUNS rounds, under a window
    // manager so that the window has the focus.
    if (idle_part) {
        pid_t wm = spawn({"openbox"}, {"DISPLAY=" + display}, work / "wm.log");
        std::this_thread::sleep_for(1s);
        constexpr auto settle = 15s, span = 30s;
        struct Idle {
            const char* name;
            bool ads;
            bool full_folder;
            std::vector<double> cpu;
        };
        Idle idles[] = {{"rail on, empty game folder", true, false, {}},
                        {"rail off, empty game folder", false, false, {}},
                        {"rail on, game folder of 200 worlds and 300 servers", true, true, {}}};
        std::vector<double> floor;
        for (int run = 1; run <= runs && complete; ++run) {
            for (std::size_t k = 0; k < std::size(idles); ++k) {
                Idle& idle = idles[k];
                const fs::path home = work / fmt::format("idle{}-{}", run, k);
                const fs::path data = home / "data" / "TolvexLauncher";
                if (idle.full_folder)
                    tolvex::bench::write_quickjoin_folder(data / "minecraft");
                auto env = launcher_env(home);
                const int items = idle.full_folder ? 1 : 0;
                env.push_back(fmt::format("TOLVEX_WEBVIEW_TEST_SCRIPT=const ITEMS = {};\n{}{}", items,
                                          idle.ads ? "" : "localStorage.setItem('tolvex-ads-enabled', '0');",
                                          k_idle_script));
                const fs::path log = home / "launcher.log";
                const fs::path diagnostics = data / "logs" / "latest.log";
                pid_t app = spawn({launcher}, env, log);
                const std::string text = wait_for_entry(diagnostics, "B bench.idle_ready", 90s);
                const auto at = text.find("B bench.idle_ready");
                if (at == std::string::npos) {
                    std::printf("run %d: the dashboard never showed (%s)\n%s\n%s\n", run, idle.name,
                                read_all(diagnostics).c_str(), read_all(log).c_str());
                    stop(app);
                    complete = false;
                    break;
                }
                std::this_thread::sleep_for(settle);
                const double cpu = cpu_percent(app, span);
                stop(app);
                idle.cpu.push_back(cpu);
                std::printf("run %d: idle dashboard, %s: %.2f %% of a core over %lld s (%s)\n", run,
                            idle.name, cpu, static_cast<long long>(span.count()),
                            text.substr(at, text.find('\n', at) - at).c_str());
                std::fflush(stdout);
                std::error_code ec;
                fs::remove_all(home, ec);
            }
            if (!complete) break;
            const fs::path home = work / fmt::format("idle{}-bare", run);
            fs::create_directories(home);
            const auto start = Clock::now();
            pid_t bare_pid = spawn({bare, "splash"}, {"DISPLAY=" + display, "HOME=" + home.string()}, home / "bare.log");
            if (!first_paint(d, bare_pid, start)) {
                std::printf("run %d: the bare window never painted\n%s\n", run, read_all(home / "bare.log").c_str());
                stop(bare_pid);
                complete = false;
                break;
            }
            std::this_thread::sleep_for(settle);
            floor.push_back(cpu_percent(bare_pid, span));
            stop(bare_pid);
            std::printf("run %d: bare window: %.2f %% of a core\n", run, floor.back());
            std::fflush(stdout);
        }
        stop(wm);
        if (complete) {
            std::printf("median of %d runs (goal < 2 %% of a core):", runs);
            for (const auto& idle : idles)
                std::printf(" %s %.2f %%;", idle.name, median(idle.cpu));
            std::printf(" bare window %.2f %%\n", median(floor));
        }
    }

    // The Modules screen: one launcher, a fresh page load per run.
    std::vector<double> shown, all, in_page, listing, rows, shown_at_once;
    if (modules_part && complete) {
        const fs::path home = work / "modules";
        write_mod_layer(home / "data" / "TolvexLauncher");
        auto env = launcher_env(home);
        env.push_back("TOLVEX_WEBVIEW_TEST_SCRIPT=" + modules_script(runs));
        const fs::path log = home / "launcher.log";
        const fs::path diagnostics = home / "data" / "TolvexLauncher" / "logs" / "latest.log";
        pid_t app = spawn({launcher}, env, log);
        const bool done = !wait_for_entry(diagnostics, "B bench.done", std::chrono::seconds(60 + 40 * runs)).empty();
        stop(app);
        const std::string text = read_all(diagnostics);
        shown = numbers_after(text, std::regex(R"(B bench\.first_show \{"all":[0-9.]+,"in_page":[0-9.-]+,"listing":[0-9.]+,"shown":([0-9.]+)\})"));
        shown_at_once = numbers_after(
            text, std::regex(R"(B bench\.first_show_at_once \{"all":[0-9.]+,"in_page":[0-9.-]+,"listing":[0-9.]+,"shown":([0-9.]+)\})"));
        all = numbers_after(text, std::regex(R"(B bench\.first_show \{"all":([0-9.]+),)"));
        in_page = numbers_after(text, std::regex(R"(B bench\.first_show \{[^}]*"in_page":([0-9.-]+),)"));
        listing = numbers_after(text, std::regex(R"(B bench\.first_show \{[^}]*"listing":([0-9.]+),)"));
        if (!done || shown.size() != static_cast<std::size_t>(runs) || shown_at_once.size() != static_cast<std::size_t>(runs)) {
            std::printf("the Modules measurement did not finish\n%s\n%s\n", text.c_str(), read_all(log).c_str());
            complete = false;
        }
    }
    if (modules_part && complete) {
        const fs::path out = work / "rows.log";
        pid_t floor = spawn({bare, "rows", std::to_string(k_mods), std::to_string(runs)}, {"DISPLAY=" + display}, out);
        wait_for([&] { return waitpid(floor, nullptr, WNOHANG) == floor; }, std::chrono::seconds(60 + 10 * runs));
        stop(floor);
        rows = numbers_after(read_all(out), std::regex(R"(rows: ([0-9.]+))"));
        if (rows.size() != static_cast<std::size_t>(runs)) {
            std::printf("the bare window's rows did not finish\n%s\n", read_all(out).c_str());
            complete = false;
        }
    }
    if (modules_part && complete) {
        for (int i = 0; i < runs; ++i)
            std::printf("modules run %d: first show pressed at once %.1f ms, 500 ms after the card %.1f ms (first card "
                        "in the page %.1f ms), all %d cards %.1f ms, the listing alone %.1f ms; bare window, %d plain "
                        "rows %.1f ms\n",
                        i + 1, shown_at_once[i], shown[i], in_page[i], k_mods, all[i], listing[i], k_mods, rows[i]);
        const double s = median(shown), a = median(shown_at_once), r = median(rows);
        std::printf("median of %d runs: Modules first show of %d mods pressed at once %.1f ms, ratio %.2f; pressed 500 ms "
                    "after the card %.1f ms, ratio %.2f (goal <= 1.5); bare window %d plain rows %.1f ms; all cards in "
                    "the page %.1f ms\n",
                    runs, k_mods, a, r > 0 ? a / r : 0.0, s, r > 0 ? s / r : 0.0, k_mods, r, median(all));
    }

    XCloseDisplay(d);
    stop(xvfb);
    std::error_code ec;
    fs::remove_all(work, ec);
    return complete ? 0 : 1;
}
