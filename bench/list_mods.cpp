// Lists one layer holding 500 jars and a metadata file with 500 records, as the module editor does
// after every change, and prints the time per listing (median and best of several runs): the core's
// listing, the command (the listing as the JSON value it answers) and the command with its answer
// encoded as the text the page receives.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/library/library.hpp"
#include "shell/command_bridge.hpp"

#include "support/sandbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

using namespace tolvex;
namespace fs = std::filesystem;

// Fills one enabled-layer folder with jars and matching records, then times four closures through
// the same `measure` lambda. The folder and its metadata are written once, before any timing, so
// the runs all read the same input. A failed metadata or loader write ends the program with 1
// before anything is measured.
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
        // The modulo closes the dependencies into a ring inside the layer: mod 0 needs proj0001,
        // and mod 499 needs (499 + 1) % 500 = 0, so proj0000.
        m.required_deps = {"P7dR8mSH", fmt::format("proj{:04}", (i + 1) % Jars)};
        m.version_id = fmt::format("v{:06}", i);
        m.version_number = "1.0.0+mc1.21.1";
        m.date_published = "2024-08-10T12:00:00.000000Z";
        // The jar has to be written before the record is moved into the vector, since the path is
        // built from `m.filename`.
        test::write_file(layer / m.filename, jar_bytes);
        records.push_back(std::move(m));
    }
    if (!library::write_modrinth_metadata(layer, records)) return 1;
    if (!library::write_selected_loader("fabric")) return 1;

    auto measure = [&](const char* label, const std::function<std::size_t()>& run_once) {
        std::vector<double> ms;
        std::size_t listed = 0;
        // Each run overwrites `listed`, so the printed count is that of the last run, while all 25
        // times are kept.
        for (int run = 0; run < 25; ++run) {
            auto start = std::chrono::steady_clock::now();
            listed = run_once();
            auto end = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        // The statistics below index into sorted times: with 25 runs the median is element 12, the
        // best is the front and the worst the back.
        std::sort(ms.begin(), ms.end());
        fmt::print("{}: {}, median {:.2f} ms, best {:.2f} ms, worst {:.2f} ms (goal < 50 ms)\n", label, listed,
                   ms[ms.size() / 2], ms.front(), ms.back());
    };
    measure("list_mods, layer 1 (no companion step), entries", [&] { return library::list_mods(version, "bench", "main", 1).size(); });
    measure("list_mods, layer 0 (companion compared each call), entries",
            [&] { return library::list_mods(version, "bench", "main", 0).size(); });
    const json::Value args{{"versionId", version}, {"moduleId", "bench"}, {"layerId", "main"}, {"layerIndex", 1}};
    measure("cmd_get_mods, layer 1, entries", [&] {
        auto reply = bridge::invoke(commands::command_table(), "cmd_get_mods", args);
        // A failed command counts as 0 entries instead of stopping the benchmark, so a 0 in this
        // line of output means its time is not that of a full listing.
        return reply ? reply->size() : 0;
    });
    measure("cmd_get_mods, layer 1, its answer as the page's text, bytes", [&] {
        // Encoding runs inside the timed call, so the gap to the previous measurement is roughly
        // its cost.
        return shell::encode_reply(bridge::invoke(commands::command_table(), "cmd_get_mods", args)).size();
    });
    return 0;
}
