// A development tool, not part of the product: the launcher's core, asset server and command bridge
// over loopback HTTP on 127.0.0.1, so browser tests drive the real embedded front end against the
// real dispatcher. The protocol is described in docs/bridge.md ("The test host").
//   tolvex-test-host [--port N] [--data-home DIR]
#include "commands/registry.hpp"
#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/common/transfer.hpp"
#include "core/common/uuid.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "shell/command_bridge.hpp"
#include "shell/picked_images.hpp"
#include "shell/plugins.hpp"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

namespace fs = std::filesystem;
using namespace tolvex;

namespace {

// The "GUI thread" of the test host: the main thread runs posted work in order, like the desktop
// host's event loop, so quick commands never overlap.
class Loop {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        m_cv.notify_one();
    }
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) return;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
};

// Set by the signal handler; a waiting event poll sees it within a tenth of a second, so it never
// holds up the server's stop.
std::atomic<bool> g_stopping{false};

// Events for the page, handed out by the long poll of GET /__tolvex/events.
class EventQueue {
public:
    void push(const std::string& event, const json::Ordered& payload) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({{"seq", ++m_last}, {"event", event}, {"payload", payload}});
            // A page that stopped polling must not make the queue grow without end.
            while (m_events.size() > 10000) m_events.pop_front();
        }
        m_cv.notify_all();
    }
    // The events after `after`, waiting up to `wait` for the first one.
    json::Ordered take(std::int64_t after, std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!m_stop && !g_stopping && m_last <= after && std::chrono::steady_clock::now() < until)
            m_cv.wait_for(lock, std::chrono::milliseconds(100));
        json::Ordered out = {{"last", m_last}, {"events", json::Ordered::array()}};
        for (const auto& e : m_events)
            if (e["seq"].get<std::int64_t>() > after) out["events"].push_back(e);
        return out;
    }
    std::int64_t last() {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<json::Ordered> m_events;
    std::int64_t m_last = 0;
    bool m_stop = false;
};

// A window that exists only as state, with dialogs answered from a queue the test fills. The
// updater installs into a stand-in executable in the data home, never over the test host itself.
class HeadlessPlugins final : public shell::PluginHost {
public:
    HeadlessPlugins(Loop& loop, EventQueue& events, fs::path stand_in)
        : m_loop(loop), m_events(events), m_stand_in(std::move(stand_in)) {}
    Status start_dragging() override { return ok(); }
    Status minimize() override { m_state["minimized"] = true; return ok(); }
    Status toggle_maximize() override { m_state["maximized"] = !m_state["maximized"].get<bool>(); return ok(); }
    Status close() override { m_state["closed"] = true; return ok(); }
    Result<bool> is_maximized() override { return m_state["maximized"].get<bool>(); }
    void open_dialog(const json::Value& options, shell::ReplyFn reply) override { answer("open", options, std::move(reply)); }
    void save_dialog(const json::Value& options, shell::ReplyFn reply) override { answer("save", options, std::move(reply)); }
    Status open_url(const std::string& url) override { m_state["opened"].push_back(url); return ok(); }
    Status restart() override { m_state["restarts"] = m_state["restarts"].get<int>() + 1; return ok(); }
    void listen(const std::string& event, std::int64_t id) override { m_state["listeners"][std::to_string(id)] = event; }
    void unlisten(std::int64_t id) override { m_state["listeners"].erase(std::to_string(id)); }
    void emit(const std::string& event, const json::Ordered& payload) override { m_events.push(event, payload); }
    void post(std::function<void()> fn) override { m_loop.post(std::move(fn)); }
    fs::path update_executable() const override { return m_stand_in; }
    void exit_for_installer(int code) override { m_state["exitCode"] = code; }

    void queue_dialog_answer(json::Value v) { m_answers.push_back(std::move(v)); }
    [[nodiscard]] json::Value state() const { return m_state; }

private:
    void answer(const char* kind, const json::Value& options, shell::ReplyFn reply) {
        m_state["dialogs"].push_back(json::Value{{"kind", kind}, {"options", options}});
        json::Value v = nullptr;
        if (!m_answers.empty()) {
            v = std::move(m_answers.front());
            m_answers.pop_front();
        }
        reply(json::Ordered::parse(v.dump()));
    }

    Loop& m_loop;
    EventQueue& m_events;
    fs::path m_stand_in;
    json::Value m_state = {{"maximized", false}, {"minimized", false}, {"closed", false}, {"restarts", 0},
                           {"opened", json::Value::array()}, {"dialogs", json::Value::array()},
                           {"listeners", json::Value::object()}};
    std::deque<json::Value> m_answers;
};

httplib::Server* g_server = nullptr;
// SIGTERM and SIGINT end the host promptly, whatever its commands are doing: the downloads end
// (one held by a retry pause would otherwise keep its command, and the request waiting for it,
// for minutes), the requests still waiting for an answer are answered, and the process ends
// without waiting for the commands that are still running.
void on_signal(int) {
    g_stopping = true;
    common::stop_all_transfers();
    if (g_server) g_server->stop();
}

std::string inject_bridge(std::string html) {
    static const std::string tag = "<script src=\"/__tolvex/bridge.js\"></script>";
    std::string lower = html;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto head = lower.find("<head");
    if (head != std::string::npos) {
        auto close = lower.find('>', head);
        if (close != std::string::npos) return html.insert(close + 1, tag);
    }
    return tag + html;
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string data_home;
    const std::vector<std::string> args = platform::command_line_arguments(argc, argv);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--port" && i + 1 < args.size()) port = std::atoi(args[++i].c_str());
        else if (a == "--data-home" && i + 1 < args.size()) data_home = args[++i];
        else {
            std::fprintf(stderr, "usage: tolvex-test-host [--port N] [--data-home DIR]\n");
            return 2;
        }
    }
    bool temporary = false;
    if (data_home.empty()) {
        std::error_code ec;
        const fs::path made = fs::temp_directory_path(ec) / ("tolvex-test-host-" + common::random_uuid_v4());
        if (ec || !fs::create_directory(made, ec)) {
            std::fprintf(stderr, "tolvex-test-host: cannot make a temporary folder\n");
            return 1;
        }
        data_home = platform::path_to_utf8(made);
        temporary = true;
    }
#ifndef _WIN32
    else {
        // A relative folder is taken from where the host was started: the data folder's own rules
        // pass over a relative XDG_DATA_HOME. (On Windows the folder is the roaming folder's
        // setting, taken as given: the browser tests name it by its Linux path, which they read
        // back from /__test/data-dir.)
        std::error_code ec;
        const fs::path absolute = fs::absolute(platform::path_from_utf8(data_home), ec);
        if (!ec) data_home = platform::path_to_utf8(absolute);
    }
#endif
    // The data folder is TolvexLauncher in $XDG_DATA_HOME (the roaming folder on Windows); nothing
    // of the user's own is touched.
#ifdef _WIN32
    platform::set_environment_variable("TOLVEX_ROAMING_DIR", data_home);
#else
    platform::set_environment_variable("XDG_DATA_HOME", data_home);
#endif
    common::reload_settings();
    const fs::path data_home_path = platform::path_from_utf8(data_home);

    Loop loop;
    EventQueue events;
    HeadlessPlugins plugins(loop, events, data_home_path / "tolvex-launcher");
    shell::CommandBridge bridge(
        shell::make_plugin_table(plugins), shell::runtime_dispatch(),
        [&loop](std::function<void()> fn) { loop.post(std::move(fn)); }, shell::log_command_outcome);

    httplib::Server server;
    g_server = &server;
    // The library writes an answer's head and body in two writes; with Nagle's rule the body then
    // waits for the browser's delayed acknowledgement of the head, about 30-40 ms on every command.
    server.set_tcp_nodelay(true);
    std::string own_origin;

    // Runs `fn` on the loop thread and waits for what it hands back.
    auto on_loop = [&loop](std::function<void(std::function<void(std::pair<int, std::string>)>)> fn) {
        auto done = std::make_shared<std::promise<std::pair<int, std::string>>>();
        auto future = done->get_future();
        loop.post([fn, done] { fn([done](std::pair<int, std::string> r) { done->set_value(std::move(r)); }); });
        // Once the host is stopping, a call still running is not waited for: the server's stop
        // waits for every request being answered.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (g_stopping) return std::pair<int, std::string>{503, shell::encode_reply(fail("The host is stopping"))};
        }
        return future.get();
    };

    // A request without an Origin header comes from the page's own scripts or a test's client; any
    // other page names itself, and only this host's own origin counts as the application.
    auto origin_of = [&](const httplib::Request& req) {
        std::string origin = req.get_header_value("Origin");
        return (origin.empty() || origin == own_origin || origin == "http://localhost:" + std::to_string(port))
                   ? shell::Origin::App
                   : shell::Origin::Foreign;
    };
    // The test routes queue dialog answers and reveal the state and the data folder, so another page
    // open in the same browser must not reach them either.
    auto refuse_foreign = [&](const httplib::Request& req, httplib::Response& res) {
        if (origin_of(req) == shell::Origin::App) return false;
        res.status = 403;
        res.set_content("forbidden origin", "text/plain");
        return true;
    };

    // Nothing is compressed: over loopback it saves no time, and the library compresses with
    // Brotli at its highest quality, which takes about 0.7 s for the 160 KB list of a 500-mod layer
    // (and as long again for the script bundle on every page load), all of it time the page waits.
    // The request is the library's own object, writable; its handlers only see it as const.
    //
    // Only the loopback names reach a route: a page of another site whose name was turned to
    // 127.0.0.1 (DNS rebinding) is same-origin with itself, sends no Origin on its reads, and would
    // otherwise read the test routes and the event stream; its Host header still names its site.
    server.set_pre_routing_handler([&port](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        const std::string suffix = ":" + std::to_string(port);
        bool loopback = false;
        for (const char* name : {"127.0.0.1", "localhost"})
            if (host == name || host == name + suffix) loopback = true;
        if (!loopback) {
            res.status = 403;
            res.set_content("forbidden host", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post(R"(/invoke/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::string name = shell::percent_decode(req.matches[1].str());
        json::Value args = json::Value::object();
        if (!req.body.empty()) {
            auto parsed = json::parse_arguments(req.body);
            if (!parsed) {
                res.status = 400;
                res.set_content(shell::encode_reply(fail("invalid JSON body: " + parsed.error())), "application/json");
                return;
            }
            args = std::move(*parsed);
        }
        shell::Origin from = origin_of(req);
        auto [status, body] = on_loop([&bridge, name, args, from](auto answer) {
            bridge.handle(name, args, "main", from, [answer](bridge::Reply r) {
                answer({r ? 200 : 400, shell::encode_reply(r)});
            });
        });
        // The answer goes at once, naming the last event emitted before it: the page's bridge hands
        // those events to its listeners before the result, so a call's progress events still come
        // first, without the answer waiting on the page's event poll.
        res.status = status;
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Tolvex-Event-Seq", std::to_string(events.last()));
        res.set_content(body, "application/json");
    });
    server.Get("/__tolvex/events", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string after = req.get_param_value("after");
        json::Ordered answer = after == "now" || after.empty()
                                   ? json::Ordered{{"last", events.last()}, {"events", json::Ordered::array()}}
                                   : events.take(std::atoll(after.c_str()), std::chrono::seconds(20));
        res.set_header("Cache-Control", "no-store");
        res.set_content(answer.dump(), "application/json");
    });
    server.Get("/__tolvex/bridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(shell::page_config_script() + std::string(shell::http_bridge_script()), "text/javascript");
    });
    server.Post("/__test/dialog", [&](const httplib::Request& req, httplib::Response& res) {
        if (refuse_foreign(req, res)) return;
        auto v = json::parse(req.body.empty() ? "null" : req.body);
        if (!v) {
            res.status = 400;
            res.set_content(v.error(), "text/plain");
            return;
        }
        on_loop([&plugins, value = *v](auto answer) {
            plugins.queue_dialog_answer(value);
            answer({200, "null"});
        });
        res.set_content("null", "application/json");
    });
    server.Get("/__test/state", [&](const httplib::Request& req, httplib::Response& res) {
        if (refuse_foreign(req, res)) return;
        auto [status, body] = on_loop([&plugins](auto answer) { answer({200, plugins.state().dump()}); });
        res.status = status;
        res.set_content(body, "application/json");
    });
    server.Get("/__test/data-dir", [&](const httplib::Request& req, httplib::Response& res) {
        if (refuse_foreign(req, res)) return;
        // The folder as it was given, joined with '/' (which Windows takes too): a harness on the
        // Linux side of wine can use a Linux path it gave, where the path's own form would read
        // "/tmp/x\TolvexLauncher".
        res.set_content(json::Value(data_home + "/TolvexLauncher").dump(), "application/json");
    });
    server.Get(std::string(shell::k_picked_image_route), [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        auto image = shell::picked_images().serve_file(req.get_param_value("path"));
        if (!image) {
            res.status = 404;
            res.set_content(image.error(), "text/plain");
            return;
        }
        res.set_content(image->body, image->content_type);
    });
    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        auto asset = shell::serve_asset(shell::embedded_assets(), req.path);
        res.set_header("Cache-Control", "no-store");
        if (!asset) {
            res.status = 404;
            res.set_content(asset.error(), "text/plain");
            return;
        }
        if (asset->content_type == "text/html") asset->body = inject_bridge(std::move(asset->body));
        res.set_content(asset->body, asset->content_type);
    });

    if (port == 0) port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port)) port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "tolvex-test-host: cannot listen on 127.0.0.1\n");
        return 1;
    }
    own_origin = "http://127.0.0.1:" + std::to_string(port);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("tolvex-test-host listening on %s data %s\n", own_origin.c_str(),
                platform::path_to_utf8(data_home_path / "TolvexLauncher").c_str());
    std::fflush(stdout);

    std::thread http([&] {
        server.listen_after_bind();
        loop.stop();
    });

    loop.run();
    http.join();
    if (temporary) {
        (void)common::remove_tree(data_home_path);
    }
    // Spawned commands may still be running (a download being cancelled, a Java probe): the process
    // ends now without waiting for them, as the desktop application does.
    std::fflush(nullptr);
    std::_Exit(0);
}
