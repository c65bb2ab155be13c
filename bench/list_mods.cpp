// Lists one layer holding 500 jars and a metadata file with 500 records, as the module editor does
// after every change, and prints the time per listing (median and best of several runs).
#include "core/library/library.hpp"

#include "support/sandbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace tolvex;
namespace fs = std::filesystem;

int main() {
    test::Sandbox sandbox;
    constexpr int Jars = 500;
    const std::string version = "1.21.1";
    const fs::path layer = library::layer_enabled_dir(version, "bench", "main");
    fs::create_directories(layer);
    const std::string jar_bytes(48 * 1024, 'j');
    std::vector<library::DownloadedMod> records;
    const char* prefixes[] = {"Sodium", "Écran", "ΟΔΟΣ", "zeta", "Lithium", "Ärger", "iris", "Fabric"};
    for (int i = 0; i < Jars; ++i) {
        library::DownloadedMod m;
        m.filename = fmt::format("mod-{:03}-1.0.{}.jar", i, i % 7);
        m.project_id = fmt::format("proj{:04}", i);
        m.title = fmt::format("{} Mod {}", prefixes[i % 8], i);
        m.author = "Someone";
        m.icon_url = fmt::format("https://cdn.example/data/{}/icon.png", m.project_id);
        m.loader = "fabric";
        m.loaders = {"quilt", "fabric"};
        m.required_deps = {"P7dR8mSH", fmt::format("proj{:04}", (i + 1) % Jars)};
        m.version_id = fmt::format("v{:06}", i);
        m.version_number = "1.0.0+mc1.21.1";
        m.date_published = "2024-08-10T12:00:00.000000Z";
        test::write_file(layer / m.filename, jar_bytes);
        records.push_back(std::move(m));
    }
    if (!library::write_modrinth_metadata(layer, records)) return 1;
    if (!library::write_selected_loader("fabric")) return 1;

    auto measure = [&](const char* label, std::optional<std::uint32_t> layer_index) {
        std::vector<double> ms;
        std::size_t listed = 0;
        for (int run = 0; run < 25; ++run) {
            auto start = std::chrono::steady_clock::now();
            auto list = library::list_mods(version, "bench", "main", layer_index);
            auto end = std::chrono::steady_clock::now();
            listed = list.size();
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(ms.begin(), ms.end());
        fmt::print("{}: {} entries, median {:.2f} ms, best {:.2f} ms, worst {:.2f} ms (goal < 50 ms)\n", label, listed,
                   ms[ms.size() / 2], ms.front(), ms.back());
    };
    measure("list_mods, layer 1 (no companion step)", 1);
    measure("list_mods, layer 0 (companion compared each call)", 0);
    return 0;
}
