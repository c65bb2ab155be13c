// Installs a version with 3,600 generated asset objects (1-20 KB each) from a loopback server that
// adds 20 ms to every request, once with one download at a time and once with the default number in
// flight, and prints both times. The default must be at least 8x faster.
#include "core/common/settings.hpp"
#include "install_fake.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

using namespace tolvex;

namespace {

constexpr int AddedLatencyMs = 20;
constexpr std::size_t ObjectCount = 3600;

// A plain server with Nagle's algorithm off, so the only added latency is the deliberate one.
class SlowServer {
public:
    SlowServer() {
        m_server.set_tcp_nodelay(true);
        m_server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(AddedLatencyMs));
            auto it = m_files.find(req.path);
            if (it == m_files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SlowServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    // Files are added before the first request only.
    std::map<std::string, std::string> m_files;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

double install_seconds(SlowServer& server, std::size_t concurrency) {
    return bench::timed_install(server.url(""), concurrency, ObjectCount).seconds;
}

} // namespace

int main() {
    SlowServer server;
    server.m_files = bench::version_files(server.url(""), ObjectCount);
    const std::size_t default_concurrency = common::settings().download_concurrency;
    double parallel = install_seconds(server, 0);
    double serial = install_seconds(server, 1);
    std::printf("objects: %zu, added latency: %d ms per request\n", ObjectCount, AddedLatencyMs);
    std::printf("concurrency 1: %.2f s\n", serial);
    std::printf("concurrency %zu (default): %.2f s\n", default_concurrency, parallel);
    std::printf("speed-up: %.1fx (goal: at least 8x)\n", serial / parallel);
    return serial / parallel >= 8.0 ? 0 : 1;
}
