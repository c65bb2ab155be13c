// The Java runtime download on Windows, the whole way: Mojang's runtime index on the loopback fake
// offers a runtime for windows-x64, its files land in the data folder, and the downloaded
// bin\java.exe is started to read its version. The runtime's java.exe and javaw.exe are copies of
// the helper program with the version they stand for on their last line; they answer -version as
// Java does.
#include "core/common/http.hpp"
#include "core/versions/java_discovery.hpp"
#include "core/versions/java_runtime.hpp"
#include "kit.hpp"
#include "support/sandbox.hpp"
#include "versions/mojang_fake.hpp"

#include <gtest/gtest.h>

namespace tolvex::versions {
namespace {

namespace fs = std::filesystem;

class JavaRuntimeWindows : public test::SandboxTest {
protected:
    void SetUp() override {
        sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
        sandbox.set_env("TOLVEX_JAVA_RUNTIME_INDEX_URL", fake.url(test::JavaRuntimeIndexPath));
    }

    // A runtime whose programs stand for Java `version`, with a few files beside them.
    void serve_runtime(const std::string& version) {
        const std::string java = test::windows::slurp(test::windows::helper_path()) + "\nTOLVEX_JAVA_VERSION=" + version + "\n";
        files = {{"bin/java.exe", {.bytes = java, .executable = true}},
                 {"bin/javaw.exe", {.bytes = java, .executable = true}},
                 {"lib/modules", {.bytes = "modules of " + version}},
                 {"legal/java.base/LICENSE", {.bytes = "licence"}}};
        test::serve_java_runtime(fake, files, {}, Component, {"linux", "windows-x64"});
    }

    Result<PreparedJava> prepare(std::uint32_t major) {
        forget_java_probes();
        return prepare_java_runtime(client, JavaVersionSpec{.majorVersion = major, .component = Component}, "1.20.5",
                                    {.status = {}, .log = [this](const std::string& line) { lines.push_back(line); }});
    }

    fs::path runtime() const { return sandbox.app_dir() / "runtime" / Component; }

    static constexpr const char* Component = "java-runtime-delta";
    test::HttpFake fake;
    common::HttpClient client = common::http_client().value();
    std::map<std::string, test::RuntimeFile> files;
    std::vector<std::string> lines;
};

TEST_F(JavaRuntimeWindows, DownloadedRuntimeIsStartedForItsVersionAndReusedOffline) {
    serve_runtime("21.0.3");
    auto java = prepare(21);
    ASSERT_TRUE(java) << java.error();
    EXPECT_EQ(java->program, runtime() / "bin" / "javaw.exe");
    EXPECT_EQ(java->console_twin, runtime() / "bin" / "java.exe");
    for (const auto& [path, f] : files) EXPECT_EQ(test::read_file(runtime() / path), f.bytes) << path;
    // 21 is no default the probe could fall back on: the downloaded program answered it.
    EXPECT_EQ(java_major_version(java->console_twin), 21u);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("No usable Java found")) << lines[0];
    EXPECT_EQ(lines.back(), "Java runtime ready: " + java->program.string());
    const int fetched = fake.total();
    EXPECT_EQ(static_cast<std::size_t>(fetched), files.size() + 2);

    // A second run fetches the two documents again and no file.
    ASSERT_TRUE(prepare(21));
    EXPECT_EQ(fake.total() - fetched, 2);

    // With the service unreachable the complete runtime from before is used.
    fake.serve(test::JavaRuntimeIndexPath, {.status = 503, .body = "down"});
    lines.clear();
    auto offline = prepare(21);
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(offline->program, java->program);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("Could not reach the Java runtime service");
    })) << ::testing::PrintToString(lines);
}

TEST_F(JavaRuntimeWindows, ADownloadedRuntimeOlderThanRequiredIsRefused) {
    serve_runtime("11.0.2");
    auto java = prepare(17);
    ASSERT_FALSE(java);
    EXPECT_EQ(java.error(), "Minecraft 1.20.5 requires Java 17 but only Java 11 was found/downloaded.\nFix: install it "
                            "from https://www.java.com/download/");
    EXPECT_TRUE(fs::exists(runtime() / "bin" / "java.exe"));
}

} // namespace
} // namespace tolvex::versions
