#include "core/launch/start_script.hpp"

#include "core/common/utf8.hpp"
#include "core/servers/base64.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

namespace tolvex::launch {

std::string escape_arg_for_argfile(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\f': out += "\\f"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string argument_file_text(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += "\r\n";
        out += escape_arg_for_argfile(args[i]);
    }
    return out;
}

std::string windows_command_line_text(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        out += platform::quote_windows_argument(std::string_view(args[i]));
    }
    return out;
}

std::string posix_argument_words(const std::vector<std::string>& args) {
    std::string out = "set --";
    for (const auto& a : args) out += " \\\n" + sh_quote(a);
    return out + "\n";
}

std::string java_arguments_text(const platform::JavaArgumentForm& form, const std::vector<std::string>& args,
                                platform::JavaSystem system) {
    if (form.argument_file) return argument_file_text(args);
    return system == platform::JavaSystem::Windows ? windows_command_line_text(args) : posix_argument_words(args);
}

std::string escape_powershell_literal(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            out += "''";
            continue;
        }
        // U+2018..U+201B are E2 80 98..9B in UTF-8.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
            static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
            std::string_view q = text.substr(i, 3);
            out += q;
            out += q;
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string powershell_start_script(const StartScriptPaths& p) {
    auto lit = [](const std::string& s) { return "'" + escape_powershell_literal(s) + "'"; };
    // Java 9 and later read the argument file themselves; older ones are handed the command line
    // the file holds (written as UTF-8, each character one the system's code page can spell).
    const std::string java_args = p.form.argument_file ? lit("\"@" + p.java_arg_file + "\"")
                                                       : "Get-Content -LiteralPath $argFile -Raw -Encoding UTF8";
    const std::vector<std::string> lines = {
        "$ErrorActionPreference = 'Stop'",
        "$argFile = " + lit(p.arg_file),
        "$pidFile = " + lit(p.pid_file),
        "$errorLog = " + lit(p.error_log),
        "try {",
        "  $java = " + lit(p.java),
        "  $workDir = " + lit(p.work_dir),
        "  $launcherDir = " + lit(p.launcher_dir),
        "  $outLog = " + lit(p.output_log),
        "  $errLog = " + lit(p.error_output_log),
        "  $javaArgs = " + java_args,
        "  $process = Start-Process -FilePath $java -ArgumentList $javaArgs -WorkingDirectory $workDir "
        "-WindowStyle Normal -RedirectStandardOutput $outLog -RedirectStandardError $errLog -PassThru",
        // Reading the handle makes the process object keep it. Without it, a game that has ended
        // before WaitForExit returns can leave ExitCode empty, and a crash without a crash report
        // would then pass for a normal end.
        "  $processHandle = $process.Handle",
        // A file an earlier game with this pid left goes before the launcher learns the pid, so
        // that it never passes for this game's; this game's is written beside it and renamed into
        // place, so that a reader never sees it empty.
        "  $exitCodeFile = Join-Path $launcherDir (\"minecraft-exit-\" + $process.Id + \".txt\")",
        "  Remove-Item -LiteralPath $exitCodeFile -ErrorAction SilentlyContinue",
        "  Set-Content -LiteralPath $pidFile -Value $process.Id -Encoding ascii",
        "  $process.WaitForExit()",
        "  Set-Content -LiteralPath ($exitCodeFile + '.tmp') -Value $process.ExitCode -Encoding ascii",
        "  Move-Item -LiteralPath ($exitCodeFile + '.tmp') -Destination $exitCodeFile -Force",
        "} catch {",
        "  Set-Content -LiteralPath $errorLog -Value $_.Exception.ToString() -Encoding utf8",
        "  exit 1",
        "} finally {",
        "  Remove-Item -LiteralPath $argFile -ErrorAction SilentlyContinue",
        "  Remove-Item -LiteralPath $pidFile -ErrorAction SilentlyContinue",
        "}",
    };
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

std::string powershell_encoded_command(std::string_view script) {
    std::string utf16le;
    auto unit = [&](std::uint32_t u) {
        utf16le += static_cast<char>(u & 0xFF);
        utf16le += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < script.size();) {
        const std::int32_t c = common::next_code_point(script, i);
        const std::uint32_t cp = c < 0 ? 0xFFFDu : static_cast<std::uint32_t>(c);
        if (cp < 0x10000) {
            unit(cp);
        } else {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return servers::base64_encode(utf16le);
}

std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string posix_start_script(const StartScriptPaths& p) {
    std::string out;
    out += "#!/bin/sh\n";
    out += "java=" + sh_quote(p.java) + "\n";
    out += "argFile=" + sh_quote(p.arg_file) + "\n";
    out += "workDir=" + sh_quote(p.work_dir) + "\n";
    out += "pidFile=" + sh_quote(p.pid_file) + "\n";
    out += "launcherDir=" + sh_quote(p.launcher_dir) + "\n";
    out += "errorLog=" + sh_quote(p.error_log) + "\n";
    out += "script=" + sh_quote(p.script) + "\n";
    out += "outLog=" + sh_quote(p.output_log) + "\n";
    out += fmt::format("outCap={}\n", GameOutputCap);
    // The game writes into a pipe whose reader keeps the first outCap bytes and drains the rest (or
    // all of it when the log cannot be opened), so the game never stalls or dies on its output.
    // The script puts that pipeline in the background and ends, so the launcher starts it as the
    // one process between itself and the game; Java is forked from it and started at once.
    // The pid file is written by one write of the whole line, which a reader sees whole or not at
    // all (the launcher takes it once its line end is there, and then removes it); the error log
    // and the exit-code file are renamed into place whole. An exit-code file an earlier game with
    // the same pid left is removed before the pid file is written (the launcher never takes it for
    // this game's; rm, a program of its own, runs only when there is one, as the game's start shares
    // the machine with it), and this game's is written as soon as it ends; the wrapper's own files
    // go once the pipe has closed, which tells a reader that the log is complete. A game that ended at once
    // has its pid file kept until the launcher has taken it (five seconds at most; the launcher,
    // which watches the folder while the wrapper is at work, takes it as it appears), or the
    // launcher would never learn its pid.
    out += R"(finish() {
i=0
while [ -e "$pidFile" ] && [ "$i" -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
rm -f -- "$argFile" "$pidFile" "$script"
}
fail() { printf '%s\n' "$1" > "$errorLog.tmp" && mv -f -- "$errorLog.tmp" "$errorLog"; finish; exit 1; }
cd -- "$workDir" 2>/dev/null || fail "Cannot enter the game folder $workDir"
[ -f "$java" ] && [ -x "$java" ] || command -v -- "$java" >/dev/null 2>&1 || fail "Java program not found: $java"
run() {
)";
    // A Java without argument files takes the words the argument file holds (sourced: "set --").
    out += p.form.argument_file ? "\"$java\" \"@$argFile\" </dev/null 2>&1 &\n"
                                : ". \"$argFile\" || fail \"Cannot read $argFile\"\n\"$java\" \"$@\" </dev/null 2>&1 &\n";
    out += R"(pid=$!
exitFile="$launcherDir/minecraft-exit-$pid.txt"
if [ -e "$exitFile" ] || [ -h "$exitFile" ]; then rm -f -- "$exitFile"; fi
printf '%s\n' "$pid" > "$pidFile" || fail "Cannot write $pidFile"
wait "$pid"
code=$?
printf '%s\n' "$code" > "$exitFile.tmp" && mv -f -- "$exitFile.tmp" "$exitFile"
}
run | { { { head -c "$outCap"; cat >/dev/null; } > "$outLog" 2>/dev/null || cat >/dev/null; }; finish; } &
)";
    return out;
}

} // namespace tolvex::launch
