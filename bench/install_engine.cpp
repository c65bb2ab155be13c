// Installs a version of real size (3,600 asset objects of 1-20 KB, 60 libraries) from Node's
// loopback file server with 20 ms added to every request, and prints ratios measured in this run:
// against one download at a time, and, when the benchmark's peer library is available
// (@xmcl/installer 5.4.0, installed into bench/peer by this program with npm), against that
// peer on the same server: on HTTP/1.1, on HTTP/1.1 with 40 ms for every new connection, and on
// HTTP/2. Then the CPU time per file at 0 ms latency, and the time the install takes after its last
// object (the final flush). `--cpu-only` makes only that last measurement. Goals: at least 2x, 3x and 4x the peer; under
// 0.3 ms of CPU per file. Needs node; prints a note and exits 0 without it.
#include "core/common/settings.hpp"
#include "install_fake.hpp"
#include "support/http_fake.hpp"
#include "support/node_fake.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"
#include "stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace tolvex;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t ObjectCount = 3600;

// The server's files for one base URL, on disk below `root` for Node's file server.
void write_served(const fs::path& root, const std::string& base) {
    for (const auto& [path, body] : bench::version_files(base, ObjectCount)) test::write_file(root / path.substr(1), body);
}

bench::Measured ours(const std::string& base, std::size_t concurrency) {
    return bench::timed_install(base, concurrency, ObjectCount);
}

// The peer library, installed into bench/peer on first use; empty when it cannot be had.
bool peer_ready() {
    static const bool ready = [] {
        const std::string dir = std::string(TOLVEX_SOURCE_DIR) + "/bench/peer";
        if (fs::exists(dir + "/node_modules/@xmcl/installer")) return true;
        auto r = test::run_command("cd '" + dir + "' && npm install --no-audit --no-fund --silent >/dev/null 2>&1 && echo ok");
        return r.status == 0 && fs::exists(dir + "/node_modules/@xmcl/installer");
    }();
    return ready;
}

std::optional<double> peer(const std::string& base, const std::optional<fs::path>& ca) {
    test::Sandbox sandbox;
    const std::string dir = std::string(TOLVEX_SOURCE_DIR) + "/bench/peer";
    std::string env = ca ? "NODE_EXTRA_CA_CERTS='" + ca->string() + "' " : "";
    auto r = test::run_command(fmt::format("cd '{}' && {}node install.mjs bench '{}' '{}' '{}'", dir, env, base + "/bench.json",
                                           base + "/assets", (sandbox.root() / "mc").string()));
    if (r.status != 0) return std::nullopt;
    try {
        return std::stod(r.out);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

int main(int argc, char** argv) {
    // --cpu-only: only the last measurement (CPU per file and the final flush at 0 ms latency).
    const bool cpu_only = argc > 1 && std::string(argv[1]) == "--cpu-only";
    if (!test::NodeFake::node_available()) {
        std::puts("install_engine: node is not installed, nothing measured");
        return 0;
    }
    test::Sandbox keep; // certificates and served files
    auto tls = test::make_test_certificates(keep.root() / "tls");
    if (!tls) {
        std::puts("install_engine: openssl could not make a certificate");
        return 1;
    }
    setenv("TOLVEX_CA_BUNDLE", tls->ca.string().c_str(), 1);
    common::reload_settings();
    struct Mode {
        const char* name;
        bool tls, h2;
        int connection_cost_ms;
        double goal;
    } modes[] = {
        {"HTTP/1.1", false, false, 0, 2.0},
        {"HTTP/1.1 + 40 ms per connection", false, false, 40, 3.0},
        {"HTTP/2 (TLS)", true, true, 0, 4.0},
    };
    const bool have_peer = !cpu_only && peer_ready();
    if (!have_peer && !cpu_only) std::puts("peer library not available (npm install failed): peer ratios skipped");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool met = true;
    std::printf("objects: %zu, added latency: 20 ms per request, default concurrency %u\n", ObjectCount,
                common::settings().download_concurrency);
    for (const auto& mode : modes) {
        if (cpu_only) break;
        const fs::path root = keep.root() / fmt::format("served-{}", mode.name[5] == '2' ? "h2" : mode.connection_cost_ms ? "cost" : "h1");
        test::NodeFakeOptions o{.root = root, .h2 = mode.h2, .latency_ms = 20, .connection_cost_ms = mode.connection_cost_ms};
        if (mode.tls) o.cert = tls->cert, o.key = tls->key;
        test::NodeFake server(o);
        if (!server.running()) {
            std::printf("%s: the server did not start\n", mode.name);
            return 1;
        }
        write_served(root, server.base_url());
        std::vector<double> our_runs, peer_runs;
        for (int run = 0; run < 3; ++run) {
            our_runs.push_back(ours(server.base_url(), 0).seconds);
            if (have_peer)
                if (auto p = peer(server.base_url(), mode.tls ? std::optional(tls->ca) : std::nullopt)) peer_runs.push_back(*p);
        }
        double serial = mode.connection_cost_ms == 0 && !mode.h2 ? ours(server.base_url(), 1).seconds : 0;
        const double mine = bench::median(our_runs);
        std::printf("%s: ours %.2f s (median of 3)", mode.name, mine);
        if (serial > 0) std::printf(", concurrency 1 %.2f s (%.1fx)", serial, serial / mine);
        if (!peer_runs.empty()) {
            const double theirs = bench::median(peer_runs);
            const double ratio = theirs / mine;
            std::printf(", peer %.2f s: %.2fx (goal %.0fx)%s", theirs, ratio, mode.goal, ratio >= mode.goal ? "" : " NOT MET");
            met = met && ratio >= mode.goal;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    {
        const fs::path root = keep.root() / "served-fast";
        test::NodeFake server({.root = root});
        write_served(root, server.base_url());
        // Medians of three runs: one run's CPU time moves with what else the machine does.
        std::vector<double> wall, tail, cpu;
        for (int run = 0; run < 3; ++run) {
            auto m = ours(server.base_url(), 0);
            wall.push_back(m.seconds);
            tail.push_back(m.tail_seconds);
            cpu.push_back(m.cpu_seconds);
        }
        const double per_file_ms = bench::median(cpu) * 1000.0 / static_cast<double>(ObjectCount + 62);
        std::printf("0 ms latency (medians of 3): %.2f s (of which %.3f s after the last object: natives and the final "
                    "flush), CPU %.3f ms per file (goal under 0.3 ms)%s\n",
                    bench::median(wall), bench::median(tail), per_file_ms, per_file_ms < 0.3 ? "" : " NOT MET");
        met = met && per_file_ms < 0.3;
    }
    return met ? 0 : 1;
}
