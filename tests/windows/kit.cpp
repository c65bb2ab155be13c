#include "kit.hpp"

#include "platform/platform.hpp"

#include <fstream>
#include <sstream>

namespace tolvex::test::windows {
namespace fs = std::filesystem;
using platform::win::Handle;

fs::path helper_path() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path() / TOLVEX_WIN_HELPER;
}

Helper::~Helper() {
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
    static int counter = 0;
    m_path = fs::temp_directory_path() /
             (L"tolvex-win-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    fs::create_directories(m_path);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::optional<std::string> script_value(const char* name) {
    auto value = platform::environment_variable(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace tolvex::test::windows
