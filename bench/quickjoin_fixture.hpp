#pragma once
// The game folder of the quick-join benchmarks, as a player who has played a while has it: 200
// worlds (a gzip level.dat with the bulk of a real one, and a 6 KiB icon.png each), a servers.dat of
// 300 servers with 8 KiB icons, and 20 MiB of logs in ten files with a join line every few hundred
// lines. bench_quickjoin_items times the list over it; bench_window_startup's idle part puts it
// under the idle window.
#include "core/servers/nbt.hpp"

#include "support/sandbox.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvex::bench {

inline void be(std::string& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void named(std::string& out, int type, std::string_view name) {
    out.push_back(static_cast<char>(type));
    be(out, name.size(), 2);
    out += name;
}

inline std::string level_dat(int i) {
    std::string b;
    named(b, 10, "");
    named(b, 10, "Data");
    std::string name = fmt::format("World {}", i);
    named(b, 8, "LevelName");
    be(b, name.size(), 2);
    b += name;
    named(b, 4, "LastPlayed");
    be(b, 1'700'000'000'000ULL + static_cast<std::uint64_t>(i) * 1000, 8);
    named(b, 3, "GameType");
    be(b, static_cast<std::uint64_t>(i % 3), 4);
    // The bulk of a real level.dat: game rules and a player compound the reader skips.
    named(b, 10, "GameRules");
    for (int r = 0; r < 60; ++r) {
        std::string rule = fmt::format("rule{}", r);
        named(b, 8, rule);
        be(b, 4, 2);
        b += "true";
    }
    b.push_back('\0');
    named(b, 7, "Inventory");
    be(b, 4096, 4);
    b.append(4096, 'i');
    named(b, 10, "Version");
    named(b, 8, "Name");
    be(b, 6, 2);
    b += "1.20.1";
    b.push_back('\0');
    b.push_back('\0');
    b.push_back('\0');
    return servers::gzip(b);
}

inline constexpr int QuickJoinWorlds = 200;
inline constexpr int QuickJoinServers = 300;

// Writes the folder into `game` (the game folder "minecraft" of a data folder).
inline void write_quickjoin_folder(const std::filesystem::path& game) {
    const std::string icon_png(6 * 1024, 'p');
    for (int i = 0; i < QuickJoinWorlds; ++i) {
        const std::filesystem::path world = game / "saves" / fmt::format("world-{:03}", i);
        test::write_file(world / "level.dat", level_dat(i));
        test::write_file(world / "icon.png", icon_png);
    }
    servers::ServersDat dat;
    const std::string icon = "data:image/png;base64," + std::string(8 * 1024, 'A');
    for (int i = 0; i < QuickJoinServers; ++i)
        dat.servers.push_back({fmt::format("Server {}", i), fmt::format("mc{}.example.test", i), icon});
    test::write_file(game / "servers.dat", *servers::write_servers_dat(dat));
    for (int f = 0; f < 10; ++f) {
        std::string log;
        for (int line = 0; log.size() < 2u * 1024 * 1024; ++line) {
            if (line % 300 == 0)
                log +=
                    fmt::format("[12:00:00] [Render thread/INFO]: Connecting to mc{}.example.test, 25565\n",
                                (line / 300) % QuickJoinServers);
            else
                log +=
                    "[12:00:00] [Render thread/INFO]: Loaded 1234 recipes and a few more words of log text\n";
        }
        test::write_file(game / "logs" /
                             (f == 0 ? std::string("latest.log") : fmt::format("2026-01-{:02}-1.log", f)),
                         log);
    }
}

} // namespace tolvex::bench
