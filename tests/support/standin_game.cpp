#include "support/standin_game.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace tolvex::test {

namespace {
// An escape takes two characters at once, so an escaped backslash followed by n gives a backslash
// and an n, not a line break. Other escaped characters, such as a quote, stand for themselves, and
// a lone backslash at the end is kept.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'f': out += '\f'; break;
        default: out += c;
        }
    }
    return out;
}
} // namespace

std::optional<StandinReport> read_standin_report(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    StandinReport r;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first = splits, so arg=-Da=b gives the key arg and the value -Da=b. The value
        // is unescaped after the line is cut, so it may hold line breaks.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = unescape(line.substr(eq + 1));
        if (key == "pid") r.pid = std::stol(value);
        else if (key == "cwd") r.cwd = value;
        else if (key == "maxHeap") r.max_heap = std::stoll(value);
        else if (key == "child") r.child = std::stol(value);
        else if (key == "arg") r.args.push_back(value);
    }
    return r;
}

namespace {
std::string sh_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace

std::filesystem::path write_recording_java(const std::filesystem::path& home, int major,
                                           const std::filesystem::path& record, const RecordingJavaOptions& options) {
    // Major 8 gives 1.8.0_392 and 17 gives 17.0.2, as Java dropped the leading "1." with 9.
    const std::string version = major <= 8 ? fmt::format("1.{}.0_392", major) : fmt::format("{}.0.2", major);
    write_text(home / "release", fmt::format("JAVA_VERSION=\"{}\"\n", version));
    const auto program = home / "bin" / "java";
    const std::string rec = sh_quoted(record.string());
    std::string text = "#!/bin/sh\n";
    text += fmt::format("if [ \"$1\" = -version ]; then echo 'openjdk version \"{}\"' >&2; exit 0; fi\n", version);
    if (!options.installer_payload.empty())
        text += fmt::format("if [ \"$1\" = -jar ] && [ \"$3\" = --installClient ]; then\n"
                            "  cp -R {}/. \"$4/\" || exit 3\n"
                            "  echo 'Installed by the stand-in'\n"
                            "  exit 0\n"
                            "fi\n",
                            sh_quoted(options.installer_payload.string()));
    if (options.jar_runs_on_the_machines_java)
        text += fmt::format("if [ \"$1\" = -jar ]; then exec {} \"$@\"; fi\n", sh_quoted(java_program().string()));
    if (!options.games.empty()) text += fmt::format("echo $$ >> {}\n", sh_quoted(options.games.string()));
    // The word after -cp is stepped over, so a class path is not taken for the main class. The
    // loop stops at the first word without a dash, so the game's own "--" options after it pass.
    if (major <= 8) {
        // Java 8's launcher reads its options up to the main class: it knows no argument files (a
        // leading "@file" is taken for the main class) and no "--" options.
        text += R"(skip=
for a in "$@"; do
  if [ -n "$skip" ]; then skip=; continue; fi
  case "$a" in
    -cp|-classpath) skip=1 ;;
    @*) echo "Error: Could not find or load main class $a" >&2; exit 1 ;;
    --*) echo "Unrecognized option: $a" >&2
         echo "Error: Could not create the Java Virtual Machine." >&2
         echo "Error: A fatal exception has occurred. Program will exit." >&2; exit 1 ;;
    -*) ;;
    *) break ;;
  esac
done
)";
    }
    // The quoted path and .tmp join into one shell word. printf repeats its format, which puts a
    // NUL after each argument, and the final mv keeps a reader from seeing a half-written record.
    text += fmt::format("case \"$1\" in\n"
                        "  @*) {{ printf 'argfile\\n'; cat -- \"${{1#@}}\"; }} > {0}.tmp ;;\n"
                        "  *) {{ printf 'argv\\n'; printf '%s\\0' \"$@\"; }} > {0}.tmp ;;\n"
                        "esac\n"
                        "mv -f -- {0}.tmp {0}\n",
                        rec);
    // games wins over hold_until when both are set. exec keeps the pid, so the process the
    // launcher started becomes the machine's java itself.
    if (!options.games.empty())
        text += fmt::format("while [ ! -e {}\"$$\" ]; do sleep 0.05; done\n", sh_quoted(options.release_prefix));
    else if (options.hold_until.empty())
        text += fmt::format("exec {} \"$@\"\n", sh_quoted(java_program().string()));
    else
        text += fmt::format("while [ ! -e {0} ]; do sleep 0.05; done\n", sh_quoted(options.hold_until.string()));
    write_text(program, text);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

std::optional<RecordedJava> read_recorded_java(const std::filesystem::path& record) {
    std::ifstream in(record, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    RecordedJava out;
    if (all.starts_with("argv\n")) {
        // Its command line: each argument ended by a NUL.
        for (std::size_t at = 5; at < all.size();) {
            // Arguments cannot hold a NUL, so empty ones and ones with line breaks come back
            // whole.
            auto end = all.find('\0', at);
            if (end == std::string::npos) end = all.size();
            out.args.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    if (!all.starts_with("argfile\n")) return std::nullopt;
    out.argument_file = true;
    // The launcher's argument file: each argument in double quotes with \\, \", \r, \n, \t and \f
    // escaped, one per line, lines ending in CR LF.
    for (std::size_t at = 8; at < all.size();) {
        auto end = all.find("\r\n", at);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        // The length check keeps a line of one quote from counting as both its ends; lines not in
        // quotes are skipped.
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') out.args.push_back(unescape(line.substr(1, line.size() - 2)));
        at = end + 2;
    }
    return out;
}

std::optional<std::vector<std::string>> read_recorded_java_args(const std::filesystem::path& record) {
    auto recorded = read_recorded_java(record);
    if (!recorded) return std::nullopt;
    return recorded->args;
}

} // namespace tolvex::test
