// Running a helper program to its end on Windows: no console window, standard input empty, output
// and error read by two threads of their own so neither pipe can fill up, and the program in a job
// object so a time-out ends everything it started too.
#include "platform/process.hpp"

#include "platform/windows/win_util.hpp"

#include <fmt/format.h>

#include <thread>

namespace tolvex::platform {
namespace {

using win::Handle;

std::unexpected<ProcessFailure> cannot_start(std::string text) {
    return std::unexpected(ProcessFailure{ProcessError::CannotStart, std::move(text)});
}

// A bare name is looked up the way a shell would (PATH, with ".exe"), a path is taken as it is.
std::optional<std::wstring> resolve_program(const std::string& program) {
    std::wstring name = win::wide(program);
    if (name.find_first_of(L"\\/") != std::wstring::npos) return name;
    std::wstring found(32768, L'\0');
    DWORD n = ::SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0 || n >= found.size()) return std::nullopt;
    found.resize(n);
    return found;
}

void drain(HANDLE pipe, std::string& out) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
}

} // namespace

std::expected<ProcessOutput, ProcessFailure> run_process(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const RunOptions& options) {
    auto path = resolve_program(program);
    if (!path) return cannot_start(win::error_text(ERROR_FILE_NOT_FOUND));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
    if (!::CreatePipe(&out_r, &out_w, &inherit, 0)) return cannot_start(win::last_error_text());
    Handle out_read(out_r), out_write(out_w);
    if (!::CreatePipe(&err_r, &err_w, &inherit, 0)) return cannot_start(win::last_error_text());
    Handle err_read(err_r), err_write(err_w);
    // Only the write ends reach the program.
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_in) return cannot_start(win::last_error_text());

    // The inherited handles are named one by one, so no other inheritable handle of the launcher
    // (one another thread is creating at this moment) leaks into the program.
    HANDLE inherited[] = {null_in.get(), out_write.get(), err_write.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attr_buf(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return cannot_start(win::last_error_text());
    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = out_write.get();
    si.StartupInfo.hStdError = err_write.get();
    std::wstring cmd = win::command_line(win::narrow(*path), args);
    std::wstring dir = options.working_dir ? options.working_dir->wstring() : std::wstring();
    PROCESS_INFORMATION pi{};
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    BOOL started = ::CreateProcessW(path->c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                    CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                                        CREATE_UNICODE_ENVIRONMENT,
                                    nullptr, dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    DWORD start_error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    if (!started) return cannot_start(win::error_text(start_error));
    Handle process(pi.hProcess), thread(pi.hThread);
    // In the job before it runs, so whatever it starts is in the job too.
    if (job) ::AssignProcessToJobObject(job.get(), process.get());
    ::ResumeThread(thread.get());
    out_write.reset();
    err_write.reset();
    null_in.reset();

    ProcessOutput result;
    {
        std::jthread out_reader([&] { drain(out_read.get(), result.out); });
        std::jthread err_reader([&] { drain(err_read.get(), result.err); });
        const auto ms = std::max<long long>(0, options.timeout.count());
        if (::WaitForSingleObject(process.get(), static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1))) != WAIT_OBJECT_0) {
            if (job) ::TerminateJobObject(job.get(), 1);
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 5000);
            // The readers end once every holder of the write ends has gone.
            out_reader.join();
            err_reader.join();
            return std::unexpected(
                ProcessFailure{ProcessError::TimedOut, fmt::format("timed out after {} ms", options.timeout.count())});
        }
        // A program that left a child holding the pipes is not waited for beyond its own end.
        if (job) ::TerminateJobObject(job.get(), 0);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

} // namespace tolvex::platform
