// Start-up and memory of the desktop window, measured the way a user meets them: the real launcher
// under its own Xvfb display with a fresh data folder.
//
//   bench_window_startup [RUNS]        (default 3; the launcher is the one of this build)
//
// Per run it prints
//   - first paint: from starting the process until the page's first frame is on the screen (the
//     middle of the window is read from the X server every 10 ms until the splash shows there: the
//     window and the web view are dark until the page paints, the splash's mark and name are bright);
//   - memory: the sum of PSS (/proc/PID/smaps_rollup) of the launcher and every process below it
//     (the WebKit web and network processes) after 10 s idle on the first screen, and each part;
// and at the end the medians. Every outside address of the launcher points at a closed loopback
// port. TOLVEX_HARDWARE_ACCELERATION in the environment reaches the launcher (to compare policies).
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
#include <optional>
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

long median(std::vector<long> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string launcher = TOLVEX_LAUNCHER_PATH;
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

    std::vector<long> paints, totals;
    for (int run = 1; run <= runs; ++run) {
        const fs::path home = work / fmt::format("run{}", run);
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        const std::string closed = "http://127.0.0.1:9";
        const fs::path log = home / "launcher.log";
        const auto start = Clock::now();
        pid_t app = spawn({launcher},
                          {"DISPLAY=" + display, "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                           "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                           "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                           "TOLVEX_CONNECTIVITY_CHECK_URL=" + closed + "/generate_204",
                           "TOLVEX_MODRINTH_API_BASE=" + closed + "/v2",
                           "TOLVEX_VERSION_MANIFEST_URL=" + closed + "/manifest.json",
                           "TOLVEX_UPDATE_MANIFEST_URL=" + closed + "/latest.json"},
                          log);
        std::optional<long> paint_ms;
        while (Clock::now() - start < 60s) {
            if (bright_share(d) > 0.01) {
                paint_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                break;
            }
            if (waitpid(app, nullptr, WNOHANG) == app) break;
            std::this_thread::sleep_for(10ms);
        }
        if (!paint_ms) {
            std::printf("run %d: the page never painted\n%s\n", run, read_all(log).c_str());
            stop(app);
            break;
        }
        std::this_thread::sleep_for(10s);
        long total = 0;
        std::string parts;
        for (pid_t p : family(app)) {
            const long kb = pss_kb(p);
            total += kb;
            std::string comm = read_all(fmt::format("/proc/{}/comm", p));
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            parts += fmt::format(" {}={}MB", comm, kb / 1024);
        }
        std::printf("run %d: first paint %ld ms, PSS %ld MB (%s )\n", run, *paint_ms, total / 1024, parts.c_str());
        std::fflush(stdout);
        paints.push_back(*paint_ms);
        totals.push_back(total / 1024);
        stop(app);
    }
    std::printf("median of %zu runs: first paint %ld ms, PSS %ld MB\n", paints.size(), median(paints), median(totals));
    XCloseDisplay(d);
    stop(xvfb);
    std::error_code ec;
    fs::remove_all(work, ec);
    return paints.size() == static_cast<std::size_t>(runs) ? 0 : 1;
}
