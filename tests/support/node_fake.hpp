#pragma once
// The Node file server of node_fake.mjs as a child process of a test or benchmark: HTTP/1.1,
// HTTPS or HTTP/2 over TLS on 127.0.0.1, with added latency, a cost per new connection, stream
// resets, and connection counts taken on the server's side.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::test {

struct NodeFakeOptions {
    std::filesystem::path root; // GET /x answers root/x
    std::optional<std::filesystem::path> cert, key; // TLS when set
    bool h2 = false;            // HTTP/2 (needs TLS)
    int latency_ms = 0;
    int connection_cost_ms = 0;
    std::vector<std::string> reset; // paths whose streams are reset
    std::vector<std::string> endless; // paths answering a body without length that never ends
    // Each file is read once and its bytes kept: the server then costs about what a file server
    // answering from memory does, so a benchmark measures the client rather than the fake's reads.
    bool from_memory = false;
};

struct NodeFakeStats {
    int connections = 0; // TCP connections accepted
    int sessions = 0;    // HTTP/2 sessions
    int requests = 0;
};

class NodeFake {
public:
    // Starts node; running() is false when node is missing or the server did not come up.
    explicit NodeFake(const NodeFakeOptions& options);
    ~NodeFake();
    NodeFake(const NodeFake&) = delete;
    NodeFake& operator=(const NodeFake&) = delete;

    [[nodiscard]] static bool node_available();
    [[nodiscard]] bool running() const { return m_port != 0; }
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] NodeFakeStats stats() const;

private:
    int m_pid = -1;
    int m_port = 0;
    int m_stats_port = 0;
    bool m_tls = false;
};

} // namespace tolvex::test
