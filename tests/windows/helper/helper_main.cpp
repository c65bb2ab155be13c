// A small Windows program the Windows tests start in place of the real ones:
//   sleep MS                 sleeps, then exits 0
//   cwd                      writes its working folder to standard output
//   window TITLE             shows a minimized top-level window titled TITLE for 20 s
//   print OUT ERR CODE       writes OUT (repeated 20000 times) to standard output and ERR to
//                            standard error, reads standard input to its end, exits with CODE
//   argv FILE ARG...         writes its own pid and each argument (as read back from the command
//                            line) to FILE, one per line, then sleeps 30 s
//   tree FILE                starts "sleep 60000" as its child, writes the child's pid to FILE,
//                            then sleeps 60 s
//   second-start ID ARG...   asks for the single-instance guard ID; exits 3 when another instance
//                            holds it (after handing ARG... over), 0 when it was the first
//   interpreter ... -File S  stands in for PowerShell: reads the start script S, starts its Java
//                            program with "@argfile" as the script would, writes the pid file,
//                            waits, writes the exit-code file, removes the script's files
//   @ARGFILE                 stands in for Java: the argument file's first line is "exit", the
//                            second the exit code, the third how long to run first (ms)
//   console FILE PROG ARG... started in a console of its own: starts PROG with ARG... on that
//                            console as Windows starts a windowed program from a command prompt
//                            (on the console, with no standard handles), waits for it, then
//                            writes PROG's exit code and the console's text, one line per row up
//                            to the cursor with the blanks at the ends cut, to FILE
//   -version                 answers as Java does, on standard error, with the version named in
//                            the program file's own last line "TOLVEX_JAVA_VERSION=..." (a copy
//                            of this program with that line added stands in for a runtime's
//                            java.exe; a copy without one answers 2)
#include "platform/single_instance.hpp"
#include "platform/windows/win_util.hpp"

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tolvex::platform;

namespace {

std::vector<std::string> arguments() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(win::narrow(argv[i]));
    ::LocalFree(argv);
    return out;
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path utf8_path(const std::string& s) { return fs::path(win::wide(s)); }

// The PowerShell literal that starts at the quote at `quote`, with '' read as '.
std::string literal_from(const std::string& script, std::size_t quote) {
    std::string out;
    if (quote == std::string::npos) return out;
    for (std::size_t i = quote + 1; i < script.size(); ++i) {
        if (script[i] == '\'') {
            if (i + 1 < script.size() && script[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            break;
        }
        out += script[i];
    }
    return out;
}

// The value of a line "  $name = '...'" of the start script.
std::string script_value(const std::string& script, const std::string& name) {
    auto at = script.find("$" + name + " = '");
    return at == std::string::npos ? std::string() : literal_from(script, script.find('\'', at));
}

// The path of the catch block's "Set-Content -LiteralPath '...'": the error log.
std::string script_error_log(const std::string& script) {
    return literal_from(script, script.find('\'', script.find("} catch {")));
}

int interpreter(const std::vector<std::string>& args) {
    std::string script_path;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-File") script_path = args[i + 1];
    const std::string script = read_text(utf8_path(script_path));
    const fs::path java = utf8_path(script_value(script, "java"));
    const fs::path arg_file = utf8_path(script_value(script, "argFile"));
    const fs::path work_dir = utf8_path(script_value(script, "workDir"));
    const fs::path pid_file = utf8_path(script_value(script, "pidFile"));
    const fs::path launcher_dir = utf8_path(script_value(script, "launcherDir"));
    const fs::path error_log = utf8_path(script_error_log(script));
    auto finish = [&] {
        std::error_code ec;
        fs::remove(arg_file, ec);
        fs::remove(pid_file, ec);
        fs::remove(utf8_path(script_path), ec);
    };

    std::wstring cmd = win::quote_argument(java.wstring()) + L" " + win::quote_argument(L"@" + arg_file.wstring());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(java.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, work_dir.c_str(), &si, &pi)) {
        write_text(error_log, "System.ComponentModel.Win32Exception: " + win::last_error_text());
        finish();
        return 1;
    }
    ::CloseHandle(pi.hThread);
    // As the script does: an earlier game's exit file of this pid goes before the pid is told, and
    // this game's is renamed into place whole.
    const fs::path exit_file = launcher_dir / ("minecraft-exit-" + std::to_string(pi.dwProcessId) + ".txt");
    std::error_code removed;
    fs::remove(exit_file, removed);
    write_text(pid_file, std::to_string(pi.dwProcessId) + "\r\n");
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    fs::path written = exit_file;
    written += ".tmp";
    write_text(written, std::to_string(static_cast<int>(code)) + "\r\n");
    std::error_code renamed;
    fs::rename(written, exit_file, renamed);
    finish();
    return 0;
}

// The argument file's lines without their quotes (the tests write only plain arguments).
int game(const std::string& at_file) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(utf8_path(at_file.substr(1))));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
        lines.push_back(line);
    }
    if (lines.size() >= 3 && lines[0] == "exit") {
        sleep_ms(std::stol(lines[2]));
        return std::stoi(lines[1]);
    }
    return 2;
}

// The version a copy of this program stands in for: its file's last line, appended after the
// program itself (Windows ignores bytes after the image).
int java_version() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::string bytes = read_text(fs::path(self));
    constexpr std::string_view Key = "\nTOLVEX_JAVA_VERSION=";
    const auto at = bytes.rfind(Key);
    if (at == std::string::npos) return 2;
    std::string version = bytes.substr(at + Key.size());
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    std::fprintf(stderr, "openjdk version \"%s\" 2024-01-16\r\nOpenJDK Runtime Environment (build %s)\r\n",
                 version.c_str(), version.c_str());
    return 0;
}

// The "console" mode.
int console_run(const std::vector<std::string>& args) {
    const std::vector<std::string> program_args(args.begin() + 4, args.end());
    std::wstring cmd = win::command_line(args[3], program_args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Standard handles of none: Windows hands a windowed program none, where wine would hand it
    // this console's.
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(win::wide(args[3]).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 1;
    ::CloseHandle(pi.hThread);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    std::string text = std::to_string(code) + "\n";
    win::Handle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!console || !::GetConsoleScreenBufferInfo(console.get(), &info)) return 1;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(console.get(), row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
        row.resize(read);
        while (!row.empty() && row.back() == L' ') row.pop_back();
        text += win::narrow(row) + "\n";
    }
    write_text(utf8_path(args[2]) += L".tmp", text);
    fs::rename(utf8_path(args[2]) += L".tmp", utf8_path(args[2]));
    return 0;
}

} // namespace

int main() {
    const auto args = arguments();
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    if (mode.starts_with("@")) return game(mode);
    if (mode == "-version") return java_version();
    if (mode == "window" && args.size() >= 3) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TolvexTestWindow";
        ::RegisterClassW(&wc);
        HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, win::wide(args[2]).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                      200, nullptr, nullptr, wc.hInstance, nullptr);
        if (!hwnd) return 1;
        ::ShowWindow(hwnd, SW_SHOWMINIMIZED);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            sleep_ms(10);
        }
        return 0;
    }
    if (mode == "cwd") {
        std::fputs(win::narrow(fs::current_path().wstring()).c_str(), stdout);
        return 0;
    }
    if (mode == "print" && args.size() >= 5) {
        std::string out;
        for (int i = 0; i < 20000; ++i) out += args[2];
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        std::fputs(args[3].c_str(), stderr);
        std::fflush(stderr);
        // An empty standard input ends at once.
        while (std::fgetc(stdin) != EOF) {
        }
        return std::stoi(args[4]);
    }
    if (mode == "sleep" && args.size() >= 3) {
        sleep_ms(std::stol(args[2]));
        return 0;
    }
    if (mode == "argv" && args.size() >= 3) {
        std::string text = std::to_string(::GetCurrentProcessId()) + "\n";
        for (std::size_t i = 3; i < args.size(); ++i) text += args[i] + "\n";
        write_text(utf8_path(args[2]) += L".tmp", text);
        fs::rename(utf8_path(args[2]) += L".tmp", utf8_path(args[2]));
        sleep_ms(30000);
        return 0;
    }
    if (mode == "tree" && args.size() >= 3) {
        std::wstring self(32768, L'\0');
        self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        std::wstring cmd = win::quote_argument(self) + L" sleep 60000";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        write_text(utf8_path(args[2]) += L".tmp", std::to_string(pi.dwProcessId) + "\n");
        fs::rename(utf8_path(args[2]) += L".tmp", utf8_path(args[2]));
        sleep_ms(60000);
        return 0;
    }
    if (mode == "second-start" && args.size() >= 3) {
        std::vector<std::string> handed(args.begin() + 3, args.end());
        auto guard = SingleInstance::acquire(args[2], handed, "C:\\from-the-second");
        if (!guard) return 1;
        return guard->has_value() ? 0 : 3;
    }
    if (mode == "interpreter") return interpreter(args);
    if (mode == "console" && args.size() >= 4) return console_run(args);
    return 2;
}
