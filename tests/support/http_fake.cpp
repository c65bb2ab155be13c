#include "support/http_fake.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace tolvex::test {

namespace {

// Sleeps for `ms`, in short steps, ending early once the server is stopping.
void pause_unless_stopping(int ms, const std::atomic<bool>& stopping) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

} // namespace

std::optional<TlsFiles> make_test_certificates(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    TlsFiles files{.cert = folder / "server.pem", .key = folder / "server.key", .ca = folder / "ca.pem"};
    const std::string quiet = " >/dev/null 2>&1";
    auto in = [&](const char* name) { return "'" + (folder / name).string() + "'"; };
    std::ofstream(folder / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                         "basicConstraints=CA:FALSE\n"
                                         "keyUsage=digitalSignature,keyEncipherment\n"
                                         "extendedKeyUsage=serverAuth\n";
    bool made =
        run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tolvex Test CA' -keyout " + in("ca.key") +
            " -out " + in("ca.pem") + " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
            quiet) &&
        run("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout " + in("server.key") + " -out " +
            in("server.csr") + quiet) &&
        run("openssl x509 -req -in " + in("server.csr") + " -CA " + in("ca.pem") + " -CAkey " + in("ca.key") +
            " -CAcreateserial -days 2 -extfile " + in("ext.cnf") + " -out " + in("server.pem") + quiet);
    if (!made) return std::nullopt;
    return files;
}

HttpFake::HttpFake() : m_server(std::make_unique<httplib::Server>()) { start(); }

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
HttpFake::HttpFake(const TlsFiles& tls)
    : m_server(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str())), m_tls(true) {
    start();
}
#endif

void HttpFake::start() {
    auto fn = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    m_server->Get(".*", fn);
    m_server->Post(".*", fn);
    m_server->Put(".*", fn);
    m_server->Delete(".*", fn);
    m_server->set_keep_alive_max_count(100000);
    m_server->set_keep_alive_timeout(1);
    // Without it, small answers on a kept-alive connection wait for the peer's delayed ACK.
    m_server->set_tcp_nodelay(true);
    // The accept loop notices stop() at its next wake-up; a short interval keeps teardown quick.
    m_server->set_idle_interval(0, 10000);
    // One thread per open connection: clients that download in parallel keep their connections
    // alive, and a small pool would make the others wait for a keep-alive time-out.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The server library listens with a queue of five connections not yet accepted: a client that
    // opens dozens at once (an install's assets) finds it full, and the kernel drops the connections
    // past it, which the client's system tries again only a second later (and three after that) —
    // longer than the pace windows of the tests, so a file of a healthy server would be cut as a
    // drip. The queue is made as long as the system allows once the socket listens.
    auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
    m_server->set_socket_options([listening](socket_t sock) {
        httplib::default_socket_options(sock);
        *listening = sock;
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port > 0 && *listening != INVALID_SOCKET) ::listen(*listening, SOMAXCONN);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpFake::~HttpFake() {
    *m_stopping = true;
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string HttpFake::base_url() const {
    if (!m_base_url.empty()) return m_base_url;
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void HttpFake::serve(const std::string& path, Route route) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(route);
}

void HttpFake::serve_json(const std::string& path, const std::string& json, int status) {
    serve(path, Route{.status = status, .body = json, .content_type = "application/json"});
}

void HttpFake::handle(const std::string& path,
                      std::function<void(const httplib::Request&, httplib::Response&)> fn) {
    std::lock_guard lock(m_mutex);
    m_handlers[path] = std::move(fn);
}

void HttpFake::redirect_chain(const std::string& prefix, int count, const std::string& target) {
    for (int i = count; i >= 1; --i) {
        std::string next = i == 1 ? target : prefix + "/" + std::to_string(i - 1);
        serve(prefix + "/" + std::to_string(i), Route{.status = 302, .redirect_to = next});
    }
}

int HttpFake::count(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

int HttpFake::total() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

std::vector<RecordedRequest> HttpFake::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> HttpFake::requests_for(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : m_requests)
        if (r.path == path) out.push_back(r);
    return out;
}

void HttpFake::dispatch(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec{
        .method = req.method, .path = req.path, .body = req.body, .at = std::chrono::steady_clock::now()};
    auto q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
        std::string name = k;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        rec.headers[name] = v;
    }
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    Route route;
    bool found = false;
    int seen = 0;
    {
        std::lock_guard lock(m_mutex);
        seen = ++m_counts[req.path];
        m_requests.push_back(rec);
        if (auto h = m_handlers.find(req.path); h != m_handlers.end()) handler = h->second;
        else if (auto r = m_routes.find(req.path); r != m_routes.end()) {
            route = r->second;
            found = true;
        }
    }
    if (handler) {
        handler(req, res);
        return;
    }
    if (!found) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    if (route.delay_ms > 0) pause_unless_stopping(route.delay_ms, *m_stopping);
    if (seen <= route.fail_first) {
        res.status = route.fail_status;
        res.set_content("failing on purpose", "text/plain");
        return;
    }
    if (!route.redirect_to.empty()) {
        res.status = route.status;
        res.set_header("Location", route.redirect_to);
        return;
    }
    res.status = route.status;
    // The server library answers one range of a body itself (its Content-Range and the bytes);
    // the status says so, as a server that serves ranges does.
    if (res.status == 200 && req.ranges.size() == 1)
        res.status = 206;
    for (const auto& [k, v] : route.headers) res.set_header(k, v);
    if (route.cut_after || route.trickle_chunk > 0 || route.stall_after) {
        auto body = std::make_shared<std::string>(route.body);
        std::size_t limit = route.cut_after ? std::min(*route.cut_after, body->size()) : body->size();
        std::size_t chunk = route.trickle_chunk > 0 ? route.trickle_chunk : 65536;
        int pause = route.trickle_pause_ms;
        bool cut = route.cut_after.has_value();
        std::optional<std::size_t> stall_after = route.stall_after;
        int stall_ms = route.stall_ms;
        auto stopping = m_stopping;
        auto stalled = std::make_shared<bool>(false);
        res.set_content_provider(
            body->size(), route.content_type,
            [=](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= limit) return !cut; // returning false drops the connection
                if (*stopping) return false;
                std::size_t n = std::min(chunk, limit - offset);
                if (stall_after && !*stalled) {
                    if (offset >= *stall_after) {
                        *stalled = true;
                        pause_unless_stopping(stall_ms, *stopping);
                    } else {
                        n = std::min(n, *stall_after - offset);
                    }
                }
                if (pause > 0 && offset > 0) pause_unless_stopping(pause, *stopping);
                sink.write(body->data() + offset, n);
                return true;
            });
        return;
    }
    res.set_content(route.body, route.content_type);
}

} // namespace tolvex::test
