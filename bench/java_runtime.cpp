// Downloads a Java runtime of real shape (600 files of 1-60 KB, bin/java among them) from Node's
// loopback file server with 20 ms added to every request, and prints, measured in this run: the
// step as it runs (files on the client's transfer engine), the same with one file at a time
// (download concurrency 1), and the latency floor of the engine's width (the two documents, then
// the files in rounds of `width` requests). Goal: within 1.5x of that floor. Beside it, a bare
// libcurl multi loop fetching the same requests with no file work: what this server allows at all,
// since the server's own work per request (one Node thread) is part of every round; the two are run
// in turn and each pair's ratio printed, as a loaded machine moves both. Needs node;
// prints a note and exits 0 without it.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"
#include "core/versions/java_runtime.hpp"
#include "support/node_fake.hpp"
#include "support/sandbox.hpp"
#include "stats.hpp"

#include <curl/curl.h>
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
constexpr int Runs = 5;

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

// Where one run's time went: the index (up to the release line), the file list and the files (up to
// the last file's count), and the rest (the final flush, the modes and links).
struct Phases {
    double documents = 0, files = 0, rest = 0;
};

double run_once(const std::string& base, unsigned concurrency, Phases* phases = nullptr) {
    test::Sandbox sandbox; // an empty data folder: every file is fetched
    sandbox.set_env("TOLVEX_JAVA_RUNTIME_INDEX_URL", base + "/all.json");
    sandbox.set_env("TOLVEX_DOWNLOAD_CONCURRENCY", std::to_string(concurrency));
    auto client = common::http_client();
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        std::exit(1);
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::time_point resolved = start, counted = start;
    versions::JavaStepReporter marks{.status =
                                         [&](const std::string&, const std::string& message, float) {
                                             if (message ==
                                                 fmt::format("Downloading Java {}/{}", FileCount, FileCount))
                                                 counted = Clock::now();
                                         },
                                     .log =
                                         [&](const std::string& line) {
                                             if (line.starts_with("Java runtime java-runtime-gamma resolved"))
                                                 resolved = Clock::now();
                                         }};
    auto got = versions::download_java_runtime(*client, versions::JavaVersionSpec{.majorVersion = 17}, 17, marks);
    const auto end = Clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    if (!got) {
        std::fprintf(stderr, "java runtime download failed: %s\n", got.error().c_str());
        std::exit(1);
    }
    if (phases) {
        phases->documents = std::chrono::duration<double>(resolved - start).count();
        phases->files = std::chrono::duration<double>(counted - resolved).count();
        phases->rest = std::chrono::duration<double>(end - counted).count();
    }
    return seconds;
}

// The same files through a bare libcurl multi loop: `width` requests in flight on kept HTTP/1.1
// connections, a finished one replaced at once, the bodies counted and dropped. What the fake
// server and the loopback allow a client with no file work at all.
double minimal_client(const std::string& base, unsigned width) {
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(width));
    std::vector<std::string> urls{base + "/all.json", base + "/manifest.json"};
    auto sink = +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; };
    auto add = [&](const std::string& url) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sink);
        curl_multi_add_handle(multi, easy);
    };
    auto run = [&](std::size_t first, std::size_t count) {
        std::size_t next = first, done = 0;
        while (next < first + count && next - first < width) add(urls[next++]);
        while (done < count) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                curl_multi_remove_handle(multi, easy);
                curl_easy_cleanup(easy);
                ++done;
                if (next < first + count) add(urls[next++]);
            }
            if (done < count) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    };
    for (int i = 0; i < FileCount; ++i) urls.push_back(fmt::format("{}/files/{}", base, i));
    const auto start = std::chrono::steady_clock::now();
    run(0, 1);
    run(1, 1);
    run(2, FileCount);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_multi_cleanup(multi);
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
    // Ours and the bare loop in turn, so that a busy machine weighs on both alike: each pair's
    // ratio is taken under the same load.
    std::vector<double> ours, bare, pair_ratios, documents, files, rest;
    for (int run = 0; run < Runs; ++run) {
        Phases phases;
        ours.push_back(run_once(server.base_url(), width, &phases));
        documents.push_back(phases.documents);
        files.push_back(phases.files);
        rest.push_back(phases.rest);
        bare.push_back(minimal_client(server.base_url(), width));
        pair_ratios.push_back(ours.back() / bare.back());
    }
    const double mine = bench::median(ours);
    const double bare_floor = bench::median(bare);
    const double serial = run_once(server.base_url(), 1);
    const double rounds = std::ceil(static_cast<double>(FileCount) / width);
    const double floor = (2 + rounds) * LatencyMs / 1000.0;
    const double ratio = mine / floor;
    std::printf("Java runtime download, %d files, %d ms per request, width %u:\n", FileCount, LatencyMs, width);
    std::printf("  ours %.2f s (median of %d) | one at a time %.2f s (%.1fx slower) | floor %.2f s: %.2fx (goal 1.5x)%s\n",
                mine, Runs, serial, serial / mine, floor, ratio, ratio <= 1.5 ? "" : " NOT MET");
    std::printf("  a bare libcurl multi loop on the same server (no file work, median of %d, run in turn "
                "with ours): %.2f s, "
                "%.2fx the floor; ours %.2fx that (median of the pairs' ratios %.2fx:",
                Runs, bare_floor, bare_floor / floor, mine / bare_floor, bench::median(pair_ratios));
    for (double r : pair_ratios)
        std::printf(" %.2f", r);
    std::printf(")\n");
    std::printf("  ours by phase (medians): the index %.3f s, the file list and the files %.3f s, the rest "
                "(final flush, "
                "modes, links) %.3f s\n",
                bench::median(documents), bench::median(files), bench::median(rest));
    return ratio <= 1.5 ? 0 : 1;
}
