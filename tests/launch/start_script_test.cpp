/*
 * Checks the texts with which a game process is started: argument quoting, the PowerShell script,
 * the POSIX script, and the choice of how a Java version receives its arguments. No script is run
 * here; strings are built and compared. The value from platform::java_argument_form travels inside
 * StartScriptPaths into the script builders and is also passed directly to java_arguments_text, so
 * that one choice decides both the script and the stored arguments. The PowerShell script is
 * compared as a whole, so a changed space or line ending fails, while the POSIX script is checked
 * by fragments and by their positions.
 */
#include "core/launch/start_script.hpp"

#include <gtest/gtest.h>

namespace tolvex::launch {
namespace {

TEST(ArgumentFile, Quoting) {
    struct Case {
        std::string arg, line;
    };
    // An argument becomes one double-quoted line in which backslash, quote, newline, carriage
    // return, tab and form feed are escaped, so a line break inside it cannot split it in two. The
    // four characters a, backslash, quote, b come out as a, two backslashes, an escaped quote, b.
    // A ${...} placeholder and UTF-8 text pass through unchanged, and an empty argument still
    // yields a pair of quotes, which keeps its place in the list.
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"with spaces", R"("with spaces")"},
        {R"(C:\Users\x)", R"("C:\\Users\\x")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"line\nbreak", R"("line\nbreak")"},
        {"cr\rtab\tff\f", R"("cr\rtab\tff\f")"},
        {"${auth_player_name}", R"("${auth_player_name}")"},
        {"Ünïcödé ✓", "\"Ünïcödé ✓\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(escape_arg_for_argfile(c.arg), c.line);
    }
    // The line ending is a separator and not a terminator: no arguments give an empty text, and
    // two arguments give one CRLF with nothing after the last quote.
    EXPECT_EQ(argument_file_text({}), "");
    EXPECT_EQ(argument_file_text({"a", "b c"}), "\"a\"\r\n\"b c\"");
}

TEST(PowerShellScript, GoldenText) {
    // The members are filled by position, and most are plain strings, so swapping two neighbours
    // would still compile and only the expected text would show it. The folder name holds an
    // apostrophe on purpose, because that character would end a single-quoted PowerShell literal.
    StartScriptPaths p{R"(C:\Java\bin\javaw.exe)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft-launch-ID.args)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft-launch-ID.pid)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft-launcher-script-error-ID.log)",
                       "",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\logs\game-output-ID.log)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\logs\game-output-ID.err.log)",
                       platform::java_argument_form(17, platform::JavaSystem::Windows),
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft-launch-ID.args)"};
    // The same folder as it has to read inside a single-quoted literal, with its apostrophe
    // doubled.
    const std::string d = R"(C:\Users\O''Brien\AppData\Roaming\TolvexLauncher)";
    // Start-Process passes the argument string on without quoting it, so the literal carries its
    // own double quotes around the @ and the path. Without them a folder name with a space would
    // reach Java as two arguments.
    const std::string java_args = "  $javaArgs = '\"@" + d + "\\minecraft-launch-ID.args\"'\r\n";
    // Builds the whole expected script around the one line that depends on the argument form. The
    // parameter hides the outer java_args, so each call states which line it expects.
    auto want = [&](const std::string& java_args) {
        // The order of the script matters. The three paths used by catch and finally are set
        // before try, so they exist whatever fails inside it. Reading $process.Handle early keeps
        // the exit code available after the process has ended. The old exit file is removed before
        // the pid is published, and the exit code is written to a .tmp name and then moved, so a
        // reader of the final name does not meet a half-written file.
        return "$ErrorActionPreference = 'Stop'\r\n"
               "$argFile = '" + d + "\\minecraft-launch-ID.args'\r\n"
               "$pidFile = '" + d + "\\minecraft-launch-ID.pid'\r\n"
               "$errorLog = '" + d + "\\minecraft-launcher-script-error-ID.log'\r\n"
               "try {\r\n"
               "  $java = 'C:\\Java\\bin\\javaw.exe'\r\n"
               "  $workDir = '" + d + "\\minecraft'\r\n"
               "  $launcherDir = '" + d + "'\r\n"
               "  $outLog = '" + d + "\\logs\\game-output-ID.log'\r\n"
               "  $errLog = '" + d + "\\logs\\game-output-ID.err.log'\r\n" +
               java_args +
               "  $process = Start-Process -FilePath $java -ArgumentList $javaArgs -WorkingDirectory $workDir -WindowStyle Normal -RedirectStandardOutput $outLog -RedirectStandardError $errLog -PassThru\r\n"
               "  $processHandle = $process.Handle\r\n"
               "  $exitCodeFile = Join-Path $launcherDir (\"minecraft-exit-\" + $process.Id + \".txt\")\r\n"
               "  Remove-Item -LiteralPath $exitCodeFile -ErrorAction SilentlyContinue\r\n"
               "  Set-Content -LiteralPath $pidFile -Value $process.Id -Encoding ascii\r\n"
               "  $process.WaitForExit()\r\n"
               "  Set-Content -LiteralPath ($exitCodeFile + '.tmp') -Value $process.ExitCode -Encoding ascii\r\n"
               "  Move-Item -LiteralPath ($exitCodeFile + '.tmp') -Destination $exitCodeFile -Force\r\n"
               "} catch {\r\n"
               "  Set-Content -LiteralPath $errorLog -Value $_.Exception.ToString() -Encoding utf8\r\n"
               "  exit 1\r\n"
               "} finally {\r\n"
               "  Remove-Item -LiteralPath $argFile -ErrorAction SilentlyContinue\r\n"
               "  Remove-Item -LiteralPath $pidFile -ErrorAction SilentlyContinue\r\n"
               "}\r\n";
    };
    EXPECT_EQ(powershell_start_script(p), want(java_args));
    // Java 8 is handed the command line that the argument file holds.
    p.form = platform::java_argument_form(8, platform::JavaSystem::Windows);
    EXPECT_EQ(powershell_start_script(p), want("  $javaArgs = Get-Content -LiteralPath $argFile -Raw -Encoding UTF8\r\n"));
}

// The one decision of how a Java takes its arguments, and the texts each form gets.
TEST(JavaArgumentForm, ArgumentFilesFromJava9AndTheCodePageOnWindows) {
    using platform::JavaSystem;
    using platform::JavaText;
    // One row per Java major version and system, with the two answers expected of
    // java_argument_form.
    struct Case {
        std::uint32_t major;
        JavaSystem system;
        bool argument_file;
        JavaText text;
    };
    // Versions 8 and 9 stand on either side of the switch to argument files. In these rows the
    // text encoding follows the system alone: both 8 and 17 give SystemCodePage on Windows, and 8
    // gives Bytes on Posix.
    for (auto c : {Case{5, JavaSystem::Posix, false, JavaText::Bytes}, Case{8, JavaSystem::Posix, false, JavaText::Bytes},
                   Case{9, JavaSystem::Posix, true, JavaText::Bytes}, Case{21, JavaSystem::Posix, true, JavaText::Bytes},
                   Case{8, JavaSystem::Windows, false, JavaText::SystemCodePage},
                   Case{17, JavaSystem::Windows, true, JavaText::SystemCodePage}}) {
        SCOPED_TRACE(c.major);
        const auto form = platform::java_argument_form(c.major, c.system);
        EXPECT_EQ(form.argument_file, c.argument_file);
        EXPECT_EQ(form.text, c.text);
    }
    const std::vector<std::string> args = {"-cp", R"(C:\a b\x.jar)", "Main", "", R"(q"uote)", R"(end\)", R"(a\\"b)"};
    const auto java8 = platform::java_argument_form(8, JavaSystem::Windows);
    EXPECT_EQ(java_arguments_text(java8, args, JavaSystem::Windows),
              R"(-cp "C:\a b\x.jar" Main "" "q\"uote" end\ "a\\\\\"b")");
    // Without an argument file, a POSIX shell gets a set -- command that loads the positional
    // parameters, one quoted value per continued line. Single quotes keep $HOME from being
    // expanded.
    EXPECT_EQ(java_arguments_text(platform::java_argument_form(8, JavaSystem::Posix), {"it's", "$HOME"}, JavaSystem::Posix),
              "set -- \\\n'it'\\''s' \\\n'$HOME'\n");
    EXPECT_EQ(java_arguments_text(platform::java_argument_form(17, JavaSystem::Windows), {"a", "b c"}, JavaSystem::Windows),
              "\"a\"\r\n\"b c\"");
}

// Both inputs become four bytes, hence eight Base64 characters with two of padding: 61 00 AC gives
// YQCs and the remaining 20 gives IA==. The second input is one code point in four UTF-8 bytes, so
// it must be decoded first and then split into surrogates.
TEST(PowerShellScript, EncodedCommandIsUtf16LittleEndianInBase64) {
    // "a€" is 61 00 AC 20; U+1F600 is the surrogate pair 3D D8 00 DE.
    EXPECT_EQ(powershell_encoded_command("a\xE2\x82\xAC"), "YQCsIA==");
    EXPECT_EQ(powershell_encoded_command("\xF0\x9F\x98\x80"), "PdgA3g==");
}

TEST(PowerShellScript, EveryQuoteCharacterIsDoubled) {
    // ' and the typographic single quotes U+2018..U+201B all end a PowerShell literal.
    EXPECT_EQ(escape_powershell_literal("a'b\u2018c\u2019d\u201Ae\u201Bf\u201Cg"),
              "a''b\u2018\u2018c\u2019\u2019d\u201A\u201Ae\u201B\u201Bf\u201Cg");
    // Dollar, backtick and double quote have no meaning inside a single-quoted literal, so they
    // must not be altered.
    EXPECT_EQ(escape_powershell_literal("C:\\$env:x`y\"z"), "C:\\$env:x`y\"z");
}

TEST(PosixScript, QuotingKeepsEveryByte) {
    // A single quote cannot be escaped inside single quotes in sh, so the text closes the literal,
    // adds \' and opens it again.
    EXPECT_EQ(sh_quote("it's $HOME `x`"), "'it'\\''s $HOME `x`'");
    StartScriptPaths p{"/usr/bin/java", "/d/a'b.args", "/d/mc", "/d/x.pid", "/d", "/d/e.log", "/d/s.sh", "/d/logs/o'.log", "",
                       platform::java_argument_form(17, platform::JavaSystem::Posix), "/d/a'b.args"};
    auto text = posix_start_script(p);
    EXPECT_TRUE(text.starts_with("#!/bin/sh\njava='/usr/bin/java'\nargFile='/d/a'\\''b.args'\n"));
    // Both variables are expanded inside double quotes, so a path with spaces stays one word.
    EXPECT_NE(text.find("\"$java\" \"@$argFile\""), std::string::npos);
    // An earlier game's exit file of the same pid goes before the launcher can learn the pid.
    const auto exit_name = text.find("exitFile=\"$launcherDir/minecraft-exit-$pid.txt\"\n"
                                     "if [ -e \"$exitFile\" ] || [ -h \"$exitFile\" ]; then rm -f -- \"$exitFile\"; fi\n");
    ASSERT_NE(exit_name, std::string::npos);
    // The exit file's name contains $pid, so the pid has to be taken from $! before that name can
    // be formed.
    EXPECT_LT(text.find("pid=$!\n"), exit_name);
    EXPECT_GT(text.find("> \"$pidFile\""), exit_name);
    EXPECT_NE(text.find("outLog='/d/logs/o'\\''.log'\n"), std::string::npos);
    EXPECT_NE(text.find("outCap=4194304\n"), std::string::npos);
}

} // namespace
} // namespace tolvex::launch
