#include "support/http_fake.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace tolvex::test {

HttpFake::HttpFake() {
    auto fn = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    m_server.Get(".*", fn);
    m_server.Post(".*", fn);
    m_server.Put(".*", fn);
    m_server.Delete(".*", fn);
    m_server.set_keep_alive_max_count(1000);
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpFake::~HttpFake() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string HttpFake::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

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
    RecordedRequest rec{.method = req.method, .path = req.path, .body = req.body};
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
    if (route.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(route.delay_ms));
    if (seen <= route.fail_first) {
        res.status = 500;
        res.set_content("failing on purpose", "text/plain");
        return;
    }
    if (!route.redirect_to.empty()) {
        res.status = route.status;
        res.set_header("Location", route.redirect_to);
        return;
    }
    res.status = route.status;
    for (const auto& [k, v] : route.headers) res.set_header(k, v);
    if (route.cut_after || route.trickle_chunk > 0) {
        auto body = std::make_shared<std::string>(route.body);
        std::size_t limit = route.cut_after ? std::min(*route.cut_after, body->size()) : body->size();
        std::size_t chunk = route.trickle_chunk > 0 ? route.trickle_chunk : 65536;
        int pause = route.trickle_pause_ms;
        bool cut = route.cut_after.has_value();
        res.set_content_provider(body->size(), route.content_type,
                                 [body, limit, chunk, pause, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= limit) return !cut; // returning false drops the connection
                                     std::size_t n = std::min(chunk, limit - offset);
                                     if (pause > 0 && offset > 0)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                     sink.write(body->data() + offset, n);
                                     return true;
                                 });
        return;
    }
    res.set_content(route.body, route.content_type);
}

} // namespace tolvex::test
