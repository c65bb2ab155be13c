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
//   interpreter [--group-policy] [--hold-until FILE] ... (-EncodedCommand B64 | -File S)
//                            stands in for PowerShell: reads the start script (a command in Base64
//                            UTF-16LE, or the file S), starts its Java program with the arguments
//                            the script gives it, writes the pid file, waits, writes the exit-code
//                            file, removes the script's files. --hold-until: a cold start, that
//                            runs nothing until FILE exists. --group-policy: an execution policy
//                            set by Group Policy, which refuses every script file (exit 1)
//   @ARGFILE ...             stands in for Java 17 (a copy with a version line, below, for that
//                            version): reads its command line and argument files in the ANSI code
//                            page as Java's launcher does; Java 8 and older refuse a leading
//                            "@file" (taken for the main class) and "--" options. "-cp" entries must
//                            exist; "-Dstandin.record=FILE" writes its working folder and every
//                            argument it read to FILE; main class "exit" CODE MS runs MS ms and
//                            exits with CODE
//   console FILE PROG ARG... started in a console of its own: starts PROG with ARG... on that
//                            console as Windows starts a windowed program from a command prompt
//                            (on the console, with no standard handles), waits for it, then
//                            writes PROG's exit code and the console's text, one line per row up
//                            to the cursor with the blanks at the ends cut, to FILE
//   -version                 answers as Java does, on standard error, with the version named in
//                            the program file's own last line "TOLVEX_JAVA_VERSION=..." (a copy
//                            of this program with that line added stands in for a runtime's
//                            java.exe, and as Java takes every other argument; a copy without one
//                            answers 2)
#include "platform/single_instance.hpp"
#include "platform/windows/win_util.hpp"

#include <shellapi.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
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

std::string base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

// The Java arguments the script's "$javaArgs = ..." line gives: its literal, or the argument file's
// text for the Get-Content form.
std::string script_java_args(const std::string& script, const fs::path& arg_file) {
    const auto at = script.find("$javaArgs = ");
    if (at == std::string::npos) return {};
    const auto value = at + std::string_view("$javaArgs = ").size();
    if (script.compare(value, 1, "'") == 0) return literal_from(script, value);
    if (script.compare(value, 25, "Get-Content -LiteralPath ") == 0) return read_text(arg_file);
    return {};
}

int interpreter(const std::vector<std::string>& args) {
    std::string script_path, encoded, hold;
    bool group_policy = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--group-policy") group_policy = true;
        if (i + 1 == args.size()) break;
        if (args[i] == "-File") script_path = args[i + 1];
        if (args[i] == "-EncodedCommand") encoded = args[i + 1];
        if (args[i] == "--hold-until") hold = args[i + 1];
    }
    while (!hold.empty() && !fs::exists(utf8_path(hold))) sleep_ms(20);
    std::string script;
    if (!script_path.empty()) {
        if (group_policy) {
            std::fprintf(stderr, "File %s cannot be loaded. The file %s is not digitally signed. You cannot run this "
                                 "script on the current system.\r\n",
                         script_path.c_str(), script_path.c_str());
            return 1;
        }
        script = read_text(utf8_path(script_path));
    } else {
        const std::string utf16 = base64_decode(encoded);
        std::wstring text(utf16.size() / 2, L'\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<wchar_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                           (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
        script = win::narrow(text);
    }
    if (script.empty()) return 1;
    const fs::path java = utf8_path(script_value(script, "java"));
    const fs::path arg_file = utf8_path(script_value(script, "argFile"));
    const fs::path work_dir = utf8_path(script_value(script, "workDir"));
    const fs::path pid_file = utf8_path(script_value(script, "pidFile"));
    const fs::path launcher_dir = utf8_path(script_value(script, "launcherDir"));
    const fs::path error_log = utf8_path(script_value(script, "errorLog"));
    auto finish = [&] {
        std::error_code ec;
        fs::remove(arg_file, ec);
        fs::remove(pid_file, ec);
        if (!script_path.empty()) fs::remove(utf8_path(script_path), ec);
    };

    // Start-Process hands its argument text on as it stands.
    std::wstring cmd = win::quote_argument(java.wstring()) + L" " + win::wide(script_java_args(script, arg_file));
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

// Text in the ANSI code page as the system reads it, as UTF-8.
std::string from_code_page(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return win::narrow(wide);
}

// The arguments of an argument file as Java reads them: white space between them, double quotes
// around one that holds any, and in quotes a backslash escaping the next character.
std::vector<std::string> argument_file_arguments(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::string arg;
        bool quoted = false;
        for (; i < text.size() && (quoted || !std::isspace(static_cast<unsigned char>(text[i]))); ++i) {
            const char c = text[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i + 1 < text.size()) {
                const char e = text[++i];
                arg += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'f' ? '\f' : e;
            } else {
                arg += c;
            }
        }
        out.push_back(arg);
    }
    return out;
}

// Java's launcher, as far as the tests need it.
int java(int major) {
    // Java's launcher reads its narrow command line, which Windows makes in the ANSI code page.
    const std::wstring line = win::wide(from_code_page(::GetCommandLineA()));
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) given.push_back(win::narrow(argv[i]));
    ::LocalFree(argv);

    std::vector<std::string> args;
    std::string class_path, record, main_class;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string& a = given[i];
        if (a.starts_with("@")) {
            if (major <= 8) {
                std::fprintf(stderr, "Error: Could not find or load main class %s\r\n", a.c_str());
                return 1;
            }
            const auto inner = argument_file_arguments(from_code_page(read_text(utf8_path(a.substr(1)))));
            given.insert(given.begin() + static_cast<std::ptrdiff_t>(i) + 1, inner.begin(), inner.end());
            continue;
        }
        args.push_back(a);
        if (a.starts_with("--") && major <= 8) {
            std::fprintf(stderr, "Unrecognized option: %s\r\nError: Could not create the Java Virtual Machine.\r\n", a.c_str());
            return 1;
        }
        if ((a == "-cp" || a == "-classpath") && i + 1 < given.size()) {
            class_path = given[++i];
            args.push_back(class_path);
        } else if (a.starts_with("-Dstandin.record=")) {
            record = a.substr(std::string_view("-Dstandin.record=").size());
        } else if (!a.starts_with("-")) {
            main_class = a;
            for (std::size_t j = i + 1; j < given.size(); ++j) args.push_back(given[j]), rest.push_back(given[j]);
            break;
        }
    }
    if (main_class.empty()) return 1;
    // A class-path entry that is not there leaves the main class unfound.
    for (std::size_t from = 0; !class_path.empty() && from <= class_path.size();) {
        auto to = class_path.find(';', from);
        if (to == std::string::npos) to = class_path.size();
        if (!fs::exists(utf8_path(class_path.substr(from, to - from)))) {
            std::fprintf(stderr, "Error: Could not find or load main class %s\r\n", main_class.c_str());
            return 1;
        }
        from = to + 1;
    }
    if (!record.empty()) {
        std::string text = "cwd=" + win::narrow(fs::current_path().wstring()) + "\n";
        for (const auto& a : args) text += "arg=" + a + "\n";
        write_text(utf8_path(record) += L".tmp", text);
        std::error_code ec;
        fs::rename(utf8_path(record) += L".tmp", utf8_path(record), ec);
        if (ec) return 1;
    }
    if (main_class == "exit" && rest.size() >= 2) {
        sleep_ms(std::stol(rest[1]));
        return std::stoi(rest[0]);
    }
    return 2;
}

// The version a copy of this program stands in for: its file's last line, appended after the
// program itself (Windows ignores bytes after the image); empty for the helper itself.
std::string standin_version() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::string bytes = read_text(fs::path(self));
    constexpr std::string_view Key = "\nTOLVEX_JAVA_VERSION=";
    const auto at = bytes.rfind(Key);
    if (at == std::string::npos) return {};
    std::string version = bytes.substr(at + Key.size());
    // Only a line that ends the file: the key's own text in the program's data is followed by more.
    if (!version.ends_with('\n') || version.size() > 64 || version.find('\0') != std::string::npos) return {};
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    return version;
}

// The major of a version text as Java names it: 8 for "1.8.0_392", 17 for "17.0.2".
int major_of(const std::string& version) {
    const std::string first = version.starts_with("1.") ? version.substr(2) : version;
    return std::atoi(first.c_str());
}

int java_version(const std::string& version) {
    if (version.empty()) return 2;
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
    const std::string version = standin_version();
    if (mode == "-version") return java_version(version);
    if (!version.empty()) return java(major_of(version));
    if (mode.starts_with("@")) return java(17);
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
