#include "core/common/path_lock.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/sha1.hpp"
#include "platform/path_text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#endif

#include <map>
#include <memory>
#include <system_error>

namespace tolvex::common {

namespace {

// The key is the absolute, lexically normal path without a trailing separator, so one folder
// named two ways maps to one mutex.
std::filesystem::path lock_key(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        absolute = path;
    std::filesystem::path normal = absolute.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

} // namespace

std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path) {
    // The table's mutexes are never removed: a lock handed out must stay valid for as long as any
    // thread holds it, and the number of distinct paths a run touches is small.
    static std::mutex table_mutex;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> table;
    std::mutex* entry = nullptr;
    {
        std::lock_guard guard(table_mutex);
        auto& slot = table[lock_key(path)];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        entry = slot.get();
    }
    return std::unique_lock<std::mutex>(*entry);
}

namespace {

std::filesystem::path locks_dir() { return app_data_dir() / "locks"; }

std::string errno_message(int err) { return os_error_text(std::error_code(err, std::generic_category())); }
Status errno_status(int err) { return fail(errno_message(err)); }

// The lock and the note's reads and writes on one descriptor, per system.
#ifdef _WIN32
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
int lock_fd(int fd, bool wait) {
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), flags, 0, MAXDWORD, MAXDWORD, &whole)) return 0;
    errno = EAGAIN;
    return -1;
}
long read_at(int fd, char* buffer, std::size_t size, long long at) {
    if (::_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return ::_read(fd, buffer, static_cast<unsigned>(size));
}
long write_at(int fd, const char* buffer, std::size_t size, long long at) {
    if (::_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return ::_write(fd, buffer, static_cast<unsigned>(size));
}
int truncate_fd(int fd) { return ::_chsize_s(fd, 0) == 0 ? 0 : -1; }
#else
int lock_fd(int fd, bool wait) {
    int rc;
    do rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc;
}
long read_at(int fd, char* buffer, std::size_t size, long long at) {
    return ::pread(fd, buffer, size, static_cast<off_t>(at));
}
long write_at(int fd, const char* buffer, std::size_t size, long long at) {
    return ::pwrite(fd, buffer, size, static_cast<off_t>(at));
}
int truncate_fd(int fd) { return ::ftruncate(fd, 0); }
#endif

} // namespace

namespace {

// Whether the locked descriptor is still the file at `file`: a holder removes the lock file before
// it lets go, so a waiter that opened it earlier may hold a lock on a file no one else can find
// any more, and must open the path again.
bool still_named(int fd, const std::filesystem::path& file) {
#ifdef _WIN32
    // An open file cannot be removed on Windows, so the lock files stay and the name always holds.
    (void)fd;
    (void)file;
    return true;
#else
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::lstat(file.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
#endif
}

} // namespace

Result<ProcessLock> ProcessLock::acquire(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(locks_dir(), ec);
    // The digest keeps the lock file's name short and plain whatever the path is.
    const std::filesystem::path file =
        locks_dir() / platform::path_from_utf8(sha1_hex(platform::path_to_utf8(lock_key(path))) + ".lock");
    for (;;) {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return fail(errno_message(errno));
        if (lock_fd(fd, true) != 0) {
            int err = errno;
            ::close(fd);
            return fail(errno_message(err));
        }
        if (still_named(fd, file)) return ProcessLock(fd, file);
        ::close(fd);
    }
}

ProcessLock::ProcessLock(ProcessLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_file(std::move(other.m_file)) {}

ProcessLock& ProcessLock::operator=(ProcessLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_file = std::move(other.m_file);
    }
    return *this;
}

ProcessLock::~ProcessLock() { release(); }

void ProcessLock::release() {
    if (m_fd < 0) return;
#ifndef _WIN32
    // A lock file without a note has nothing left to tell: it goes while the lock is still held
    // (every acquire checks that the file it locked still has its name), so the folder does not
    // fill with one file per path ever locked. One with a note stays for the next holder.
    if (note().empty() && still_named(m_fd, m_file)) ::unlink(m_file.c_str());
#endif
    // Closing the last descriptor of the open file drops the flock.
    ::close(m_fd);
    m_fd = -1;
}

std::string ProcessLock::note() const {
    std::string out;
    char buf[4096];
    for (long long at = 0;;) {
        long n = read_at(m_fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
        // A note is a few paths; anything longer is not one of ours.
        if (out.size() > 1u << 20) return {};
    }
    return out;
}

Status ProcessLock::set_note(std::string_view text) {
    if (truncate_fd(m_fd) != 0) return errno_status(errno);
    long long at = 0;
    while (!text.empty()) {
        long n = write_at(m_fd, text.data(), text.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_status(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return ok();
}

void ProcessLock::visit_abandoned(const std::function<void(ProcessLock&)>& visit) {
    std::error_code ec;
    std::filesystem::directory_iterator it(locks_dir(), ec);
    if (ec) return;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        if (it->path().extension() != ".lock") continue;
        int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        if (lock_fd(fd, false) != 0) {
            ::close(fd); // held by a running holder: its work is not a leftover
            continue;
        }
        if (!still_named(fd, it->path())) {
            ::close(fd); // removed by its last holder while this visit opened it
            continue;
        }
        ProcessLock lock(fd, it->path());
        if (!lock.note().empty()) visit(lock);
    }
}

} // namespace tolvex::common
