// The Windows answers to what the core asks of the system: known folders and the names Mojang's
// metadata uses for Windows.
#include "platform/platform.hpp"
#include "platform/path_text.hpp"

#include "platform/windows/win_util.hpp"

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <io.h>

namespace tolvex::platform {
namespace {

// The known folder at its current place (default flags, the current user's token). The string
// the shell allocates is freed on every path, a failed call included.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && raw && *raw) out = std::filesystem::path(raw);
    ::CoTaskMemFree(raw);
    return out;
}

// A folder named by a test variable when it is set (empty: unknown), else the known folder.
std::optional<std::filesystem::path> folder(const char* variable, REFKNOWNFOLDERID id) {
    if (auto set = environment_variable(variable)) {
        if (set->empty()) return std::nullopt;
        return std::filesystem::path(win::wide(*set));
    }
    return known_folder(id);
}

} // namespace

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide_args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide_args) return {argv, argv + argc};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(win::narrow(wide_args[i]));
    ::LocalFree(wide_args);
    return out;
}

namespace {

// Whether the standard handle `which` leads to a file or a pipe: the caller redirected it.
bool redirected(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = ::GetFileType(h);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// A stream on the attached console in place of `stream`, which then is its standard handle too.
// Windows' C runtime points the stream itself there; wine's refuses to reopen a stream that never
// had a file, so a new stream on the console stands in for it.
std::FILE* console_stream(std::FILE* stream, DWORD which) {
    std::FILE* to = std::freopen("CONOUT$", "w", stream);
    if (!to) to = std::fopen("CONOUT$", "w");
    if (!to) return stream;
    ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(to))));
    return to;
}

} // namespace

ConsoleStreams attach_parent_console() {
    ConsoleStreams streams{stdout, stderr};
    // A stream the caller redirected keeps its file or pipe; with both redirected no console is needed.
    const bool out_redirected = redirected(STD_OUTPUT_HANDLE);
    const bool err_redirected = redirected(STD_ERROR_HANDLE);
    if (out_redirected && err_redirected) return streams;
    // Fails when the parent has no console (started from the desktop or by a windowed program), and
    // with ERROR_ACCESS_DENIED when this process is on a console already (wine hands a windowed
    // program its parent's console, though not always its handles).
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return streams;
    if (!out_redirected) streams.out = console_stream(stdout, STD_OUTPUT_HANDLE);
    if (!err_redirected) streams.err = console_stream(stderr, STD_ERROR_HANDLE);
    return streams;
}

// The process's own environment block, which holds empty values too (the C runtime's copy cannot:
// an empty value removes its variable) and is what child processes inherit.
std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = win::wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (got == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (got < value.size()) {
            value.resize(got);
            return win::narrow(value);
        }
        value.resize(got);
    }
}

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
    const std::wstring wide_name = win::wide(name);
    // The C runtime's copy too, for code that reads it (an empty value removes it there).
    ::_wputenv_s(wide_name.c_str(), win::wide(value.value_or("")).c_str());
    ::SetEnvironmentVariableW(wide_name.c_str(), value ? win::wide(*value).c_str() : nullptr);
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
    return folder("TOLVEX_ROAMING_DIR", FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> home_dir() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> xdg_folder(const char* variable) {
    auto value = environment_variable(variable);
    if (!value || value->empty()) return std::nullopt;
    std::filesystem::path folder = path_from_utf8(*value);
    if (!folder.is_absolute()) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> documents_dir() { return known_folder(FOLDERID_Documents); }

// Other launchers keep their folders in the same two known folders the system names.
std::optional<std::filesystem::path> import_roaming_dir() {
    return folder("TOLVEX_IMPORT_ROAMING_DIR", FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> import_profile_dir() {
    return folder("TOLVEX_IMPORT_PROFILE_DIR", FOLDERID_Profile);
}

std::string_view os_rule_name() { return "windows"; }

// RtlGetVersion gives the real version; GetVersionEx answers 6.2 to a program without a manifest
// that names Windows 10.
std::string os_version() {
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return {};
    auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get) return {};
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (get(&info) != 0) return {};
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
}

char classpath_separator() { return ';'; }

std::string_view java_runtime_platform_key() { return "windows-x64"; }

std::string_view java_program_name() { return "javaw.exe"; }

std::filesystem::path windows_powershell_path() {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"powershell.exe";
    return std::filesystem::path(std::wstring(dir, n)) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

std::filesystem::path executable_path() {
    std::wstring name(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    return std::filesystem::path(name);
}

std::optional<std::string> held_open_error(const std::filesystem::path& path) {
    // Asking for delete access while allowing every kind of sharing fails only when an open
    // handle elsewhere does not share deletion; the link itself is judged, never its target.
    HANDLE h = ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return std::nullopt;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return win::error_text(code);
    return std::nullopt;
}

std::optional<std::string> read_only_error(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return std::nullopt;
    // Clearing the mark needs the right to write the file's attributes, which opening the file for
    // it alone tells without changing anything; the link itself is judged, never its target.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return std::nullopt;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return std::nullopt;
    return win::error_text(code);
}

} // namespace tolvex::platform
