#include "core/launch/detached_start.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/uuid.hpp"
#include "core/launch/launch_log.hpp"
#include "core/launch/start_script.hpp"
#include "platform/process_control.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <thread>

namespace tolvex::launch {
namespace fs = std::filesystem;
namespace {

std::string new_launch_id() { return common::random_uuid_v4(); }

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

} // namespace

std::optional<std::uint32_t> parse_pid_text(std::string_view text) {
    auto b = text.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return std::nullopt;
    auto e = text.find_last_not_of(" \t\r\n\f\v");
    text = text.substr(b, e - b + 1);
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

Result<DetachedStart> launch_detached(const std::string& java_path, const std::vector<std::string>& args) {
    const std::string id = new_launch_id();
    const fs::path data = common::app_data_dir();
    const fs::path game = common::minecraft_dir();
    const fs::path script = data / fmt::format("launch-minecraft-{}.sh", id);
    const fs::path arg_file = data / fmt::format("minecraft-launch-{}.args", id);
    const fs::path pid_file = data / fmt::format("minecraft-launch-{}.pid", id);
    const fs::path error_log = data / fmt::format("minecraft-launcher-script-error-{}.log", id);

    std::error_code ec;
    fs::create_directories(game, ec);
    // The argument file carries the access token: owner-only from the first byte.
    if (auto w = common::write_file_atomic(arg_file, argument_file_text(args), common::FileMode::OwnerOnly); !w)
        return fail(w.error());
    StartScriptPaths paths{java_path,         arg_file.string(),  game.string(),  pid_file.string(),
                           data.string(),     error_log.string(), script.string()};
    if (auto w = common::write_file_atomic(script, posix_start_script(paths), common::FileMode::OwnerOnly); !w) {
        remove_quietly(arg_file);
        return fail(w.error());
    }
    remove_quietly(pid_file);
    remove_quietly(error_log);

    if (auto started = platform::spawn_detached("/bin/sh", {script.string()}); !started) {
        remove_quietly(arg_file);
        remove_quietly(script);
        return fail(fmt::format("Could not start Minecraft launcher script: {}", started.error()));
    }

    for (int attempt = 0; attempt < 20; ++attempt) {
        std::optional<std::uint32_t> pid;
        if (auto text = common::read_file(pid_file)) pid = parse_pid_text(*text);
        if (pid) {
            append_launch_log(fmt::format("Minecraft detached PID: {}", *pid));
            append_launch_log(fmt::format("Minecraft working directory: {}", game.string()));
            append_launch_log(fmt::format("Minecraft argument file: {}", arg_file.string()));
            return DetachedStart{*pid, arg_file};
        }
        if (fs::exists(error_log, ec)) {
            auto log = common::read_file(error_log);
            return fail(fmt::format("Minecraft launcher script failed: {}", log ? *log : std::string()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("Minecraft started but no process id was written");
}

void discard_argument_file(const DetachedStart& start) { remove_quietly(start.argument_file); }

} // namespace tolvex::launch
