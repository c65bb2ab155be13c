#include "core/launch/start_sweep.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/launch/detached_start.hpp"
#include "platform/path_text.hpp"
#include "platform/process_control.hpp"

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tolvex::launch {
namespace fs = std::filesystem;
namespace {

std::mutex g_own_mutex;
std::set<std::string, std::less<>> g_own_ids;

bool own_start(std::string_view id) {
    std::lock_guard lock(g_own_mutex);
    return g_own_ids.contains(id);
}

// A launch id as the start writes it: 36 characters, lower-case hexadecimal digits in groups of
// 8-4-4-4-12. Only names built on one are start files; nothing else of the folder is touched.
bool is_launch_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The names of one start's files around its id. The error log's ".tmp" is the POSIX wrapper's
// half-written one.
struct NameForm {
    std::string_view prefix, suffix;
    bool pid_file = false;
};
constexpr std::array<NameForm, 6> Forms{{
    {"minecraft-launch-", ".args"},
    {"minecraft-launch-", ".pid", true},
    {"launch-minecraft-", ".ps1"},
    {"launch-minecraft-", ".sh"},
    {"minecraft-launcher-script-error-", ".log"},
    {"minecraft-launcher-script-error-", ".log.tmp"},
}};

struct Leftover {
    std::vector<fs::path> files;
    std::vector<fs::path> pid_files;
    fs::file_time_type newest = fs::file_time_type::min();
};

// Whether the wrapper of a start may still be at work: its pid file names a running process (the
// game, which the wrapper waits for), or one of its files is too young to judge.
bool may_be_at_work(const Leftover& start) {
    for (const auto& p : start.pid_files) {
        auto text = common::read_file(p, 64);
        if (!text) continue;
        if (auto pid = parse_pid_text(*text); pid && platform::is_process_running(*pid)) return true;
    }
    const auto now = fs::file_time_type::clock::now();
    return start.newest > now || now - start.newest < StartFileAge;
}

} // namespace

void claim_start_files(std::string_view launch_id) {
    {
        std::lock_guard lock(g_own_mutex);
        g_own_ids.emplace(launch_id);
    }
    (void)sweep_start_leftovers();
}

std::size_t sweep_start_leftovers() { return sweep_start_leftovers(common::app_data_dir()); }

std::size_t sweep_start_leftovers(const fs::path& folder) {
    std::map<std::string, Leftover> starts;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::path_to_utf8(it->path().filename());
        for (const auto& form : Forms) {
            if (name.size() != form.prefix.size() + 36 + form.suffix.size() || !name.starts_with(form.prefix) ||
                !name.ends_with(form.suffix))
                continue;
            const std::string id = name.substr(form.prefix.size(), 36);
            std::error_code entry_ec;
            if (!is_launch_id(id) || !it->is_regular_file(entry_ec)) break;
            Leftover& start = starts[id];
            start.files.push_back(it->path());
            if (form.pid_file) start.pid_files.push_back(it->path());
            if (auto time = it->last_write_time(entry_ec); !entry_ec && time > start.newest) start.newest = time;
            break;
        }
    }
    std::size_t removed = 0;
    for (const auto& [id, start] : starts) {
        // A start of this process is looked at last, after the folder was listed: it may have been
        // claimed meanwhile.
        if (may_be_at_work(start) || own_start(id)) continue;
        for (const auto& file : start.files)
            if (!common::remove_own_file(file)) ++removed;
    }
    return removed;
}

} // namespace tolvex::launch
