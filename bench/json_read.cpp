// Reads the largest real version JSON and asset index 1,000 times each and prints MB/s for our
// strict reader (untyped values, and the typed version record read straight from the text) next
// to nlohmann-json's own parse of the same bytes. Ours should take no more than 1.5x its time.
#include "core/common/json.hpp"
#include "core/versions/version_json.hpp"
#include "support/sandbox.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace tolvex;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, so the size behind the MB/s is the file's own.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts from size 0 and compares strictly: an empty .json file is never chosen, the first of
// equal sizes stays, and a folder with no match gives an empty path.
fs::path largest(const fs::path& dir) {
    fs::path best;
    std::uintmax_t size = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".json" && e.file_size() > size) {
            size = e.file_size();
            best = e.path();
        }
    }
    return best;
}

// Decimal megabytes: 50,000 bytes read 1,000 times in 0.5 s give 100 MB/s.
template <class F>
double mb_per_s(const std::string& text, int rounds, F&& read) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) read(text);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(text.size()) * rounds / seconds / 1e6;
}

} // namespace

int main() {
    const fs::path data = test::sample_data_dir() / "mojang";
    const int rounds = 1000;
    bool slow = false;
    for (const fs::path& file : {largest(data / "versions"), largest(data / "indexes")}) {
        const std::string text = slurp(file);
        // Collects a count from every parse, and is tested after the timing, so that the compiler
        // can't drop the parses as unused.
        std::size_t sink = 0;
        double theirs = mb_per_s(text, rounds, [&](const std::string& t) { sink += json::Value::parse(t).size(); });
        double ours = mb_per_s(text, rounds, [&](const std::string& t) {
            auto v = json::parse(t);
            // A rejected text would end early and pass for a fast read, so it stops the program.
            if (!v) std::abort();
            sink += v->size();
        });
        // Both speeds cover the same bytes, so the time ratio is their inverse: 300 MB/s against
        // our 200 is 1.50x.
        std::printf("%-16s %8zu bytes  nlohmann %7.1f MB/s  ours %7.1f MB/s  (%.2fx its time)", file.filename().c_str(),
                    text.size(), theirs, ours, theirs / ours);
        // The typed read is only printed; it has no part in the verdict.
        if (file.parent_path().filename() == "versions") {
            double typed = mb_per_s(text, rounds, [&](const std::string& t) {
                auto v = versions::deserialize_version_json(t);
                if (!v) std::abort();
                sink += v->libraries.size();
            });
            std::printf("  VersionJson %7.1f MB/s", typed);
        }
        std::printf("\n");
        // One file over the limit fails the whole run; exactly 1.5 still passes.
        if (theirs / ours > 1.5) slow = true;
        if (sink == 0) std::printf("(nothing read)\n");
    }
    std::printf(slow ? "SLOWER than 1.5x nlohmann\n" : "within 1.5x of nlohmann\n");
    return slow ? 1 : 0;
}
