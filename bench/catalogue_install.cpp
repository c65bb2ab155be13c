// Resolves and installs a 40-mod set with a three-level dependency tree (one pack requiring 13
// mods, which share 26 libraries between them) from the fake catalogue, which adds 30 ms to every
// request: once with one request at a time and once with the default number in flight. Prints the
// request count and time of both, and checks that no request was made twice in one install and
// that the concurrent walk takes at most half the time.
#include "catalogue/fake_catalogue.hpp"
#include "core/catalogue/catalogue.hpp"
#include "core/common/settings.hpp"
#include "core/library/metadata.hpp"
#include "support/sandbox.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

using namespace tolvex;

namespace {

constexpr int LatencyMs = 30;
constexpr int Mods = 13;
constexpr int Libraries = 26;

void serve_set(test::FakeCatalogue& cat) {
    std::vector<std::string> mods;
    for (int m = 0; m < Mods; ++m) {
        // Each mod needs three libraries; neighbours share one, so the walk meets them more than once.
        std::vector<std::string> libs;
        for (int k = 0; k < 3; ++k) libs.push_back(fmt::format("lib{:02}", (2 * m + k) % Libraries));
        std::string id = fmt::format("mod{:02}", m);
        cat.add(test::FakeCatalogue::mod(id, libs, {"forge"}));
        mods.push_back(id);
    }
    for (int l = 0; l < Libraries; ++l) cat.add(test::FakeCatalogue::mod(fmt::format("lib{:02}", l), {}, {"forge"}));
    cat.add(test::FakeCatalogue::mod("pack", mods, {"forge"}));
}

struct Run {
    double seconds = 0;
    int requests = 0;
    int repeated = 0;
    std::size_t installed = 0;
    bool ok = false;
};

Run run(const char* concurrency) {
    test::Sandbox sandbox;
    test::FakeCatalogue cat(sandbox, LatencyMs);
    sandbox.set_env("TOLVEX_CATALOGUE_CONCURRENCY", concurrency);
    serve_set(cat);
    auto client = common::http_client();
    Run out;
    if (!client) return out;
    const auto dir = sandbox.app_dir() / "mods" / "1.20.1";
    auto start = std::chrono::steady_clock::now();
    auto names = catalogue::install_modrinth_project(*client, "pack", "1.20.1", "forge", dir);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.ok = names.has_value();
    if (!names) std::fprintf(stderr, "install failed: %s\n", names.error().c_str());
    out.installed = library::read_modrinth_metadata(dir).size();
    std::map<std::string, int> seen;
    for (const auto& r : cat.fake.requests()) ++seen[r.path + "?" + r.query];
    out.requests = cat.fake.total();
    for (const auto& [k, n] : seen)
        if (n > 1) ++out.repeated;
    return out;
}

} // namespace

int main() {
    const std::string concurrent = std::to_string(common::Settings{}.catalogue_concurrency);
    Run one = run("1");
    Run many = run(concurrent.c_str());
    std::printf("40-mod set, 3-level tree, %d ms per request\n", LatencyMs);
    std::printf("one request at a time: %zu mods, %d requests, %d repeated, %.3f s\n", one.installed, one.requests,
                one.repeated, one.seconds);
    std::printf("%s at a time:           %zu mods, %d requests, %d repeated, %.3f s (%.1fx faster)\n",
                concurrent.c_str(), many.installed, many.requests, many.repeated, many.seconds,
                many.seconds > 0 ? one.seconds / many.seconds : 0.0);
    bool good = one.ok && many.ok && one.installed == 40 && many.installed == 40 && one.repeated == 0 &&
                many.repeated == 0 && many.requests == one.requests && many.seconds * 2 < one.seconds;
    if (!good) std::printf("FAILED: expected 40 mods each, no repeated request, and at least 2x faster\n");
    return good ? 0 : 1;
}
