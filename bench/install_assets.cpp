// Installs a version with 3,600 generated asset objects (1-20 KB each) from a loopback server that
// adds 20 ms to every request, once with one download at a time and once with the default number in
// flight, and prints both times. The default must be at least 8x faster.
#include "core/common/http.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"
#include "core/versions/install.hpp"
#include "support/sandbox.hpp"
#include "versions/mojang_fake.hpp"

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

void serve_version(SlowServer& server) {
    auto objects = test::generated_objects(ObjectCount, /*small=*/false);
    json::Ordered index_objects = json::Ordered::object();
    for (const auto& [name, content] : objects) {
        std::string hash = common::sha1_hex(content);
        index_objects[name] = {{"hash", hash}, {"size", content.size()}};
        server.m_files["/assets/" + hash.substr(0, 2) + "/" + hash] = content;
    }
    std::string index = json::write_compact(json::Ordered{{"objects", index_objects}});
    server.m_files["/index.json"] = index;
    std::string client = "client jar";
    server.m_files["/client.jar"] = client;
    json::Ordered libraries = json::Ordered::array();
    for (int i = 0; i < 60; ++i) {
        std::string bytes = "library " + std::to_string(i);
        std::string path = "org/example/lib" + std::to_string(i) + ".jar";
        server.m_files["/libraries/" + path] = bytes;
        libraries.push_back({{"name", "org.example:lib" + std::to_string(i) + ":1"},
                             {"downloads",
                              {{"artifact", {{"path", path}, {"url", server.url("/libraries/" + path)},
                                             {"sha1", common::sha1_hex(bytes)}}}}}});
    }
    json::Ordered version = {
        {"id", "bench"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"downloads", {{"client", {{"url", server.url("/client.jar")}, {"sha1", common::sha1_hex(client)}}}}},
        {"libraries", libraries},
        {"assetIndex", {{"id", "bench"}, {"url", server.url("/index.json")}, {"sha1", common::sha1_hex(index)}}},
    };
    server.m_files["/bench.json"] = json::write_compact(version);
    json::Ordered manifest = {{"versions", json::Ordered::array({{{"id", "bench"}, {"type", "release"},
                                                                   {"url", server.url("/bench.json")},
                                                                   {"releaseTime", "2026-01-01T00:00:00+00:00"}}})}};
    server.m_files["/manifest.json"] = json::write_compact(manifest);
}

double install_seconds(SlowServer& server, std::size_t concurrency) {
    test::Sandbox sandbox; // a fresh, empty data folder for each run
    sandbox.set_env("TOLVEX_VERSION_MANIFEST_URL", server.url("/manifest.json"));
    sandbox.set_env("TOLVEX_ASSET_BASE_URL", server.url("/assets"));
    auto client = common::http_client();
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        std::exit(1);
    }
    versions::InstallOptions options;
    options.concurrency = concurrency;
    std::string last;
    options.status = [&](const std::string&, const std::string& message, float) { last = message; };
    auto start = std::chrono::steady_clock::now();
    auto st = versions::install_version(*client, "bench", options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!st || last != fmt::format("Version bench installed ({} assets)", ObjectCount)) {
        std::fprintf(stderr, "install failed: %s (%s)\n", st ? "" : st.error().c_str(), last.c_str());
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main() {
    SlowServer server;
    serve_version(server);
    const std::size_t default_concurrency = common::settings().download_concurrency;
    double parallel = install_seconds(server, 0);
    double serial = install_seconds(server, 1);
    std::printf("objects: %zu, added latency: %d ms per request\n", ObjectCount, AddedLatencyMs);
    std::printf("concurrency 1: %.2f s\n", serial);
    std::printf("concurrency %zu (default): %.2f s\n", default_concurrency, parallel);
    std::printf("speed-up: %.1fx (goal: at least 8x)\n", serial / parallel);
    return serial / parallel >= 8.0 ? 0 : 1;
}
