// The bounded reader's system calls on Linux (windows/foreign_file_windows.cpp holds Windows's).
#include "core/common/files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::common {
namespace fs = std::filesystem;

namespace {

// ENOTDIR counts as Missing like ENOENT: a parent that is a file means nothing can exist at that
// path. Every other error, a refused permission among them, is Unreadable, so a file that is there
// is not taken for an absent one.
ReadFailure errno_failure(int err) {
    ReadError kind = (err == ENOENT || err == ENOTDIR) ? ReadError::Missing : ReadError::Unreadable;
    return ReadFailure{kind, os_error_text(std::error_code(err, std::generic_category()))};
}

// Seconds are widened to 64 bits before the multiplication, then the nanoseconds are added: 2 s
// and 5 ns give 2'000'000'005.
FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{.size = static_cast<std::uint64_t>(st.st_size),
                        .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        .device = static_cast<std::uint64_t>(st.st_dev),
                        .inode = static_cast<std::uint64_t>(st.st_ino),
                        .change_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

ReadFailure too_large(std::uint64_t cap) {
    return ReadFailure{ReadError::Unreadable, fmt::format("File is larger than the {} bytes allowed for it", cap)};
}

} // namespace

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity_of(st);
}

// lstat, so a link answers with its own node and not its target's.
std::optional<std::pair<std::uint64_t, std::uint64_t>> node_id(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<ForeignFile, ReadFailure> ForeignFile::open(const fs::path& path, std::uint64_t cap, Links links) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever. O_NOFOLLOW
    // refuses a link in the last component (ELOOP), so the item is the link itself.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        int err = errno;
        // Under Links::Follow the same ELOOP means a loop or too long a chain of links, and goes
        // through errno_failure as Unreadable.
        if (err == ELOOP && links == Links::Refuse)
            return std::unexpected(ReadFailure{ReadError::Unreadable, "Is a link, not a file"});
        return std::unexpected(errno_failure(err));
    }
    // The checks ask the open descriptor, not the path, so they hold for the very file that will
    // be read, even when the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Kept before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_failure(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(ReadFailure{ReadError::Unreadable, S_ISDIR(st.st_mode)
                                                                      ? os_error_text(std::error_code(EISDIR, std::generic_category()))
                                                                      : std::string("Not a regular file")});
    }
    // A file of exactly `cap` bytes passes.
    if (static_cast<std::uint64_t>(st.st_size) > cap) {
        ::close(fd);
        return std::unexpected(too_large(cap));
    }
    // Reads of a regular file never block; the flag only mattered for the open.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the object owns the descriptor; the returns above had to close it themselves.
    return ForeignFile(fd, cap, identity_of(st));
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
ForeignFile::ForeignFile(ForeignFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_cap(other.m_cap), m_identity(other.m_identity) {}

ForeignFile& ForeignFile::operator=(ForeignFile&& other) noexcept {
    // Without this test a move onto itself would close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_cap = other.m_cap;
        m_identity = other.m_identity;
    }
    return *this;
}

ForeignFile::~ForeignFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// pread takes its position from `offset` and leaves the descriptor's own position alone. It may
// give fewer bytes than asked before the end, so only 0 marks the end. A read interrupted by a
// signal is tried again.
std::expected<std::size_t, ReadFailure> ForeignFile::read_at(char* buffer, std::size_t size, std::uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(m_fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno_failure(errno));
    }
}

} // namespace tolvex::common
