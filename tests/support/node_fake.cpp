/*
 * Runs a Node script as a child process and learns its two ports from the first line it prints.
 * The constructor forks, waits for that line and leaves the port at zero on any failure, which is
 * what running() tests. Counters are fetched over plain HTTP from the second port, and the
 * destructor ends the child.
 */
#include "support/node_fake.hpp"

#include "core/common/json.hpp"

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvex::test {

bool NodeFake::node_available() { return std::system("node --version > /dev/null 2>&1") == 0; }

NodeFake::NodeFake(const NodeFakeOptions& o) {
    json::Ordered opts = {{"root", o.root.string()},
                          {"h2", o.h2},
                          {"latencyMs", o.latency_ms},
                          {"connectionCostMs", o.connection_cost_ms},
                          {"reset", o.reset},
                          {"endless", o.endless},
                          {"memory", o.from_memory}};
    if (o.cert && o.key) opts["tls"] = {{"cert", o.cert->string()}, {"key", o.key->string()}};
    else opts["tls"] = nullptr;
    m_tls = o.cert.has_value();
    const std::string script = std::string(TOLVEX_TEST_SUPPORT_DIR) + "/node_fake.mjs";
    const std::string arg = json::write_compact(opts);
    int out[2];
    if (::pipe(out) != 0) return;
    // The script path and JSON argument are built before the fork, so the child only shuffles
    // descriptors and calls exec.
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("node", "node", script.c_str(), arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Kept before the ports are known, so the destructor still ends and reaps a child that never
    // reports them.
    m_pid = pid;
    // The first line names both ports; ten seconds is far more than node needs to start.
    std::string line;
    pollfd p{.fd = out[0], .events = POLLIN, .revents = 0};
    // The ten seconds apply to each wait, not to the whole loop. If exec fails, the child's exit
    // closes the pipe and read returns 0, which ends the loop without the full wait.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[128];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "%d %d", &m_port, &m_stats_port) != 2) m_port = 0;
}

NodeFake::~NodeFake() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string NodeFake::base_url() const {
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

// An unreachable server or unparsable answer gives all zeros, the same as a server that has seen
// no traffic.
NodeFakeStats NodeFake::stats() const {
    httplib::Client client("127.0.0.1", m_stats_port);
    auto res = client.Get("/stats");
    NodeFakeStats out;
    if (!res) return out;
    auto doc = json::parse(res->body);
    if (!doc) return out;
    out.connections = doc->value("connections", 0);
    out.sessions = doc->value("sessions", 0);
    out.requests = doc->value("requests", 0);
    return out;
}

} // namespace tolvex::test
