#include "import/kit.hpp"

#include "commands/registry.hpp"
#include "platform/links.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/path_text.hpp"
#include "support/run_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif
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

#ifdef _WIN32
// Windows has no coreutils: the digests come from the system's older CryptoAPI, not from the
// BCrypt calls the core itself uses, and the walk takes regular files only, links not followed.
std::string sha1sum(const fs::path& file) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return "";
        std::ostringstream all;
        all << in.rdbuf();
        bytes = all.str();
    }
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return "";
    HCRYPTHASH hash = 0;
    std::string out;
    if (::CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) {
        BYTE digest[20];
        DWORD size = sizeof digest;
        if (::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
            ::CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0))
            for (DWORD i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
        ::CryptDestroyHash(hash);
    }
    ::CryptReleaseContext(provider, 0);
    return out;
}

std::map<std::string, std::string> tree_sha1(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(folder)) return out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // MinGW's library takes a folder link for a folder: the link is judged by itself here.
        if (platform::is_link_or_reparse_point(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        const auto& entry = *it;
        if (!entry.is_regular_file()) continue;
        out[platform::path_to_utf8(fs::relative(entry.path(), folder).generic_wstring())] = sha1sum(entry.path());
    }
    return out;
}
#else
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
#endif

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
    // The payload is one argument of its own: no shell sees it. Standard error follows the output,
    // as the command-line tool's callers read the two together.
#ifdef _WIN32
    // The build's tolvex-invoke.exe, in src/ beside the test programs (a path from the Linux side
    // would not name it under wine).
    const fs::path program = platform::executable_path().parent_path() / "src" / "tolvex-invoke.exe";
#else
    const fs::path program = fs::path(TOLVEX_BINARY_DIR) / "src" / "tolvex-invoke";
#endif
    auto r = platform::run_process(platform::path_to_utf8(program), {name, payload},
                                   {.timeout = std::chrono::seconds(120)});
    if (!r) return {-1, r.error().message};
    std::string out = r->out + r->err;
#ifdef _WIN32
    // The program writes its lines in text mode, each ended by CR LF.
    for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
#endif
    return {r->exit_code, out};
}

std::string quoted(const fs::path& path) { return json::Value(platform::path_to_utf8(path)).dump(); }

} // namespace tolvex::test
