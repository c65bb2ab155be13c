#pragma once
// Each test gets its own home and data folder: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR point into a fresh temporary folder that is removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::test {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    // XDG_DATA_HOME; the data folder is data_home()/TolvexLauncher.
    [[nodiscard]] std::filesystem::path data_home() const { return m_root / "data"; }
    [[nodiscard]] std::filesystem::path app_dir() const { return data_home() / "TolvexLauncher"; }
    [[nodiscard]] std::filesystem::path home() const { return m_root / "home"; }

    // Sets an environment variable for the lifetime of the sandbox and reloads the settings.
    void set_env(const std::string& name, const std::string& value);
    // Removes an environment variable for the lifetime of the sandbox and reloads the settings.
    void unset_env(const std::string& name);

private:
    std::filesystem::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A fixture holding a Sandbox.
class SandboxTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

// Writes a file, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a file whole ("" when missing).
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// The names of the entries of a folder, sorted; empty when missing.
[[nodiscard]] std::vector<std::string> folder_names(const std::filesystem::path& folder);

// A symbolic link at `link` to `target` (a file or a folder). A Windows test program under wine
// cannot make one through the system (wine's links are the Linux side's), so it makes it there
// with ln; wine shows such a link as a reparse point when it leads to a folder.
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);

// The folder of real-world sample files (game, service and launcher files).
[[nodiscard]] std::filesystem::path sample_data_dir();

} // namespace tolvex::test
