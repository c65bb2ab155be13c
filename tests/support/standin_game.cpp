#include "support/standin_game.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace tolvex::test {

namespace {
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
                                           const std::filesystem::path& record) {
    const std::string version = major <= 8 ? fmt::format("1.{}.0_392", major) : fmt::format("{}.0.2", major);
    write_text(home / "release", fmt::format("JAVA_VERSION=\"{}\"\n", version));
    const auto program = home / "bin" / "java";
    write_text(program, fmt::format("#!/bin/sh\n"
                                    "if [ \"$1\" = -version ]; then echo 'openjdk version \"{}\"' >&2; exit 0; fi\n"
                                    "case \"$1\" in @*) cp -- \"${{1#@}}\" {}.tmp && mv -f -- {}.tmp {} ;; esac\n"
                                    "exec {} \"$@\"\n",
                                    version, sh_quoted(record.string()), sh_quoted(record.string()),
                                    sh_quoted(record.string()), sh_quoted(java_program().string())));
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

std::optional<std::vector<std::string>> read_recorded_java_args(const std::filesystem::path& record) {
    std::ifstream in(record, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // The launcher's argument file: each argument in double quotes with \\, \", \r, \n, \t and \f
    // escaped, one per line, lines ending in CR LF.
    std::vector<std::string> args;
    const std::string all = text.str();
    for (std::size_t at = 0; at < all.size();) {
        auto end = all.find("\r\n", at);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') args.push_back(unescape(line.substr(1, line.size() - 2)));
        at = end + 2;
    }
    return args;
}

} // namespace tolvex::test
