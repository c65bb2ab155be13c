#include "core/launch/start_script.hpp"

#include <gtest/gtest.h>

namespace tolvex::launch {
namespace {

TEST(ArgumentFile, Quoting) {
    struct Case {
        std::string arg, line;
    };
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
    EXPECT_EQ(argument_file_text({}), "");
    EXPECT_EQ(argument_file_text({"a", "b c"}), "\"a\"\r\n\"b c\"");
}

TEST(PowerShellScript, GoldenText) {
    StartScriptPaths p{R"(C:\Java\bin\javaw.exe)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft-launch-ID.args)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft-launch-ID.pid)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\minecraft-launcher-script-error-ID.log)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\launch-minecraft-ID.ps1)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\logs\game-output-ID.log)",
                       R"(C:\Users\O'Brien\AppData\Roaming\TolvexLauncher\logs\game-output-ID.err.log)"};
    const std::string d = R"(C:\Users\O''Brien\AppData\Roaming\TolvexLauncher)";
    const std::string want =
        "\xEF\xBB\xBF"
        "$ErrorActionPreference = 'Stop'\r\n"
        "try {\r\n"
        "  $java = 'C:\\Java\\bin\\javaw.exe'\r\n"
        "  $argFile = '" + d + "\\minecraft-launch-ID.args'\r\n"
        "  $workDir = '" + d + "\\minecraft'\r\n"
        "  $pidFile = '" + d + "\\minecraft-launch-ID.pid'\r\n"
        "  $launcherDir = '" + d + "'\r\n"
        "  $outLog = '" + d + "\\logs\\game-output-ID.log'\r\n"
        "  $errLog = '" + d + "\\logs\\game-output-ID.err.log'\r\n"
        "  $process = Start-Process -FilePath $java -ArgumentList ('\"@' + $argFile + '\"') -WorkingDirectory $workDir -WindowStyle Normal -RedirectStandardOutput $outLog -RedirectStandardError $errLog -PassThru\r\n"
        "  $processHandle = $process.Handle\r\n"
        "  $exitCodeFile = Join-Path $launcherDir (\"minecraft-exit-\" + $process.Id + \".txt\")\r\n"
        "  Remove-Item -LiteralPath $exitCodeFile -ErrorAction SilentlyContinue\r\n"
        "  Set-Content -LiteralPath $pidFile -Value $process.Id -Encoding ascii\r\n"
        "  $process.WaitForExit()\r\n"
        "  Set-Content -LiteralPath ($exitCodeFile + '.tmp') -Value $process.ExitCode -Encoding ascii\r\n"
        "  Move-Item -LiteralPath ($exitCodeFile + '.tmp') -Destination $exitCodeFile -Force\r\n"
        "} catch {\r\n"
        "  Set-Content -LiteralPath '" + d + "\\minecraft-launcher-script-error-ID.log' -Value $_.Exception.ToString() -Encoding utf8\r\n"
        "  exit 1\r\n"
        "} finally {\r\n"
        "  Remove-Item -LiteralPath '" + d + "\\minecraft-launch-ID.args' -ErrorAction SilentlyContinue\r\n"
        "  Remove-Item -LiteralPath '" + d + "\\minecraft-launch-ID.pid' -ErrorAction SilentlyContinue\r\n"
        "  Remove-Item -LiteralPath '" + d + "\\launch-minecraft-ID.ps1' -ErrorAction SilentlyContinue\r\n"
        "}\r\n";
    EXPECT_EQ(powershell_start_script(p), want);
}

TEST(PowerShellScript, EveryQuoteCharacterIsDoubled) {
    // ' and the typographic single quotes U+2018..U+201B all end a PowerShell literal.
    EXPECT_EQ(escape_powershell_literal("a'b\u2018c\u2019d\u201Ae\u201Bf\u201Cg"),
              "a''b\u2018\u2018c\u2019\u2019d\u201A\u201Ae\u201B\u201Bf\u201Cg");
    EXPECT_EQ(escape_powershell_literal("C:\\$env:x`y\"z"), "C:\\$env:x`y\"z");
}

TEST(PosixScript, QuotingKeepsEveryByte) {
    EXPECT_EQ(sh_quote("it's $HOME `x`"), "'it'\\''s $HOME `x`'");
    StartScriptPaths p{"/usr/bin/java", "/d/a'b.args", "/d/mc", "/d/x.pid", "/d", "/d/e.log", "/d/s.sh", "/d/logs/o'.log", ""};
    auto text = posix_start_script(p);
    EXPECT_TRUE(text.starts_with("#!/bin/sh\njava='/usr/bin/java'\nargFile='/d/a'\\''b.args'\n"));
    EXPECT_NE(text.find("\"$java\" \"@$argFile\""), std::string::npos);
    // An earlier game's exit file of the same pid goes before the launcher can learn the pid.
    const auto exit_name = text.find("exitFile=\"$launcherDir/minecraft-exit-$pid.txt\"\n"
                                     "if [ -e \"$exitFile\" ] || [ -h \"$exitFile\" ]; then rm -f -- \"$exitFile\"; fi\n");
    ASSERT_NE(exit_name, std::string::npos);
    EXPECT_LT(text.find("pid=$!\n"), exit_name);
    EXPECT_GT(text.find("> \"$pidFile\""), exit_name);
    EXPECT_NE(text.find("outLog='/d/logs/o'\\''.log'\n"), std::string::npos);
    EXPECT_NE(text.find("outCap=4194304\n"), std::string::npos);
}

} // namespace
} // namespace tolvex::launch
