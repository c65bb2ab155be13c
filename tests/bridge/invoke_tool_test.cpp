// Runs the real tolvex-invoke program against a sandboxed data folder.
#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace tolvex::test {
namespace {

struct Run {
    // Stays -1 when the program did not exit normally, for example when a signal ended it.
    int status = -1;
    std::string out, err;
};

// Runs the tool through the shell with its output sent to two files in the sandbox. Name and JSON
// are wrapped in single quotes, which keeps the JSON's double quotes intact, so neither may
// contain a single quote.
Run run_invoke(const Sandbox& sandbox, const std::string& name, const std::string& json) {
    auto out = sandbox.root() / "invoke.out";
    auto err = sandbox.root() / "invoke.err";
    std::string cmd = fmt::format("'{}/src/tolvex-invoke' '{}' '{}' >'{}' 2>'{}'", TOLVEX_BINARY_DIR, name, json,
                                  out.string(), err.string());
    int raw = std::system(cmd.c_str());
    Run r;
    // std::system returns a wait status, and the exit code has to be extracted from it.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

TEST_F(SandboxTest, InvokeAppendsADiagnosticLine) {
    auto r = run_invoke(sandbox, "cmd_log_diagnostic",
                        R"({"entry":{"action":"click","at":"2026-01-01T00:00:00.000Z","data":{"b":1,"a":2}}})");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    // The data object's keys come out sorted, so b then a is logged as a then b.
    EXPECT_EQ(read_file(sandbox.app_dir() / "logs" / "latest.log"), "2026-01-01T00:00:00.000Z click {\"a\":2,\"b\":1}\n");
}

TEST_F(SandboxTest, InvokeOfAnUnknownCommandFails) {
    auto r = run_invoke(sandbox, "cmd_nope", "{}");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Command cmd_nope not found\n");
}

} // namespace
} // namespace tolvex::test
