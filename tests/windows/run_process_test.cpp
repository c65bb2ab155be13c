// Running a helper program to its end with its output captured, as the Java probes do.
#include "platform/process.hpp"

#include "kit.hpp"

#include <gtest/gtest.h>

namespace tolvex::platform {
namespace {

TEST(RunProcessWindows, CapturesBothStreamsWhole) {
    // 20000 x 10 bytes, far more than a pipe's buffer: both pipes are read while the program runs.
    auto run = run_process(test::windows::helper_path().string(), {"print", "0123456789", "java version \"21\"", "3"});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->out.size(), 200000u);
    EXPECT_TRUE(run->out.starts_with("01234567890123456789"));
    EXPECT_EQ(run->err, "java version \"21\"");
}

TEST(RunProcessWindows, WorkingFolderTimeOutAndMissingProgram) {
    test::windows::TempFolder dir;
    auto in_dir = run_process(test::windows::helper_path().string(), {"cwd"}, {.working_dir = dir.path()});
    ASSERT_TRUE(in_dir) << in_dir.error().message;
    EXPECT_EQ(in_dir->exit_code, 0);
    EXPECT_EQ(::_wcsicmp(win::wide(in_dir->out).c_str(), dir.path().c_str()), 0) << in_dir->out;

    auto slow = run_process(test::windows::helper_path().string(), {"sleep", "20000"},
                            {.timeout = std::chrono::milliseconds(300)});
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, ProcessError::TimedOut);
    EXPECT_EQ(slow.error().message, "timed out after 300 ms");

    auto missing = run_process("no-such-program-anywhere", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ProcessError::CannotStart);
    auto missing_path = run_process("C:\\no\\such.exe", {});
    ASSERT_FALSE(missing_path);
    EXPECT_EQ(missing_path.error().kind, ProcessError::CannotStart);
}

} // namespace
} // namespace tolvex::platform
