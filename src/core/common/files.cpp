#include "core/common/files.hpp"

#include "platform/process_control.hpp"
#include "platform/links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tolvex::common {
namespace fs = std::filesystem;

std::string os_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::expected<void, ReadFailure> read_file_chunks(const fs::path& path, const std::function<void(std::string_view)>& chunk) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::error_code ec(errno, std::generic_category());
        ReadError kind = (errno == ENOENT || errno == ENOTDIR) ? ReadError::Missing : ReadError::Unreadable;
        return std::unexpected(ReadFailure{kind, os_error_text(ec)});
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(ReadFailure{ReadError::Unreadable, os_error_text(ec)});
        }
        if (n == 0) break;
        chunk(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return {};
}

std::expected<std::string, ReadFailure> read_file(const fs::path& path) {
    std::string out;
    auto read = read_file_chunks(path, [&](std::string_view piece) { out.append(piece); });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

fs::path temp_path_beside(const fs::path& path) {
    static std::atomic<unsigned long long> counter{0};
    return path.parent_path() / fmt::format(".tolvex-{}-{}.tmp", ::getpid(), counter.fetch_add(1));
}

namespace {

// The pid inside a temporary name of ours, or 0 when the name is not one.
long temp_owner(std::string_view name) {
    auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 18 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!name.ends_with(".tmp")) return 0;
    name.remove_suffix(4);
    if (name.starts_with(".tolvex-")) {
        name.remove_prefix(8);
        auto dash = name.find('-');
        if (dash == std::string_view::npos || !digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return 0;
        return std::atol(std::string(name.substr(0, dash)).c_str());
    }
    // The older form "<name>.<pid>.<n>.tmp".
    auto last = name.rfind('.');
    if (last == std::string_view::npos || last == 0 || !digits(name.substr(last + 1))) return 0;
    auto before = name.rfind('.', last - 1);
    if (before == std::string_view::npos || before == 0 || !digits(name.substr(before + 1, last - before - 1))) return 0;
    return std::atol(std::string(name.substr(before + 1, last - before - 1)).c_str());
}

bool process_alive(long pid) {
    if (pid <= 0) return true; // not a pid we can judge: keep the file
    if (pid == ::getpid()) return true;
#ifdef _WIN32
    return platform::is_process_running(static_cast<std::uint32_t>(pid));
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

} // namespace

std::size_t sweep_stale_temps(const fs::path& root, const std::vector<std::string>& skip) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        // A link or junction to a folder is neither entered nor swept.
        if (platform::is_link_or_reparse_point(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        if (fs::is_directory(status)) {
            if (std::find(skip.begin(), skip.end(), name) != skip.end()) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        long owner = temp_owner(name);
        if (owner == 0 || process_alive(owner)) continue;
        std::error_code rm_ec;
        if (fs::remove(it->path(), rm_ec)) ++removed;
    }
    return removed;
}

Status sync_file_system(const fs::path& folder) {
#ifdef _WIN32
    // Windows flushes a whole volume only for administrators; each file's data is in the system's
    // cache once written, and an install that was cut short is checked again on the next start.
    (void)folder;
    return ok();
#else
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(std::error_code(errno, std::generic_category())));
    int rc = ::syncfs(fd);
    std::error_code ec(errno, std::generic_category());
    ::close(fd);
    if (rc != 0) return fail(os_error_text(ec));
    return ok();
#endif
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode mode) {
    const fs::path tmp = temp_path_beside(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode == FileMode::OwnerOnly ? 0600 : 0644);
    if (fd < 0) return fail(os_error_text(std::error_code(errno, std::generic_category())));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::error_code ec(errno, std::generic_category());
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(os_error_text(ec));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::error_code ec(errno, std::generic_category());
        ::unlink(tmp.c_str());
        return fail(os_error_text(ec));
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        ::unlink(tmp.c_str());
        return fail(os_error_text(ec));
    }
    return ok();
}

} // namespace tolvex::common
