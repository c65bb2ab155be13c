// Downloads 2,000 small verified files from a loopback server through one client, one at a time
// and then with the configured concurrency, and prints the files per second of each run.
#include "core/common/download.hpp"
#include "core/common/parallel.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"
#include "support/http_fake.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvex;

namespace {

constexpr std::size_t Files = 2000;

struct Item {
    std::string url;
    std::string sha1;
};

double run(const char* label, const std::vector<Item>& items, const fs::path& folder, std::size_t threads) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    auto client = common::http_client();
    if (!client) {
        fmt::print(stderr, "{}\n", client.error());
        std::exit(1);
    }
    std::atomic<std::size_t> failed{0};
    auto start = std::chrono::steady_clock::now();
    common::parallel_for(items.size(), threads, [&](std::size_t i) {
        // Two-character sub-folders, the layout of the asset object store.
        fs::path dest = folder / items[i].sha1.substr(0, 2) / items[i].sha1;
        if (!common::download_file(*client, items[i].url, dest, items[i].sha1)) ++failed;
    });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("{:<12} {:>5} files, {:>2} threads: {:8.3f} s, {:9.1f} files/s{}\n", label, items.size(), threads,
               seconds, static_cast<double>(items.size()) / seconds,
               failed ? fmt::format(" ({} FAILED)", failed.load()) : std::string());
    return seconds;
}

} // namespace

int main() {
    test::HttpFake fake;
    std::vector<Item> items;
    items.reserve(Files);
    for (std::size_t i = 0; i < Files; ++i) {
        // 512 bytes to 4.5 KiB, like the small sound and language objects of an asset index.
        std::string body(512 + (i * 37) % 4096, static_cast<char>('a' + i % 26));
        body += std::to_string(i);
        std::string path = fmt::format("/objects/{}", i);
        items.push_back({fake.url(path), common::sha1_hex(body)});
        fake.serve(path, {.body = std::move(body)});
    }
    fs::path folder = fs::temp_directory_path() / fmt::format("tolvex-bench-download-{}", ::getpid());
    run("sequential", items, folder / "a", 1);
    run("parallel", items, folder / "b", common::settings().download_concurrency);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
