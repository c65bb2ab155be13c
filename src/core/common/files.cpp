#include "core/common/files.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tolvex::common {
namespace fs = std::filesystem;

std::string os_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::expected<std::string, ReadFailure> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::error_code ec(errno, std::generic_category());
        ReadError kind = (errno == ENOENT || errno == ENOTDIR) ? ReadError::Missing : ReadError::Unreadable;
        return std::unexpected(ReadFailure{kind, os_error_text(ec)});
    }
    std::string out;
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
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode mode) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = path;
    tmp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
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
