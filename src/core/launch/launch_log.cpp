#include "core/launch/launch_log.hpp"

#include "core/common/data_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvex::launch {
namespace {

// Each piece goes out in one write call, so lines of concurrent writers do not mix within a line.
void append_text(const std::string& text) {
    auto path = common::launch_debug_log_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
#ifdef _WIN32
    // Appending access alone makes every write land at the end, as O_APPEND does.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    (void)::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(h);
#else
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
#endif
}

} // namespace

void append_launch_log(std::string_view line) { append_text(fmt::format("{}\n", line)); }

void begin_launch_log(std::string_view first_line) {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    long long t = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
    append_text(fmt::format("\n\n=== LAUNCH START t={} ===\n{}\n", t, first_line));
}

} // namespace tolvex::launch
