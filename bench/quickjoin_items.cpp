// Builds the quick-join list the way the home screen does every 5 s, over a game folder with 200
// worlds (gzip level.dat and icon.png each), a 300-entry servers.dat with icons and 20 MiB of logs.
// Prints the first call (every log read), the repeated calls (nothing new) beside their floor, the
// panel's poll with the last answer's token (nothing new: answered "unchanged"), and
// whether a repeated call rewrote any file whose content did not change (it must not). A call is
// timed up to the reply's text as the host sends it to the page ({"ok": [...]}), encoding included.
//
// The floor is the work no answer can skip, done by a plain loop: list the saves, read, inflate and
// parse every level.dat, look at every icon.png's size and time, read and parse servers.dat, look at
// every log, and build the same rows (with the data URLs already made) as the JSON value the
// command answers. What the command does beyond it is encoding and checking icons, the caches and
// the recent-server state.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "shell/command_bridge.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/servers/base64.hpp"
#include "core/servers/clock.hpp"
#include "core/servers/nbt.hpp"
#include "core/servers/worlds.hpp"

#include "support/sandbox.hpp"

#include "quickjoin_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

using namespace tolvex;
namespace fs = std::filesystem;

namespace {

std::map<fs::path, fs::file_time_type> write_times(const fs::path& dir) {
    std::map<fs::path, fs::file_time_type> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path()] = e.last_write_time();
    return out;
}

} // namespace

int main() {
    test::Sandbox sandbox;
    const fs::path game = common::minecraft_dir();
    bench::write_quickjoin_folder(game);
    // The folder was written just now, and a file's identity stands for its content only once its
    // time is some seconds old (as the game's files are between two polls): the clock the list
    // compares with is fixed long after any file's time.
    (void)servers::set_clocks({.wall = [] { return std::chrono::system_clock::time_point{std::chrono::sys_days{std::chrono::year{2200} / 1 / 1}}; }});

    const auto& table = commands::command_table();
    std::size_t reply_bytes = 0;
    std::vector<double> encodes;
    auto call = [&] {
        auto start = std::chrono::steady_clock::now();
        auto r = bridge::invoke(table, "cmd_get_quickjoin_items", json::Value::object());
        auto answered = std::chrono::steady_clock::now();
        const std::string text = shell::encode_reply(r);
        auto end = std::chrono::steady_clock::now();
        if (!r || r->size() != 500) fmt::print("unexpected answer: {} rows\n", r ? r->size() : 0);
        reply_bytes = text.size();
        encodes.push_back(std::chrono::duration<double, std::milli>(end - answered).count());
        return std::chrono::duration<double, std::milli>(end - start).count();
    };
    // The data URLs the floor hands out, made before the clock runs.
    std::map<std::string, std::string> encoded;
    for (const auto& e : fs::directory_iterator(game / "saves"))
        encoded[e.path().filename().string()] =
            "data:image/png;base64," + servers::base64_encode(*common::read_file(e.path() / "icon.png"));
    auto floor = [&] {
        auto start = std::chrono::steady_clock::now();
        std::vector<servers::QuickJoinItem> rows;
        for (const auto& e : fs::directory_iterator(game / "saves")) {
            auto bytes = common::read_foreign_file(e.path() / "level.dat", common::ForeignNbtCap);
            auto plain = servers::gunzip(*bytes);
            auto level = servers::parse_level_dat(*plain);
            const std::string name = e.path().filename().string();
            servers::QuickJoinItem row{.id = "world:" + name, .kind = "world", .name = level->data.level_name,
                                       .ip_or_folder = name, .last_played_ms = level->data.last_played,
                                       .game_type = level->data.game_type};
            if (common::regular_file_identity(e.path() / "icon.png")) row.icon_base64 = encoded[name];
            rows.push_back(std::move(row));
        }
        auto dat = servers::parse_servers_dat(*servers::read_maybe_gzipped_file(game / "servers.dat"));
        for (auto& server : dat->servers)
            rows.push_back({.id = "server:" + server.ip, .kind = "server", .name = server.name,
                            .ip_or_folder = server.ip, .icon_base64 = server.icon});
        for (const auto& e : fs::directory_iterator(game / "logs")) (void)common::regular_file_identity(e.path());
        auto answer = json::to_json(rows);
        auto end = std::chrono::steady_clock::now();
        if (answer.size() != 500) fmt::print("unexpected floor: {} rows\n", answer.size());
        return std::chrono::duration<double, std::milli>(end - start).count();
    };

    double first = call();
    auto before = write_times(common::app_data_dir());
    std::vector<double> repeated;
    encodes.clear();
    for (int run = 0; run < 15; ++run) repeated.push_back(call());
    std::sort(encodes.begin(), encodes.end());
    // The panel's poll: with the token of the last answer, while nothing changed.
    std::vector<double> polls;
    std::size_t poll_bytes = 0;
    std::string token;
    if (auto r = bridge::invoke(table, "cmd_get_quickjoin_items", json::Value{{"since", ""}});
        r && r->contains("token"))
        token = r->at("token").get<std::string>();
    for (int run = 0; run < 15; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto r = bridge::invoke(table, "cmd_get_quickjoin_items", json::Value{{"since", token}});
        const std::string text = shell::encode_reply(r);
        polls.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!r || !r->is_object() || r->value("unchanged", false) != true)
            fmt::print("unexpected poll answer: {}\n", text.substr(0, 200));
        poll_bytes = text.size();
    }
    std::sort(polls.begin(), polls.end());
    auto after = write_times(common::app_data_dir());
    std::vector<double> floors;
    for (int run = 0; run < 15; ++run) floors.push_back(floor());
    std::sort(floors.begin(), floors.end());
    std::sort(repeated.begin(), repeated.end());
    fmt::print("cmd_get_quickjoin_items (200 worlds, 300 servers with icons, 20 MiB of logs)\n");
    fmt::print("first call: {:.1f} ms\n", first);
    fmt::print("repeated call: median {:.1f} ms, best {:.1f} ms, worst {:.1f} ms\n", repeated[repeated.size() / 2],
               repeated.front(), repeated.back());
    fmt::print("of which the reply's text ({} bytes): median {:.1f} ms\n", reply_bytes, encodes[encodes.size() / 2]);
    fmt::print(
        "poll with the last answer's token, nothing changed: median {:.2f} ms, best {:.2f} ms ({} bytes)\n",
        polls[polls.size() / 2], polls.front(), poll_bytes);
    const double floor_median = floors[floors.size() / 2];
    fmt::print("floor (the same rows from the files, icons already encoded): median {:.1f} ms, best {:.1f} ms\n",
               floor_median, floors.front());
    fmt::print("repeated call / floor: {:.2f} (goal: at most 1.5)\n", repeated[repeated.size() / 2] / floor_median);
    int rewritten = 0;
    for (const auto& [path, time] : after)
        if (!before.contains(path) || before[path] != time) {
            fmt::print("rewritten by a repeated call: {}\n", path.filename().string());
            ++rewritten;
        }
    fmt::print("files rewritten by repeated calls: {}\n", rewritten);
    return rewritten == 0 ? 0 : 1;
}
