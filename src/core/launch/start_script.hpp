#pragma once
// The texts of a detached start: the Java argument file, Windows' PowerShell start script and the
// POSIX sh wrapper that plays the same part here. Pure text generators, so every platform's format
// is checked on every platform. Which of Java's forms they use (an argument file, or every argument
// on Java's command line) is platform::java_argument_form's one decision.
#include "platform/path_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::launch {

// One argument as a line of a Java argument file: backslashes doubled, double quotes escaped, and
// carriage return, line feed, tab and form feed written as \r \n \t \f (the argument-file reader
// would otherwise end or split the argument there), all inside double quotes.
[[nodiscard]] std::string escape_arg_for_argfile(std::string_view arg);

// The whole argument file: one escaped argument per line, CR LF between lines, none after the last.
[[nodiscard]] std::string argument_file_text(const std::vector<std::string>& args);

// Every argument as one Windows command line (quote_windows_argument of each, spaces between), as
// a Java without argument files is given them.
[[nodiscard]] std::string windows_command_line_text(const std::vector<std::string>& args);

// The arguments as the POSIX wrapper reads them for a Java without argument files: one sh command
// "set --" with every argument as a single-quoted word, which the wrapper sources.
[[nodiscard]] std::string posix_argument_words(const std::vector<std::string>& args);

// What the launcher writes into the start's argument file for a Java of `form`: the argument file
// (Java 9 and later), else the command line (Windows) or the sh words (POSIX) the wrapper hands on.
[[nodiscard]] std::string java_arguments_text(const platform::JavaArgumentForm& form, const std::vector<std::string>& args,
                                              platform::JavaSystem system = platform::this_java_system());

// The values a start script embeds.
struct StartScriptPaths {
    std::string java;       // the Java program as the caller gave it
    std::string arg_file;
    std::string work_dir;   // the game folder
    std::string pid_file;
    std::string launcher_dir; // the data folder, where the exit-code file goes
    std::string error_log;
    std::string script;     // the script itself
    // Where the game's own output goes: standard output and error together on POSIX (cut at
    // GameOutputCap), standard output on Windows, whose Start-Process cannot send both to one file.
    std::string output_log;
    std::string error_output_log; // Windows: the game's standard error
    // How Java takes its arguments; with an argument file, `java_arg_file` is that file's path as
    // Java is given it (on Windows a form the code page can spell, which may be relative to the game
    // folder).
    platform::JavaArgumentForm form;
    std::string java_arg_file;
};

// The most of the game's output the POSIX wrapper keeps per launch; the rest is read and dropped,
// so a chatty game never blocks on a full pipe.
inline constexpr std::size_t GameOutputCap = 4u << 20;

// A PowerShell single-quoted literal's content: every quote character PowerShell ends such a string
// at (' and U+2018 to U+201B) doubled.
[[nodiscard]] std::string escape_powershell_literal(std::string_view text);

// The PowerShell start script, CR LF after every line. It is given to PowerShell as a command
// (powershell_encoded_command), not as a script file: an execution policy that Group Policy sets
// overrides "-ExecutionPolicy Bypass" and refuses script files, never a command. It caches the
// game's process handle right after the start, so the exit code can be read after the wait. Java 9
// and later get "@argfile"; older ones get the command line that the argument file then holds.
[[nodiscard]] std::string powershell_start_script(const StartScriptPaths& paths);

// The value of PowerShell's "-EncodedCommand": the script as UTF-16LE, in Base64.
[[nodiscard]] std::string powershell_encoded_command(std::string_view script);

// The longest command line Windows' CreateProcessW takes, in UTF-16 code units with its final zero.
inline constexpr std::size_t WindowsCommandLineMax = 32767;

// A POSIX sh single-quoted word for `text`.
[[nodiscard]] std::string sh_quote(std::string_view text);

// The sh wrapper with the same protocol: starts Java with "@argfile" (or, for a Java without argument
// files, with the words the argument file holds) in the game folder, its standard
// output and error through a pipe into the output log (the first GameOutputCap bytes), writes the
// pid file (the whole line in one write), waits for the game, writes "minecraft-exit-{pid}.txt"
// (under a temporary name, then renamed, so a reader never sees half a number), removes its own
// files once the output has been written; on a failure before the game runs it writes the error log
// and exits 1. The script runs all that in the background and ends at once (start it with
// platform::spawn_self_detaching), so the only process between the launcher and Java is its fork.
[[nodiscard]] std::string posix_start_script(const StartScriptPaths& paths);

} // namespace tolvex::launch
