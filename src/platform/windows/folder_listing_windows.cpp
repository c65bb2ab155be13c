// Folder listing for the C++ library's directory iterators (and so for remove_all, the import's
// walks and every other listing of the core), in place of the C runtime's: that one makes the
// folder's full path in a buffer of MAX_PATH characters and cannot list a folder whose path is
// longer, such as the region folder of a world deep in another launcher's folder. These read the
// folder through FindFirstFileExW on its long-path form, whatever its length. The link step asks
// for these names first (cmake/windows.cmake), so every program takes them and not the runtime's.
#include "platform/windows/win_util.hpp"

#include <dirent.h>

#include <cerrno>
#include <cwchar>
#include <new>
#include <string>

namespace {

struct Listing {
    std::wstring pattern; // the folder's long-path form followed by "\*"
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false; // `data` holds an entry not yet handed out
    long position = 0;
    _wdirent entry{};
};

int errno_for(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    default: return EIO;
    }
}

// Starts the search again from the first entry; errno is set when it cannot be started.
bool start(Listing& l) {
    if (l.find != INVALID_HANDLE_VALUE) ::FindClose(l.find);
    l.position = 0;
    l.find = ::FindFirstFileExW(l.pattern.c_str(), FindExInfoBasic, &l.data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (l.find != INVALID_HANDLE_VALUE) {
        l.pending = true;
        return true;
    }
    l.pending = false;
    const DWORD code = ::GetLastError();
    // A folder with no entry at all (a drive's root can be one) lists nothing.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return true;
    errno = errno_for(code);
    return false;
}

} // namespace

extern "C" {

_WDIR* _wopendir(const wchar_t* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    std::wstring folder = tolvex::platform::win::long_path_form(path);
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = errno_for(::GetLastError());
        return nullptr;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return nullptr;
    }
    auto* l = new (std::nothrow) Listing();
    if (!l) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    l->pattern = folder + L"*";
    if (!start(*l)) {
        const int saved = errno;
        delete l;
        errno = saved;
        return nullptr;
    }
    return reinterpret_cast<_WDIR*>(l);
}

_wdirent* _wreaddir(_WDIR* dir) {
    auto* l = reinterpret_cast<Listing*>(dir);
    if (!l) {
        errno = EBADF;
        return nullptr;
    }
    if (!l->pending) {
        if (l->find == INVALID_HANDLE_VALUE) return nullptr;
        if (!::FindNextFileW(l->find, &l->data)) {
            const DWORD code = ::GetLastError();
            // The end of the listing leaves errno alone, which is how the caller tells it apart.
            if (code != ERROR_NO_MORE_FILES) errno = errno_for(code);
            return nullptr;
        }
    }
    l->pending = false;
    ++l->position;
    const std::size_t length = std::wcslen(l->data.cFileName);
    std::wmemcpy(l->entry.d_name, l->data.cFileName, length + 1);
    l->entry.d_namlen = static_cast<unsigned short>(length);
    return &l->entry;
}

int _wclosedir(_WDIR* dir) {
    auto* l = reinterpret_cast<Listing*>(dir);
    if (!l) {
        errno = EBADF;
        return -1;
    }
    if (l->find != INVALID_HANDLE_VALUE) ::FindClose(l->find);
    delete l;
    return 0;
}

void _wrewinddir(_WDIR* dir) {
    if (auto* l = reinterpret_cast<Listing*>(dir)) (void)start(*l);
}

long _wtelldir(_WDIR* dir) {
    auto* l = reinterpret_cast<Listing*>(dir);
    return l ? l->position : -1;
}

void _wseekdir(_WDIR* dir, long position) {
    auto* l = reinterpret_cast<Listing*>(dir);
    if (!l || !start(*l)) return;
    while (l->position < position && _wreaddir(dir)) {
    }
}

} // extern "C"
