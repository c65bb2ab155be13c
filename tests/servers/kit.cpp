#include "kit.hpp"

#include "core/servers/nbt.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"

namespace tolvex::servers::test {
namespace fs = std::filesystem;

fs::path node_peer_dir() { return fs::path(TOLVEX_SOURCE_DIR) / "tests" / "servers" / "node"; }

bool node_peers_installed() {
    std::error_code ec;
    return fs::exists(node_peer_dir() / "node_modules" / "prismarine-nbt", ec) &&
           fs::exists(node_peer_dir() / "node_modules" / "minecraft-protocol", ec);
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

std::optional<std::string> run_nbt_peer(const std::string& args) {
    auto r = tolvex::test::run_command("node " + shell_quote((node_peer_dir() / "nbt_peer.js").string()) + " " + args);
    if (r.status != 0) return std::nullopt;
    return r.out;
}

void write_world(const fs::path& saves, const std::string& folder, const std::string& data_tags) {
    NbtBuilder b;
    b.root().compound("Data").raw(data_tags).end().end();
    tolvex::test::write_file(saves / folder / "level.dat", gzip(b.bytes()));
}

} // namespace tolvex::servers::test
