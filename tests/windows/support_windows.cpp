// The parts of tests/support that are POSIX on Linux, for the Windows test programs. The shell
// commands the portable tests run (python3, node, sha1sum, java) are Linux programs, which a test
// under wine cannot start the same way: run_command answers 127 ("not found"), so such cases skip
// or are left out (scripts/test-windows.sh names them). Windows has no FIFOs.
#include "support/odd_files.hpp"
#include "support/run_command.hpp"
#include "servers/kit.hpp"

#include "platform/windows/win_util.hpp"

#include <fmt/format.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <optional>
#include <sstream>

namespace tolvex::test {
namespace fs = std::filesystem;

namespace {

// Wine's own call that names the Linux file behind a Windows path; absent on a real Windows.
using UnixNameFn = char*(CDECL*)(LPCWSTR);
UnixNameFn unix_name_fn() {
    static const auto fn = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return fn;
}

std::optional<std::string> unix_name(const fs::path& path) {
    auto fn = unix_name_fn();
    if (!fn) return std::nullopt;
    char* name = fn(path.c_str());
    if (!name) return std::nullopt;
    std::string out(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

} // namespace

CommandOutput run_command(const std::string&) { return CommandOutput{.status = 127, .out = {}}; }

// Under wine a Windows program can start a Linux program: the command runs in the Linux /bin/sh,
// its standard output into a file, and its status is written last, renamed into place whole (wine
// gives no exit code of a Linux process, nor a handle that tells when it ends). On a real Windows
// there is no such shell: 127, "not found".
CommandOutput run_linux_command(const std::string& command) {
    static std::atomic<int> counter{0};
    const fs::path folder = fs::temp_directory_path() / fmt::format("tolvex-command-{}-{}", ::GetCurrentProcessId(),
                                                                    counter.fetch_add(1));
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto unix_folder = unix_name(folder);
    if (ec || !unix_folder) return CommandOutput{.status = 127, .out = {}};
    const std::string out = shell_quote(*unix_folder + "/out");
    const std::string part = shell_quote(*unix_folder + "/status.part");
    const std::string status = shell_quote(*unix_folder + "/status");
    // The command travels in a script file: a command line handed from Windows to a Linux program
    // is split by wine's rules, which quotes and backslashes inside the command would not survive.
    const std::string script = fmt::format("( {} ) >{} </dev/null\necho $? >{}\nmv {} {}\n", command, out, part, part, status);
    {
        std::ofstream file(folder / "command.sh", std::ios::binary);
        file << script;
    }
    std::wstring line = platform::win::command_line("/bin/sh", {*unix_folder + "/command.sh"});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    CommandOutput result;
    if (::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                         &si, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        // A generous bound: node's start on a loaded machine takes seconds.
        for (int i = 0; i < 6000 && !fs::exists(folder / "status", ec); ++i) ::Sleep(20);
        std::ifstream status_in(folder / "status");
        if (status_in >> result.status) {
            std::ifstream out_in(folder / "out", std::ios::binary);
            std::ostringstream all;
            all << out_in.rdbuf();
            result.out = all.str();
        } else {
            result.status = -1;
        }
    }
    fs::remove_all(folder, ec);
    return result;
}

std::string command_path(const fs::path& path) { return unix_name(path).value_or(path.string()); }

bool make_fifo(const fs::path&) { return false; }

bool make_sparse_file(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool sized = ::_chsize_s(fd, static_cast<long long>(size)) == 0;
    ::close(fd);
    return sized;
}

} // namespace tolvex::test

// The servers tests' peer processes (node programs of the Linux side) do not start under wine:
// started() is false, and the cases that need one are left out of the Windows run.
namespace tolvex::servers::test {

Child::Child(const std::vector<std::string>&) {}
Child::~Child() = default;
std::optional<std::string> Child::line(std::chrono::milliseconds) { return std::nullopt; }

// The files' events are watched with inotify on Linux only; here nothing is seen.
bool FileEvents::supported() { return false; }
FileEvents::FileEvents() = default;
FileEvents::~FileEvents() = default;
void FileEvents::watch(const std::filesystem::path&) {}
std::vector<std::string> FileEvents::take() { return {}; }

} // namespace tolvex::servers::test
