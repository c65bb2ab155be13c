// The real tolvex-invoke program installs a version from the loopback fake, with its settings taken
// from the environment, and then lists it.
#include "core/common/data_dir.hpp"
#include "versions/mojang_fake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace tolvex::versions {
namespace {

namespace fs = std::filesystem;

struct Run {
    int status = -1;
    std::string out, err;
};

Run run_invoke(const test::Sandbox& sandbox, const std::string& name, const std::string& args) {
    auto out = sandbox.root() / "invoke.out";
    auto err = sandbox.root() / "invoke.err";
    std::string cmd = fmt::format("'{}/src/tolvex-invoke' '{}' '{}' >'{}' 2>'{}'", TOLVEX_BINARY_DIR, name, args,
                                  out.string(), err.string());
    int raw = std::system(cmd.c_str());
    return Run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::read_file(out), test::read_file(err)};
}

TEST(InvokeInstallTest, InstallsACompleteVersionAndListsIt) {
    test::Sandbox sandbox;
    test::MojangFake mojang(sandbox);
    mojang.serve_manifest();
    mojang.serve_version("1.20.1", test::generated_objects(40));

    // A fresh process answers the first value of the launch status.
    auto first = run_invoke(sandbox, "cmd_get_launch_status", "{}");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "{\"state\":\"idle\",\"message\":\"\",\"progress\":0.0,\"instances\":[],\"cancellable\":false,\"warnings\":[]}\n");

    auto installed = run_invoke(sandbox, "cmd_install_version", R"({"versionId":"1.20.1"})");
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, "null\n");
    EXPECT_EQ(installed.err, ""); // no non-fatal failure lines

    const fs::path mc = sandbox.app_dir() / "minecraft";
    EXPECT_TRUE(fs::exists(mc / "versions/1.20.1/1.20.1.json"));
    EXPECT_TRUE(fs::exists(mc / "versions/1.20.1/1.20.1.jar"));
    EXPECT_TRUE(fs::exists(mc / "assets/indexes/5.json"));
    std::size_t objects = 0;
    for (const auto& e : fs::recursive_directory_iterator(mc / "assets/objects")) objects += e.is_regular_file();
    EXPECT_EQ(objects, 40u);
    for (const auto& lib : mojang.version["libraries"]) {
        // Libraries without rules apply everywhere, so they are on disk whatever this system is called.
        if (lib.contains("rules")) continue;
        EXPECT_TRUE(fs::exists(mc / "libraries" / lib["downloads"]["artifact"]["path"].get<std::string>()));
    }

    auto listed = run_invoke(sandbox, "cmd_get_installed_versions", "{}");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "[\"1.20.1\"]\n");

    auto missing = run_invoke(sandbox, "cmd_install_version", R"({"versionId":"0.0-none"})");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Version 0.0-none not found\n");
}

} // namespace
} // namespace tolvex::versions
