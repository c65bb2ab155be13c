#include "support/standin_game.hpp"

#include <fstream>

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

} // namespace tolvex::test
