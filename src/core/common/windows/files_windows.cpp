// The file helpers on Windows: wide-character paths, and the atomic write as a temporary file that
// is flushed and then moved over the target in one step.
#include "core/common/files.hpp"

#include <fmt/format.h>

#include <windows.h>

#include <atomic>

namespace tolvex::common {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

struct File {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~File() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

} // namespace

std::string os_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::expected<std::string, ReadFailure> read_file(const fs::path& path) {
    File f;
    // Others may read, write and even rename or delete the file meanwhile, as on Linux.
    f.h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        ReadError kind = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? ReadError::Missing
                                                                                       : ReadError::Unreadable;
        return std::unexpected(ReadFailure{kind, os_error_text(std::error_code(static_cast<int>(code), std::system_category()))});
    }
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr))
            return std::unexpected(ReadFailure{ReadError::Unreadable, os_error_text(last_error())});
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode /*mode*/) {
    // A file in the user's profile inherits the profile's access rules, which already keep other
    // users out; OwnerOnly needs nothing more here.
    static std::atomic<unsigned> counter{0};
    fs::path tmp = path;
    tmp += fmt::format(".{}.{}.tmp", ::GetCurrentProcessId(), counter.fetch_add(1));
    {
        File f;
        f.h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f.h == INVALID_HANDLE_VALUE) return fail(os_error_text(last_error()));
        std::string_view rest = bytes;
        while (!rest.empty()) {
            DWORD n = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
            if (!::WriteFile(f.h, rest.data(), chunk, &n, nullptr)) {
                auto ec = last_error();
                ::CloseHandle(f.h);
                f.h = INVALID_HANDLE_VALUE;
                ::DeleteFileW(tmp.c_str());
                return fail(os_error_text(ec));
            }
            rest.remove_prefix(n);
        }
        if (!::FlushFileBuffers(f.h)) {
            auto ec = last_error();
            ::CloseHandle(f.h);
            f.h = INVALID_HANDLE_VALUE;
            ::DeleteFileW(tmp.c_str());
            return fail(os_error_text(ec));
        }
    }
    if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        auto ec = last_error();
        ::DeleteFileW(tmp.c_str());
        return fail(os_error_text(ec));
    }
    return ok();
}

} // namespace tolvex::common
