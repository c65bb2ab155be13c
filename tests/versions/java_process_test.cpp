#include "platform/process.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tolvex {
namespace {
using platform::ProcessError;
using platform::run_process;

TEST(ProcessRunner, CapturesBothStreamsWhollyAndTheExitCode) {
    // A megabyte on each stream, standard error first: reading only one pipe at a time would hang.
    auto r = run_process("/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | "
                                           "tr '\\0' o; echo done; exit 3"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->err, std::string(1000000, 'e'));
    EXPECT_EQ(r->out, std::string(1000000, 'o') + "done\n");
}

TEST(ProcessRunner, FindsBareNamesOnPathAndRunsInTheGivenFolder) {
    test::Sandbox sandbox;
    auto r = run_process("sh", {"-c", "pwd; cat"}, {.working_dir = sandbox.root()});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, sandbox.root().string() + "\n"); // and standard input is empty
    EXPECT_EQ(r->exit_code, 0);
}

TEST(ProcessRunner, MissingProgramCannotStart) {
    for (const char* program : {"/nonexistent/java", "tolvex-no-such-program"}) {
        SCOPED_TRACE(program);
        auto r = run_process(program, {"-version"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ProcessError::CannotStart);
        EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
    }
}

TEST(ProcessRunner, TimeOutEndsTheProgramAndWhatItStarted) {
    auto start = std::chrono::steady_clock::now();
    // The child keeps the pipes open through a grandchild; both must go.
    auto r = run_process("/bin/sh", {"-c", "sleep 30 & sleep 30"}, {.timeout = std::chrono::milliseconds(200)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ProcessError::TimedOut);
    EXPECT_EQ(r.error().message, "timed out after 200 ms");
    // Far sooner than the program would end by itself, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

} // namespace
} // namespace tolvex
