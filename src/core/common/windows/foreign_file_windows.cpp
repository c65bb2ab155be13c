// The bounded reader's system calls on Windows, in place of foreign_file.cpp: files are opened for
// reading with every sharing mode (as the game and other launchers keep them open), only disk files
// are read, and a reparse point counts as a link.
#include "core/common/files.hpp"

#include <fmt/format.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

namespace tolvex::common {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

// Only the two not-found codes mean Missing; a file that is there but denied to this user is
// Unreadable.
ReadFailure failure_of(DWORD code) {
    ReadError kind = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? ReadError::Missing
                                                                                   : ReadError::Unreadable;
    return ReadFailure{kind, os_error_text(std::error_code(static_cast<int>(code), std::system_category()))};
}

ReadFailure too_large(std::uint64_t cap) {
    return ReadFailure{ReadError::Unreadable, fmt::format("File is larger than the {} bytes allowed for it", cap)};
}

// 100-nanosecond intervals since 1601 to nanoseconds since 1970.
std::int64_t unix_ns(FILETIME t) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // The subtraction is signed, so a time before 1970 comes out negative. One second past 1970 is
    // 10000000 ticks over the constant, which gives 1000000000 ns.
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

// The descriptor still owns the handle returned here, so it must not be closed on its own.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

} // namespace

// The identity is the size and last write time, queried by path without opening the file's
// contents. A directory, a device or a failed query gives nothing.
std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return std::nullopt;
    return FileIdentity{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                        unix_ns(data.ftLastWriteTime)};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> node_id(const fs::path& path) {
    // Access 0 asks for metadata only, so no right to read the contents is needed.
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too, and FILE_FLAG_OPEN_REPARSE_POINT
    // gives a link its own id instead of its target's.
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool got = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!got) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(info.dwVolumeSerialNumber),
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The checks are made on the open handle, not on the path, so they describe the very file that
// will be read even if the path is replaced meanwhile. Until a descriptor takes the handle over,
// each refusal has to close it.
std::expected<ForeignFile, ReadFailure> ForeignFile::open(const fs::path& path, std::uint64_t cap, Links links) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, which is then refused.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(failure_of(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    // The type is asked first, so a pipe or console is refused before any file information is
    // requested.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return std::unexpected(ReadFailure{ReadError::Unreadable, "Not a regular file"});
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        ::CloseHandle(h);
        return std::unexpected(ReadFailure{ReadError::Unreadable, "Is a link, not a file"});
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // A file of exactly `cap` bytes is accepted. This is the size at opening; the sharing mode
    // lets others write to the file afterwards.
    if (size > cap) {
        ::CloseHandle(h);
        return std::unexpected(too_large(cap));
    }
    // On success the descriptor owns the handle and `_close` releases both; on failure the handle
    // is still ours to close.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    if (fd < 0) {
        ::CloseHandle(h);
        return std::unexpected(ReadFailure{ReadError::Unreadable, "Cannot keep the file open"});
    }
    return ForeignFile(fd, cap, FileIdentity{size, unix_ns(info.ftLastWriteTime)});
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
ForeignFile::ForeignFile(ForeignFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_cap(other.m_cap), m_identity(other.m_identity) {}

ForeignFile& ForeignFile::operator=(ForeignFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and then store its stale number
    // again.
    if (this != &other) {
        if (m_fd >= 0) ::_close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_cap = other.m_cap;
        m_identity = other.m_identity;
    }
    return *this;
}

ForeignFile::~ForeignFile() {
    if (m_fd >= 0) ::_close(m_fd);
}

// Each call carries its own offset, so the result does not depend on where an earlier read ended.
// The count returned may be less than `size`.
std::expected<std::size_t, ReadFailure> ForeignFile::read_at(char* buffer, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (::ReadFile(handle_of(m_fd), buffer, static_cast<DWORD>(size), &n, &at)) return n;
    // With an explicit offset, a read starting at or past the end fails with this code; it is
    // turned into a count of 0, so the end of the file is not reported as a failure.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(ReadFailure{ReadError::Unreadable, os_error_text(last_error())});
}

} // namespace tolvex::common
