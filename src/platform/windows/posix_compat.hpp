#pragma once
// The few POSIX file calls the core makes on descriptors, for the Windows build, which includes this
// header before every source file (cmake/windows.cmake). The core passes std::filesystem paths
// (wide on Windows) to open, unlink, rename, stat and access; these overloads take them to the wide
// Win32 calls, always in binary mode (the runtime's default text mode would rewrite line ends), with
// POSIX's sharing, and make rename replace an existing target as POSIX rename does. Flags without a
// meaning here are zero: close-on-exec (handles are never inherited unless asked), no-follow and
// directory (the core opens folders by descriptor only in its Linux branches). Windows builds only.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cwchar>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif

namespace tolvex::posix_compat {

inline int errno_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    default: return EIO;
    }
}

} // namespace tolvex::posix_compat

// The file is opened as POSIX opens it: others may read, write, rename and delete it meanwhile
// (the C runtime's own open would keep a file that is being read from being replaced), the handle
// is not inherited, appending access makes every write land at the end.
inline int open(const wchar_t* path, int flags, int /*mode*/ = 0) {
    DWORD access = 0;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
    }
    if (flags & O_APPEND) access = (access & GENERIC_READ) | FILE_APPEND_DATA | SYNCHRONIZE;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL)) disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC)) disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT) disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC) disposition = TRUNCATE_EXISTING;
    HANDLE h = ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = tolvex::posix_compat::errno_of(::GetLastError());
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), (access == GENERIC_READ ? _O_RDONLY : 0) | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

inline int unlink(const wchar_t* path) {
    if (::DeleteFileW(path)) return 0;
    errno = tolvex::posix_compat::errno_of(::GetLastError());
    return -1;
}

// POSIX rename replaces the target in one step; MoveFileExW does the same within one volume. A
// target that someone has open at that moment (a reader of the file being replaced, even one that
// allows deletion) makes Windows refuse with "access denied" until it is closed, which is a matter
// of moments for the core's own short reads: the rename is tried again for up to about a second.
inline int rename(const wchar_t* from, const wchar_t* to) {
    DWORD code = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        code = ::GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        // A folder target is refused the same way, and for good: no point in waiting for it.
        const DWORD target = ::GetFileAttributesW(to);
        if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY)) break;
        ::Sleep(attempt < 10 ? 1 : 10);
    }
    errno = tolvex::posix_compat::errno_of(code);
    return -1;
}

inline int stat(const wchar_t* path, struct stat* st) {
    struct _stat64 wide {};
    if (::_wstat64(path, &wide) != 0) return -1;
    *st = {};
    st->st_mode = wide.st_mode;
    st->st_size = static_cast<decltype(st->st_size)>(wide.st_size);
    st->st_mtime = static_cast<decltype(st->st_mtime)>(wide.st_mtime);
    return 0;
}

// The runtime refuses the execute check (X_OK); a file that exists counts as runnable here.
inline int access(const wchar_t* path, int mode) { return ::_waccess(path, mode & ~X_OK); }

// Flushes the file's data to the disk.
inline int fsync(int fd) { return ::_commit(fd); }
// The owner-only files the core makes rely on the user's profile folder's access list on Windows.
inline int fchmod(int, int) { return 0; }
#endif
