#include "import/kit.hpp"

#include "commands/registry.hpp"
#include "support/run_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

namespace tolvex::test {
namespace fs = std::filesystem;

void make_world(const fs::path& saves, const std::string& name, const std::map<std::string, std::string>& extra) {
    fs::create_directories(saves / name / "region");
    fs::copy_file(sample_data_dir() / "nbt" / "level-1.20.1-server.dat", saves / name / "level.dat",
                  fs::copy_options::overwrite_existing);
    write_file(saves / name / "region" / "r.0.0.mca", std::string(8192, 'r') + name);
    for (const auto& [rel, content] : extra) write_file(saves / name / rel, content);
}

std::map<std::string, std::string> tree_sha1(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(folder)) return out;
    auto r = run_command(fmt::format("cd '{}' && find . -type f -print0 | sort -z | xargs -0 -r sha1sum", folder.string()));
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 43) continue;
        std::string path = line.substr(42);
        if (path.starts_with("./")) path = path.substr(2);
        out[path] = line.substr(0, 40);
    }
    return out;
}

std::string sha1sum(const fs::path& file) {
    auto r = run_command(fmt::format("sha1sum '{}'", file.string()));
    if (r.status != 0 || r.out.size() < 40) return "";
    return r.out.substr(0, 40);
}


bridge::Reply call(const std::string& name, const std::string& payload) {
    auto v = json::parse(payload);
    EXPECT_TRUE(v) << v.error();
    if (!v) return fail(v.error());
    return bridge::invoke(commands::command_table(), name, *v);
}

bridge::Reply call_json(const std::string& name, const json::Value& payload) {
    return bridge::invoke(commands::command_table(), name, payload);
}

std::string text(const bridge::Reply& reply) {
    return reply ? json::write_compact(*reply) : "error: " + reply.error();
}

InvokeRun run_invoke(const std::string& name, const std::string& payload) {
    // The payload goes through a quoted here-document, so no shell expansion can change it.
    auto r = run_command(fmt::format("'{}/src/tolvex-invoke' '{}' \"$(cat <<'TOLVEX_EOF'\n{}\nTOLVEX_EOF\n)\" 2>&1",
                                     TOLVEX_BINARY_DIR, name, payload));
    return {r.status, r.out};
}

std::string quoted(const fs::path& path) { return json::Value(path.string()).dump(); }

} // namespace tolvex::test
