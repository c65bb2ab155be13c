#pragma once
// An in-process HTTP server on 127.0.0.1 (random port) for tests: serves fixed bytes or handlers,
// counts requests per path, records every request, and can misbehave on purpose.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvex::test {

struct RecordedRequest {
    std::string method;
    std::string path;  // without the query
    std::string query; // raw, as sent (without '?')
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    std::chrono::steady_clock::time_point at; // when the request arrived
};

struct Route {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::map<std::string, std::string> headers;
    // Answer 500 to the first N requests of this path.
    int fail_first = 0;
    // Serve only this many bytes of the body, then cut the connection.
    std::optional<std::size_t> cut_after;
    // Send the body in chunks of this size with a pause between them.
    std::size_t trickle_chunk = 0;
    int trickle_pause_ms = 0;
    // Answer with a redirect to this path.
    std::string redirect_to;
    // Extra delay before answering.
    int delay_ms = 0;
    // The status of the fail_first answers.
    int fail_status = 500;
    // After this many body bytes, send nothing for stall_ms (then go on). The pause ends early when
    // the server stops, so a stalled route never holds up a test's teardown.
    std::optional<std::size_t> stall_after;
    int stall_ms = 0;
};

// A certificate and key (PEM files) for an HTTPS fake; see make_test_certificates.
struct TlsFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
    std::filesystem::path ca; // the authority that signed cert, for TOLVEX_CA_BUNDLE
};

// Makes a throw-away certificate authority and a server certificate for 127.0.0.1 and localhost in
// `folder` with the openssl tool. Empty when the tool fails.
[[nodiscard]] std::optional<TlsFiles> make_test_certificates(const std::filesystem::path& folder);

class HttpFake {
public:
    HttpFake();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    // An HTTPS server with this certificate; base_url() then starts with "https://". (The Windows
    // build's tests have no TLS server of their own; scripts/test-windows.sh runs one.)
    explicit HttpFake(const TlsFiles& tls);
#endif
    ~HttpFake();
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    // "http://127.0.0.1:<port>" ("https://" for a TLS fake), or what set_base_url named.
    [[nodiscard]] std::string base_url() const;
    // Clients are given `base` in place of this fake's own address from now on: a TLS front that
    // passes its connections on to this fake (the Windows tests' HTTPS, scripts/test-windows.sh).
    // Call before the fake's URLs are handed out.
    void set_base_url(std::string base) { m_base_url = std::move(base); }
    [[nodiscard]] std::string url(std::string_view path) const { return base_url() + std::string(path); }
    [[nodiscard]] int port() const { return m_port; }

    void serve(const std::string& path, Route route);
    void serve_json(const std::string& path, const std::string& json, int status = 200);
    // A handler for anything more dynamic; it sees the raw request.
    void handle(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> fn);
    // A chain of n redirects: /redir/n -> /redir/n-1 ... -> target.
    void redirect_chain(const std::string& prefix, int count, const std::string& target);

    [[nodiscard]] int count(const std::string& path) const;
    [[nodiscard]] int total() const;
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::vector<RecordedRequest> requests_for(const std::string& path) const;

private:
    void start();
    void dispatch(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    std::string m_base_url;
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> m_handlers;
    std::map<std::string, int> m_counts;
    std::vector<RecordedRequest> m_requests;
};

} // namespace tolvex::test
