#include "core/launch/launch_log.hpp"

#include "core/common/data_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace tolvex::launch {
namespace {

// Each piece goes out in one write call, so lines of concurrent writers do not mix within a line.
void append_text(const std::string& text) {
    auto path = common::launch_debug_log_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

} // namespace

void append_launch_log(std::string_view line) { append_text(fmt::format("{}\n", line)); }

void begin_launch_log(std::string_view first_line) {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    long long t = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
    append_text(fmt::format("\n\n=== LAUNCH START t={} ===\n{}\n", t, first_line));
}

} // namespace tolvex::launch
