#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/utility_files.hpp"
#include "core/common/files.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/launch_log.hpp"
#include "support/limits.hpp"
#include "support/odd_files.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace tolvex::commands {
namespace {
namespace fs = std::filesystem;

bridge::Reply call(const std::string& name, const std::string& payload) {
    auto v = json::parse(payload);
    EXPECT_TRUE(v) << v.error();
    return bridge::invoke(command_table(), name, *v);
}

class UtilityTest : public test::SandboxTest {
protected:
    fs::path log_file() const { return sandbox.app_dir() / "logs" / "latest.log"; }
};

TEST_F(UtilityTest, DiagnosticLinesForEachKindOfData) {
    struct Case {
        std::string entry;
        std::string line;
    };
    const std::vector<Case> cases = {
        {R"({"action":"click","at":"T1"})", "T1 click {}\n"},
        {R"({"action":"click","at":"T2","data":null})", "T2 click {}\n"},
        {R"({"action":"key","at":"T3","data":42})", "T3 key 42\n"},
        {R"({"action":"nav","at":"T4","data":"a \"q\"\n"})", "T4 nav \"a \\\"q\\\"\\n\"\n"},
        {R"({"action":"mod.op","at":"T5","data":{"b":{"y":1,"x":[1,{"d":0,"c":0}]},"a":"é"}})",
         "T5 mod.op {\"a\":\"é\",\"b\":{\"x\":[1,{\"c\":0,\"d\":0}],\"y\":1}}\n"},
        // Control characters of `action` and `at` are escaped, so no entry can start a line of its own.
        {R"({"action":"two words\nand a line","at":"T6","extra":true})", "T6 two words\\nand a line {}\n"},
        {R"({"action":"x\r\tT0 forged\u0000\u001f\u007f","at":"T6b\n2026-01-01T00:00:00.000Z click"})",
         "T6b\\n2026-01-01T00:00:00.000Z click x\\r\\tT0 forged\\u0000\\u001F\\u007F {}\n"},
        {R"(["click","T7"])", "T7 click {}\n"},
        {R"(["click","T8",[1]])", "T8 click [1]\n"},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto r = call("cmd_log_diagnostic", R"({"entry":)" + c.entry + "}");
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        expected += c.line;
    }
    // The data folder did not exist before the first entry; every line was appended.
    EXPECT_EQ(test::read_file(log_file()), expected);
}

// The diagnostics log holds every key typed and the launch log the launch commands: both are the
// owner's alone, whether this line creates the file or finds it made with a wider mode.
TEST_F(UtilityTest, TheLogsAreOwnerOnlyWhetherNewOrFound) {
    struct Case {
        const char* name;
        fs::path file;
        std::function<void()> append;
    };
    const std::vector<Case> cases = {
        {"diagnostics", log_file(), [] { ASSERT_TRUE(call("cmd_log_diagnostic", R"({"entry":{"action":"key","at":"T"}})")); }},
        {"launch log", sandbox.app_dir() / "launch_debug.log", [] { launch::append_launch_log("line"); }},
    };
    const mode_t umask_before = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(c.file, ec);
        c.append();
        struct stat st {};
        ASSERT_EQ(::stat(c.file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Found world-readable (an earlier build made it so): narrowed, its lines kept.
        ASSERT_EQ(::chmod(c.file.c_str(), 0644), 0);
        const std::string before = test::read_file(c.file);
        c.append();
        ASSERT_EQ(::stat(c.file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(test::read_file(c.file).starts_with(before));
        EXPECT_GT(test::read_file(c.file).size(), before.size());
    }
    ::umask(umask_before);
}

TEST_F(UtilityTest, DiagnosticEntriesOfTheWrongShapeAreRefused) {
    const std::string prefix = "invalid args `entry` for command `cmd_log_diagnostic`: ";
    struct Case {
        std::string entry;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"action":"click"})", prefix + "missing field `at`"},
        {R"({"at":"T"})", prefix + "missing field `action`"},
        {R"(["click"])", prefix + "invalid length 1, expected struct DiagnosticLogEntry with 3 elements"},
        {R"(["a","b","c","d"])", prefix + "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto r = call("cmd_log_diagnostic", R"({"entry":)" + c.entry + "}");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    for (const char* entry : {R"({"action":1,"at":"T"})", "7"}) {
        SCOPED_TRACE(entry);
        auto r = call("cmd_log_diagnostic", std::string(R"({"entry":)") + entry + "}");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().substr(0, prefix.size() + 14), prefix + "invalid type: ");
    }
    EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(UtilityTest, DiagnosticFailureReportsTheOsError) {
    // A file where the logs folder belongs.
    test::write_file(sandbox.app_dir() / "logs", "not a folder");
    auto r = call("cmd_log_diagnostic", R"({"entry":{"action":"a","at":"t"}})");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

TEST_F(UtilityTest, ReadTextFile) {
    auto dir = sandbox.root() / "files";
    test::write_file(dir / "ok.txt", "héllo\r\nworld");
    test::write_file(dir / "empty.txt", "");
    test::write_file(dir / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
    test::write_file(dir / "bad.txt", "ab\xC3(");
    // What a picked backup may turn out to be: a FIFO nobody writes (a blocking open never returns),
    // a link to an endless device, a file of 6 GiB (sparse: no disk, but 6 GiB of memory read whole).
    ASSERT_TRUE(test::make_fifo(dir / "fifo.json"));
    fs::create_symlink("/dev/zero", dir / "zero.json");
    ASSERT_TRUE(test::make_sparse_file(dir / "huge.json", 6ull << 30));
    struct Case {
        fs::path path;
        std::optional<std::string> text;
        std::string error = {};
    };
    const std::vector<Case> cases = {
        {dir / "ok.txt", "héllo\r\nworld"},
        {dir / "empty.txt", ""},
        {dir / "utf16.txt", std::nullopt, "stream did not contain valid UTF-8"},
        {dir / "bad.txt", std::nullopt, "stream did not contain valid UTF-8"},
        {dir / "missing.txt", std::nullopt, "No such file or directory (os error 2)"},
        {dir, std::nullopt, "Is a directory (os error 21)"},
        {dir / "fifo.json", std::nullopt, "Not a regular file"},
        {dir / "zero.json", std::nullopt, "Not a regular file"},
        {dir / "huge.json", std::nullopt, "File is larger than the 67108864 bytes allowed for it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto r = call("cmd_read_text_file", json::write_compact(json::Value{{"path", c.path.string()}}));
        if (c.text) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, json::Ordered(*c.text));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// A NUL byte would cut the path the system sees: "a\0.txt" would read "a". Such paths are refused.
TEST_F(UtilityTest, TextFilePathsWithANulByteAreRefused) {
    auto dir = sandbox.root() / "files";
    test::write_file(dir / "a", "the wrong file");
    test::write_file(dir / "b.json", "kept");
    const std::string nul("\0", 1);
    auto read = call("cmd_read_text_file", json::write_compact(json::Value{{"path", (dir / "a").string() + nul + ".txt"}}));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Invalid argument (os error 22)");
    auto written = call("cmd_write_text_file", json::write_compact(json::Value{
                                                   {"path", (dir / "b.json").string() + nul + ".bak"}, {"content", "new"}}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Invalid argument (os error 22)");
    EXPECT_EQ(test::read_file(dir / "b.json"), "kept");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b.json"}));
}

TEST_F(UtilityTest, WriteTextFileReplacesWholeOrNotAtAll) {
    auto dir = sandbox.root() / "files";
    fs::create_directories(dir);
    auto write = [&](const fs::path& p, const std::string& content) {
        return call("cmd_write_text_file", json::write_compact(json::Value{{"path", p.string()}, {"content", content}}));
    };
    // New file, then a replacement that keeps the file's permission bits.
    ASSERT_TRUE(write(dir / "backup.json", "{\"a\":1}"));
    ::chmod((dir / "backup.json").c_str(), 0600);
    ASSERT_TRUE(write(dir / "backup.json", "ünïcode"));
    EXPECT_EQ(test::read_file(dir / "backup.json"), "ünïcode");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "backup.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A name as long as names can be: the temporary name beside it must not be longer.
    const std::string long_name = std::string(250, 'b') + ".json";
    ASSERT_TRUE(write(dir / long_name, "{}"));
    EXPECT_EQ(test::read_file(dir / long_name), "{}");

    ASSERT_TRUE(write(dir / "empty.txt", ""));
    EXPECT_TRUE(fs::exists(dir / "empty.txt"));
    EXPECT_EQ(fs::file_size(dir / "empty.txt"), 0u);

    auto missing = write(dir / "no" / "such" / "x.txt", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A link is written through: the link stays and its target gets the text.
    test::write_file(dir / "target.txt", "old");
    fs::create_symlink(dir / "target.txt", dir / "link.txt");
    ASSERT_TRUE(write(dir / "link.txt", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(test::read_file(dir / "target.txt"), "new");

    // A write that fails half-way (the file-size limit stops it, for root too): the old file
    // stays whole.
    test::write_file(dir / "keep.txt", "precious");
    {
        bridge::Reply r = fail("not run");
        {
            test::FileSizeLimit limit(16);
            r = write(dir / "keep.txt", std::string(64, 'x'));
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "File too large (os error 27)");
        EXPECT_EQ(test::read_file(dir / "keep.txt"), "precious");
    }
    // A folder where the file is expected, and a dangling link whose target folder is missing.
    fs::create_directories(dir / "a-folder.json");
    auto folder = write(dir / "a-folder.json", "x");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "a-folder.json"));
    fs::create_symlink(dir / "no-such-folder" / "t.txt", dir / "dangling.txt");
    auto dangling = write(dir / "dangling.txt", "x");
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.txt"));
    // No temporary file is left beside the targets.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// A write killed part-way leaves its temporary file beside the backup, in a folder of the user's
// that no start-up sweep visits; the next write there removes what gone processes left, and
// nothing a live writer or the user owns.
TEST_F(UtilityTest, WritesKilledPartWayLeaveNothingBesideTheFile) {
    const fs::path backup = sandbox.root() / "Documents" / "tolvex-backup.json";
    test::write_file(backup, "old");
    for (int k = 0; k < 4; ++k) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // What a write killed before its rename leaves: a part of the content under the
            // temporary name.
            int fd = ::open(common::temp_path_beside(backup).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) (void)!::write(fd, "{\"par", 5);
            ::raise(SIGKILL);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    const std::string live = fmt::format(".tolvex-{}-99999.tmp", ::getpid());
    test::write_file(backup.parent_path() / live, "a live writer's");
    test::write_file(backup.parent_path() / "notes.1234.1.tmp", "the user's");
    auto count = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(backup.parent_path())) n += e.path().filename() != backup.filename();
        return n;
    };
    ASSERT_EQ(count(), 6u);
    auto written = call("cmd_write_text_file",
                        json::write_compact(json::Value{{"path", backup.string()}, {"content", "{\"new\":1}"}}));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(test::read_file(backup), "{\"new\":1}");
    EXPECT_EQ(count(), 2u);
    EXPECT_TRUE(fs::exists(backup.parent_path() / live));
    EXPECT_TRUE(fs::exists(backup.parent_path() / "notes.1234.1.tmp"));
}

TEST_F(UtilityTest, ResetDeletesTheDataFolderButNothingALinkPointsTo) {
    auto outside = sandbox.root() / "outside";
    test::write_file(outside / "keep.txt", "mine");
    test::write_file(sandbox.app_dir() / "minecraft" / "options.txt", "x");
    test::write_file(sandbox.app_dir() / "deep" / "a" / "b" / "c.txt", "x");
    fs::create_directory_symlink(outside, sandbox.app_dir() / "linked_dir");
    fs::create_symlink(outside / "keep.txt", sandbox.app_dir() / "deep" / "linked_file");

    auto r = call("cmd_reset_launcher", "{}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(fs::exists(sandbox.app_dir()));
    EXPECT_EQ(test::read_file(outside / "keep.txt"), "mine");

    // No data folder at all: nothing to do.
    auto again = call("cmd_reset_launcher", "{}");
    EXPECT_TRUE(again) << again.error();
}

TEST_F(UtilityTest, ResetOfADataFolderThatIsALinkRemovesOnlyTheLink) {
    auto real = sandbox.root() / "real-data";
    test::write_file(real / "accounts.json", "[]");
    fs::create_directory_symlink(real, sandbox.app_dir());
    ASSERT_TRUE(reset_launcher([] { return false; }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.app_dir())));
    EXPECT_EQ(test::read_file(real / "accounts.json"), "[]");
}

TEST_F(UtilityTest, ResetIsRefusedWhileAGameRunsAndReportsDeleteFailures) {
    test::write_file(sandbox.app_dir() / "a.txt", "x");
    auto refused = reset_launcher([] { return true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Stop all running Minecraft instances before resetting.");
    EXPECT_TRUE(fs::exists(sandbox.app_dir() / "a.txt"));

    // Through the command, with an instance on the list.
    {
        std::lock_guard lock(launch::running_instances().mutex);
        launch::running_instances().list.push_back(launch::InstanceInfo{.pid = 1});
    }
    auto r = call("cmd_reset_launcher", "{}");
    launch::reset_instance_state_for_tests();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Stop all running Minecraft instances before resetting.");

    // A delete that fails part-way, for root too: folders nested deeper than the descriptors the
    // process may still open.
    fs::path deep = sandbox.app_dir() / "held";
    for (int i = 0; i < 40; ++i) deep /= "d";
    test::write_file(deep / "f.txt", "x");
    Status failed = ok();
    {
        test::OpenFileLimit limit(8);
        failed = reset_launcher([] { return false; });
    }
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), fmt::format("Could not delete {}: Too many open files (os error 24)", sandbox.app_dir().string()));
    EXPECT_TRUE(fs::exists(deep / "f.txt"));
}

} // namespace
} // namespace tolvex::commands
