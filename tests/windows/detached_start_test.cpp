// The launch's detached start on Windows, the whole way: the argument file and start script are
// written in the data folder, the interpreter is started through CreateProcessW, and the pid and
// exit-code files come back. PowerShell does not run under wine, so the helper program stands in
// for it (reading the script's values as PowerShell would) and for Java.
#include "core/launch/detached_start.hpp"

#include "core/common/data_dir.hpp"
#include "core/launch/status.hpp"
#include "platform/path_text.hpp"
#include "platform/process_control.hpp"

#include "kit.hpp"
#include "support/sandbox.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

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
        set_script_interpreter_for_tests(ScriptInterpreter{helper, {"interpreter"}});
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
    auto started = launch_detached(java, {"exit", "7", "300"}, 17);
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

// PowerShell is given the script as a command: no script file is written, so no execution policy
// can refuse it. The argument file stays while the game runs.
TEST_F(DetachedStartWindows, NoScriptFileIsWritten) {
    auto started = launch_detached(test::windows::helper_path().string(), {"exit", "0", "3000"}, 17);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(start_files(), std::vector<fs::path>{started->argument_file});
    EXPECT_TRUE(started->script.empty());
    EXPECT_TRUE(platform::kill_process_tree(started->pid));
    ASSERT_TRUE(wait_for([&] { return start_files().empty(); }));
    std::error_code ec;
    fs::remove(m_data / ("minecraft-exit-" + std::to_string(started->pid) + ".txt"), ec);
}

TEST_F(DetachedStartWindows, AJavaThatCannotStartReportsTheScriptsError) {
    auto started = launch_detached("C:\\no\\java\\bin\\javaw.exe", {"exit", "0", "0"}, 17);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Minecraft launcher script failed: System.ComponentModel.Win32Exception"))
        << started.error();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_data, ec))
        if (e.path().filename().string().starts_with("minecraft-launcher-script-error-")) fs::remove(e.path(), ec);
}

TEST_F(DetachedStartWindows, AnInterpreterThatCannotStartIsReported) {
    set_script_interpreter_for_tests(ScriptInterpreter{"C:\\no\\powershell.exe", {"-File"}});
    auto started = launch_detached("javaw.exe", {"exit", "0", "0"}, 17);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Could not start Minecraft launcher script: ")) << started.error();
    EXPECT_TRUE(start_files().empty()) << "the argument file and the script are removed";
}

// A copy of the helper at `path` that stands in for Java `version` (see the helper's modes).
fs::path standin_java(const fs::path& path, const std::string& version) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << test::windows::slurp(test::windows::helper_path())
                                          << "\nTOLVEX_JAVA_VERSION=" << version << "\n";
    return path;
}

// What a stand-in Java recorded with -Dstandin.record: its working folder and its arguments.
struct JavaRecord {
    fs::path cwd;
    std::vector<std::string> args;
};
std::optional<JavaRecord> read_java_record(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    JavaRecord r;
    std::istringstream in(test::windows::slurp(path));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("cwd=")) r.cwd = platform::path_from_utf8(line.substr(4));
        if (line.starts_with("arg=")) r.args.push_back(line.substr(4));
    }
    return r;
}

// The text after `option` in `args`, or "<none>".
std::string value_after(const std::vector<std::string>& args, const std::string& option) {
    auto it = std::find(args.begin(), args.end(), option);
    return it == args.end() || it + 1 == args.end() ? "<none>" : *(it + 1);
}

std::string exit_code_of(const fs::path& data, std::uint32_t pid) {
    const fs::path exit_file = data / ("minecraft-exit-" + std::to_string(pid) + ".txt");
    if (!wait_for([&] { return fs::exists(exit_file); })) return "<none>";
    std::string code = test::windows::slurp(exit_file);
    std::error_code ec;
    fs::remove(exit_file, ec);
    return code;
}

// Java 8 takes a leading "@file" for its main class: it is given its arguments on its command line,
// Java 17 its argument file, and both start the game with every argument as it was.
TEST_F(DetachedStartWindows, EachJavaGetsItsArgumentsInTheFormItReads) {
    const fs::path lib = m_data / "libraries" / "game lib.jar";
    fs::create_directories(lib.parent_path());
    std::ofstream(lib) << "jar";
    for (const auto& [major, version] : std::map<std::uint32_t, std::string>{{8, "1.8.0_392"}, {17, "17.0.2"}}) {
        SCOPED_TRACE(version);
        const fs::path java = standin_java(m_data / "runtime" / version / "bin" / "javaw.exe", version);
        const fs::path record = m_data / ("record-" + version + ".txt");
        const std::vector<std::string> args = {"-Dstandin.record=" + record.string(), "-cp", lib.string(), "exit", "5",
                                               "0", "two words", "q\"uote", "end\\", ""};
        auto started = launch_detached(java.string(), args, major);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(exit_code_of(m_data, started->pid), "5\r\n");
        auto got = read_java_record(record);
        ASSERT_TRUE(got) << "the stand-in Java did not start the game";
        EXPECT_EQ(got->args, args);
        ASSERT_TRUE(wait_for([&] { return start_files().empty(); }));
    }
}

// A cold Windows PowerShell can take many seconds before its first cmdlet runs: the start waits for
// its answer, saying that Java is starting, and takes the game's pid once it comes.
TEST_F(DetachedStartWindows, AColdPowerShellIsWaitedFor) {
    const fs::path go = m_data / "powershell-may-start";
    set_script_interpreter_for_tests(
        ScriptInterpreter{test::windows::helper_path().string(), {"interpreter", "--hold-until", go.string()}});
    auto start = std::async(std::launch::async, [] {
        return launch_detached(test::windows::helper_path().string(), {"exit", "3", "0"}, 17);
    });
    ASSERT_TRUE(wait_for([] { return get_launch_status().message == "Starting Java\u2026"; }));
    // Held past the two seconds the start once allowed: it must still be waiting.
    EXPECT_EQ(start.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
    std::ofstream(go) << "";
    auto started = start.get();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(exit_code_of(m_data, started->pid), "3\r\n");
    ASSERT_TRUE(wait_for([&] { return start_files().empty(); }));
    fs::remove(go);
}

// Where Group Policy sets the execution policy, PowerShell refuses every script file whatever
// "-ExecutionPolicy Bypass" says; the start does not depend on one.
TEST_F(DetachedStartWindows, AnExecutionPolicyOfGroupPolicyDoesNotStopTheStart) {
    set_script_interpreter_for_tests(ScriptInterpreter{test::windows::helper_path().string(), {"interpreter", "--group-policy"}});
    auto started = launch_detached(test::windows::helper_path().string(), {"exit", "4", "0"}, 17);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(exit_code_of(m_data, started->pid), "4\r\n");
    ASSERT_TRUE(wait_for([&] { return start_files().empty(); }));
}

// Java reads its command line and its argument file in the system's ANSI code page. Run with an
// English locale (code page 1252; tests.cmake sets LC_ALL for wine): a user folder "Jörg" fits it,
// "山田太郎" does not, and the game must find its files and its game folder either way, on Java 8 and
// 17; an argument that no form can carry is refused before the start, with what to do.
class JavaCodePage : public ::testing::Test {
protected:
    void use_user_folder(const std::string& user) {
        m_sandbox.set_env("TOLVEX_ROAMING_DIR", platform::path_to_utf8(m_sandbox.root() / "Users" / platform::path_from_utf8(user) /
                                                                       "AppData" / "Roaming"));
        fs::create_directories(common::minecraft_dir());
    }
    std::vector<fs::path> start_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(common::app_data_dir(), ec))
            if (auto n = platform::path_to_utf8(e.path().filename()); n.starts_with("minecraft-launch-")) out.push_back(e.path());
        return out;
    }
    void SetUp() override {
        ASSERT_EQ(platform::system_code_page(), 1252u) << "run under an English locale (LC_ALL=C.UTF-8 under wine)";
        set_script_interpreter_for_tests(ScriptInterpreter{test::windows::helper_path().string(), {"interpreter"}});
    }
    void TearDown() override { set_script_interpreter_for_tests(std::nullopt); }

    test::Sandbox m_sandbox;
};

TEST_F(JavaCodePage, TheGameFindsItsFilesUnderAUserFolderOfAnyName) {
    for (const std::string user : {"J\u00f6rg", "\u5c71\u7530\u592a\u90ce"}) {
        use_user_folder(user);
        const fs::path data = common::app_data_dir(), game = common::minecraft_dir();
        const fs::path libs[] = {data / "libraries" / "a.jar", data / "versions" / "1.12.2" / "1.12.2.jar"};
        for (const auto& lib : libs) {
            fs::create_directories(lib.parent_path());
            std::ofstream(lib) << "jar";
        }
        for (const auto& [major, version] : std::map<std::uint32_t, std::string>{{8, "1.8.0_392"}, {17, "17.0.2"}}) {
            SCOPED_TRACE(user + " on Java " + version);
            const fs::path java = standin_java(data / "runtime" / version / "bin" / "javaw.exe", version);
            const fs::path record = data / ("record-" + version + ".txt");
            auto started = launch_detached(platform::path_to_utf8(java),
                                           {"-Dstandin.record=" + platform::path_to_utf8(record), "-cp",
                                            platform::path_to_utf8(libs[0]) + ";" + platform::path_to_utf8(libs[1]), "exit",
                                            "0", "0", "--gameDir", platform::path_to_utf8(game)},
                                           major);
            ASSERT_TRUE(started) << started.error();
            EXPECT_EQ(exit_code_of(data, started->pid), "0\r\n") << "the game did not find its class path";
            auto got = read_java_record(record);
            ASSERT_TRUE(got) << "the game did not find the record's folder";
            // The game folder the game was given is this launch's, by whatever form of its path.
            const fs::path given = platform::path_from_utf8(value_after(got->args, "--gameDir"));
            std::error_code ec;
            EXPECT_TRUE(fs::equivalent(given.is_absolute() ? given : got->cwd / given, game, ec)) << value_after(got->args, "--gameDir");
            if (user == "J\u00f6rg") EXPECT_EQ(platform::path_from_utf8(value_after(got->args, "--gameDir")), game);
            ASSERT_TRUE(wait_for([&] { return start_files().empty(); }));
        }
    }
}

TEST_F(JavaCodePage, AnArgumentNoFormCanCarryIsRefusedBeforeTheStart) {
    use_user_folder("J\u00f6rg");
    auto started = launch_detached(test::windows::helper_path().string(),
                                   {"exit", "0", "0", "--quickPlaySingleplayer", "\u4e16\u754c"}, 17);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Java cannot be given the argument \"\u4e16\u754c\": it holds \"\u4e16\"")) << started.error();
    EXPECT_NE(started.error().find("(1252)"), std::string::npos) << started.error();
    EXPECT_EQ(start_files(), std::vector<fs::path>{});
}

} // namespace
} // namespace tolvex::launch
