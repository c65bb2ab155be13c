/*
 * Starts child programs for the tests, gives each test a scratch folder and reads files back. A
 * started process travels in a Helper, which owns the process handle and ends a child still
 * running when it goes out of scope. Failure to start is recorded as a test failure and yields a
 * Helper without a process, so a caller carries on.
 */
#include "kit.hpp"

#include "platform/platform.hpp"

namespace tolvex::test::windows {
namespace fs = std::filesystem;
using platform::win::Handle;

fs::path helper_path() {
    std::wstring self(32768, L'\0');
    // The call returns the length without the terminator, so the resize cuts the buffer to the
    // path itself.
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path() / TOLVEX_WIN_HELPER;
}

Helper::~Helper() {
    // A wait of 0 ms only polls. After terminating, the second wait lets the process really go,
    // since Windows refuses to delete a running program's file from a TempFolder.
    if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 5000);
    }
}

int Helper::wait(DWORD ms) {
    if (::WaitForSingleObject(process.get(), ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

Helper start_helper(const std::vector<std::string>& args) { return start_program(helper_path(), args); }

Helper start_program(const fs::path& exe, const std::vector<std::string>& args) {
    std::wstring cmd = platform::win::command_line(platform::win::narrow(exe.wstring()), args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    Helper h;
    // CreateProcessW may write into the command line, hence the mutable buffer.
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start the helper: " << platform::win::last_error_text();
        return h;
    }
    ::CloseHandle(pi.hThread);
    h.process.reset(pi.hProcess);
    h.pid = pi.dwProcessId;
    return h;
}

TempFolder::TempFolder() {
    // The process id separates concurrent test runs, the counter the folders within one run.
    static int counter = 0;
    m_path = fs::temp_directory_path() /
             (L"tolvex-win-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    fs::create_directories(m_path);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_path, ec);
}

std::optional<std::string> script_value(const char* name) {
    auto value = platform::environment_variable(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string slurp(const fs::path& path) {
    // Opened sharing delete too, as the launcher reads: a file another process has just renamed
    // into place is still open there for delete a moment, and an open without that share fails.
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return {};
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

} // namespace tolvex::test::windows
