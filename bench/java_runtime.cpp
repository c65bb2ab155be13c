// Downloads a Java runtime of real shape (600 files of 1-60 KB, bin/java among them) from Node's
// loopback file server with 20 ms added to every request, and prints, measured in this run: the
// step as it runs (files on the client's transfer engine), the same with one file at a time
// (download concurrency 1), and the latency floor of the engine's width (the two documents, then
// the files in rounds of `width` requests). Goal: within 1.5x of that floor. Needs node; prints a
// note and exits 0 without it.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"
#include "core/versions/java_runtime.hpp"
#include "support/node_fake.hpp"
#include "support/sandbox.hpp"
#include "stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

using namespace tolvex;
namespace fs = std::filesystem;

namespace {

constexpr int FileCount = 600;
constexpr int LatencyMs = 20;

// The index, the file list and the files, as the server's folder.
void write_served(const fs::path& root, const std::string& base) {
    json::Ordered files = json::Ordered::object();
    for (int i = 0; i < FileCount; ++i) {
        std::string rel = i == 0 ? "bin/java" : fmt::format("lib/part{}/file{}.dat", i % 12, i);
        std::string bytes(1000 + (i * 7919) % 60000, static_cast<char>('a' + i % 26));
        if (i == 0) bytes = "#!/bin/sh\necho 'openjdk version \"17.0.8\"' >&2\n";
        const std::string served = fmt::format("files/{}", i);
        test::write_file(root / served, bytes);
        files[rel] = {{"type", "file"},
                      {"executable", i == 0},
                      {"downloads",
                       {{"raw", {{"url", base + "/" + served}, {"sha1", common::sha1_hex(bytes)}, {"size", bytes.size()}}}}}};
        files[fmt::format("lib/part{}", i % 12)] = {{"type", "directory"}};
    }
    test::write_file(root / "manifest.json", json::write_compact(json::Ordered{{"files", files}}));
    json::Ordered entry = {{"manifest", {{"url", base + "/manifest.json"}}}, {"version", {{"name", "17.0.8"}}}};
    json::Ordered index = {{"linux", {{"java-runtime-gamma", json::Ordered::array({entry})}}},
                           {"windows-x64", {{"java-runtime-gamma", json::Ordered::array({entry})}}}};
    test::write_file(root / "all.json", json::write_compact(index));
}

double run_once(const std::string& base, unsigned concurrency) {
    test::Sandbox sandbox; // an empty data folder: every file is fetched
    sandbox.set_env("TOLVEX_JAVA_RUNTIME_INDEX_URL", base + "/all.json");
    sandbox.set_env("TOLVEX_DOWNLOAD_CONCURRENCY", std::to_string(concurrency));
    auto client = common::http_client();
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    auto got = versions::download_java_runtime(*client, std::nullopt, 17);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!got) {
        std::fprintf(stderr, "java runtime download failed: %s\n", got.error().c_str());
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main() {
    if (!test::NodeFake::node_available()) {
        std::puts("java_runtime: node is not installed, nothing measured");
        return 0;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    test::Sandbox keep;
    const fs::path root = keep.root() / "served";
    test::NodeFake server({.root = root, .latency_ms = LatencyMs, .from_memory = true});
    if (!server.running()) {
        std::puts("java_runtime: the server did not start");
        return 1;
    }
    write_served(root, server.base_url());
    const unsigned width = std::max<unsigned>(1, common::settings().download_concurrency);
    std::vector<double> ours;
    for (int run = 0; run < 3; ++run) ours.push_back(run_once(server.base_url(), width));
    const double mine = bench::median(ours);
    const double serial = run_once(server.base_url(), 1);
    const double rounds = std::ceil(static_cast<double>(FileCount) / width);
    const double floor = (2 + rounds) * LatencyMs / 1000.0;
    const double ratio = mine / floor;
    std::printf("Java runtime download, %d files, %d ms per request, width %u:\n", FileCount, LatencyMs, width);
    std::printf("  ours %.2f s (median of 3) | one at a time %.2f s (%.1fx slower) | floor %.2f s: %.2fx (goal 1.5x)%s\n",
                mine, serial, serial / mine, floor, ratio, ratio <= 1.5 ? "" : " NOT MET");
    return ratio <= 1.5 ? 0 : 1;
}
