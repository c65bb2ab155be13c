// The launch's detached start on Windows, the whole way: the argument file and start script are
// written in the data folder, the interpreter is started through CreateProcessW, and the pid and
// exit-code files come back. PowerShell does not run under wine, so the helper program stands in
// for it (reading the script's values as PowerShell would) and for Java.
#include "core/launch/detached_start.hpp"

#include "core/common/data_dir.hpp"
#include "platform/process_control.hpp"

#include "kit.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

namespace tolvex::launch {
namespace {

namespace fs = std::filesystem;
using test::wait_for;

class DetachedStartWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is the roaming folder's, which is the wine prefix's in these tests; it is
        // removed afterwards when this test made it.
        m_data = common::app_data_dir();
        m_made_data = !fs::exists(m_data);
        fs::create_directories(m_data);
        const std::string helper = test::windows::helper_path().string();
        set_script_interpreter_for_tests(ScriptInterpreter{helper, {"interpreter", "-NoProfile", "-File"}});
    }
    void TearDown() override {
        set_script_interpreter_for_tests(std::nullopt);
        std::error_code ec;
        if (m_made_data) fs::remove_all(m_data, ec);
    }
    [[nodiscard]] std::vector<fs::path> start_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_data, ec)) {
            auto name = e.path().filename().string();
            if (name.starts_with("launch-minecraft-") || name.starts_with("minecraft-launch-")) out.push_back(e.path());
        }
        return out;
    }

    fs::path m_data;
    bool m_made_data = false;
};

TEST_F(DetachedStartWindows, GamePidAndExitCodeComeBack) {
    const std::string java = test::windows::helper_path().string();
    auto started = launch_detached(java, {"exit", "7", "300"});
    ASSERT_TRUE(started) << started.error();
    const std::uint32_t pid = started->pid;
    EXPECT_TRUE(platform::is_process_running(pid));
    auto id = platform::process_identity(pid);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->image, std::string(TOLVEX_WIN_HELPER)) << "the pid is the game's, not the interpreter's";
    EXPECT_EQ(started->argument_file.parent_path(), m_data);

    const fs::path exit_file = m_data / ("minecraft-exit-" + std::to_string(pid) + ".txt");
    ASSERT_TRUE(wait_for([&] { return fs::exists(exit_file) && start_files().empty(); }));
    EXPECT_EQ(test::windows::slurp(exit_file), "7\r\n");
    EXPECT_FALSE(platform::is_process_running(pid));
    fs::remove(exit_file);
}

TEST_F(DetachedStartWindows, TheScriptIsPowerShellsWithItsName) {
    // A game that runs a while leaves the start's files in place to look at.
    auto started = launch_detached(test::windows::helper_path().string(), {"exit", "0", "3000"});
    ASSERT_TRUE(started) << started.error();
    auto files = start_files();
    auto script = std::find_if(files.begin(), files.end(), [](const fs::path& p) { return p.extension() == ".ps1"; });
    ASSERT_NE(script, files.end());
    EXPECT_TRUE(script->filename().string().starts_with("launch-minecraft-"));
    const std::string text = test::windows::slurp(*script);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF$ErrorActionPreference = 'Stop'\r\n"));
    EXPECT_NE(text.find("  $processHandle = $process.Handle\r\n"), std::string::npos);
    EXPECT_TRUE(platform::kill_process_tree(started->pid));
    ASSERT_TRUE(wait_for([&] { return start_files().empty(); }));
    std::error_code ec;
    fs::remove(m_data / ("minecraft-exit-" + std::to_string(started->pid) + ".txt"), ec);
}

TEST_F(DetachedStartWindows, AJavaThatCannotStartReportsTheScriptsError) {
    auto started = launch_detached("C:\\no\\java\\bin\\javaw.exe", {"exit", "0", "0"});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Minecraft launcher script failed: System.ComponentModel.Win32Exception"))
        << started.error();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_data, ec))
        if (e.path().filename().string().starts_with("minecraft-launcher-script-error-")) fs::remove(e.path(), ec);
}

TEST_F(DetachedStartWindows, AnInterpreterThatCannotStartIsReported) {
    set_script_interpreter_for_tests(ScriptInterpreter{"C:\\no\\powershell.exe", {"-File"}});
    auto started = launch_detached("javaw.exe", {});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Could not start Minecraft launcher script: ")) << started.error();
    EXPECT_TRUE(start_files().empty()) << "the argument file and the script are removed";
}

} // namespace
} // namespace tolvex::launch
