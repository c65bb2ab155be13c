#include "support/sandbox.hpp"

#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/common/uuid.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "support/run_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tolvex::test {
namespace fs = std::filesystem;
namespace {

void put_env(const std::string& name, const std::optional<std::string>& value) {
    platform::set_environment_variable(name.c_str(), value);
}

#ifdef _WIN32
fs::path make_root() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("tolvex-test-" + common::random_uuid_v4().substr(0, 8));
        std::error_code ec;
        if (fs::create_directory(p, ec)) return p;
    }
    throw std::runtime_error("no temporary folder could be made");
}
#else
fs::path make_root() {
    std::string tmpl = (fs::temp_directory_path() / "tolvex-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    return made;
}
#endif

} // namespace

Sandbox::Sandbox() {
    m_root = make_root();
    fs::create_directories(home());
    fs::create_directories(data_home());
    fs::create_directories(m_root / "config");
    fs::create_directories(m_root / "runtime");
    fs::permissions(m_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    set_env("HOME", home().string());
    set_env("XDG_DATA_HOME", data_home().string());
    set_env("XDG_CONFIG_HOME", (m_root / "config").string());
    set_env("XDG_RUNTIME_DIR", (m_root / "runtime").string());
#ifdef _WIN32
    // The roaming folder holds the data folder on Windows; other launchers' folders are looked
    // for in the home folder, as on Linux (there both are $HOME).
    set_env("TOLVEX_ROAMING_DIR", platform::path_to_utf8(data_home()));
    set_env("TOLVEX_IMPORT_ROAMING_DIR", platform::path_to_utf8(home()));
    set_env("TOLVEX_IMPORT_PROFILE_DIR", platform::path_to_utf8(home()));
#endif
}

Sandbox::~Sandbox() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) put_env(it->first, it->second);
    common::reload_settings();
    // Links the tests made are removed as links: MinGW's remove_all would follow them, out of the
    // sandbox or round a loop.
    (void)common::remove_tree(m_root);
#ifdef _WIN32
    // Wine cannot remove a link (it refuses a folder link and removes a file link's target), so
    // what links a test made on the Linux side are removed there, where rm never follows them.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(m_root, ec))) (void)run_linux_command("rm -rf " + shell_quote(command_path(m_root)));
#endif
}

void make_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    auto made = run_linux_command(fmt::format("ln -s {} {}", shell_quote(command_path(target)), shell_quote(command_path(link))));
    ASSERT_EQ(made.status, 0) << "cannot make the link " << platform::path_to_utf8(link);
#else
    fs::create_symlink(target, link);
#endif
}

void Sandbox::set_env(const std::string& name, const std::string& value) {
    m_saved.emplace_back(name, platform::environment_variable(name.c_str()));
    put_env(name, value);
    common::reload_settings();
}

void Sandbox::unset_env(const std::string& name) {
    m_saved.emplace_back(name, platform::environment_variable(name.c_str()));
    put_env(name, std::nullopt);
    common::reload_settings();
}

void write_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

fs::path sample_data_dir() {
    if (auto env = platform::environment_variable("TOLVEX_TEST_DATA_DIR")) return platform::path_from_utf8(*env);
    return fs::path(TOLVEX_TEST_DATA_DIR);
}

} // namespace tolvex::test
