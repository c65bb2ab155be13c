// Runs the real tolvex-test-host and checks that its test-only routes answer the application's own
// page only.
#include "core/common/json.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"
#include "support/wait_for.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolvex::test {
namespace {

// The host as a child process, stopped when the test ends.
class TestHost {
public:
    explicit TestHost(const std::filesystem::path& data_home) {
        int out[2];
        if (::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const std::string program = std::string(TOLVEX_BINARY_DIR) + "/src/tolvex-test-host";
            ::execl(program.c_str(), program.c_str(), "--port", "0", "--data-home", data_home.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The first line is "tolvex-test-host listening on http://127.0.0.1:PORT data ...".
        FILE* f = ::fdopen(out[0], "r");
        char line[4096] = {};
        if (f && std::fgets(line, sizeof line, f)) std::sscanf(line, "tolvex-test-host listening on http://127.0.0.1:%d", &m_port);
        if (f) std::fclose(f);
    }
    ~TestHost() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    [[nodiscard]] int port() const { return m_port; }

    // Sends SIGTERM and waits up to `limit` for the host to end; true when it did (and exited 0).
    // A host that outlasts the limit is killed, so the test ends either way.
    bool stop_within(std::chrono::steady_clock::duration limit) {
        if (m_pid <= 0) return false;
        ::kill(m_pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) break;
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

TEST_F(SandboxTest, TestRoutesRefuseAForeignOrigin) {
    TestHost host(sandbox.root() / "host-data");
    ASSERT_GT(host.port(), 0);
    httplib::Client client("127.0.0.1", host.port());
    const std::string own = fmt::format("http://127.0.0.1:{}", host.port());
    struct Case {
        std::string origin;
        int status;
    };
    const std::vector<Case> cases = {
        {"", 200}, {own, 200}, {"http://evil.example", 403}, {"null", 403}, {own + ".evil.example", 403}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        httplib::Headers headers;
        if (!c.origin.empty()) headers.emplace("Origin", c.origin);
        for (const char* path : {"/__test/state", "/__test/data-dir"}) {
            SCOPED_TRACE(path);
            auto got = client.Get(path, headers);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->status, c.status);
        }
        auto posted = client.Post("/__test/dialog", headers, "null", "application/json");
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(posted->body.find("TolvexLauncher"), std::string::npos);
        }
    }
}

// A page of another site whose name resolves to 127.0.0.1 (DNS rebinding) sends no Origin on its
// reads but names its own site in Host: it reaches no route, the event stream included.
TEST_F(SandboxTest, OnlyLoopbackHostNamesReachTheRoutes) {
    TestHost host(sandbox.root() / "host-data");
    ASSERT_GT(host.port(), 0);
    httplib::Client client("127.0.0.1", host.port());
    const std::string port = std::to_string(host.port());
    struct Case {
        std::string host;
        int status;
    };
    const std::vector<Case> cases = {{"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},
                                     {"rebound.example:" + port, 403}, {"rebound.example", 403},
                                     {"127.0.0.1.rebound.example:" + port, 403}, {"localhost:1", 403}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const httplib::Headers headers = {{"Host", c.host}};
        for (const char* path : {"/__test/state", "/__test/data-dir", "/__tolvex/events?after=now", "/"}) {
            SCOPED_TRACE(path);
            auto got = client.Get(path, headers);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->status, c.status);
            if (c.status == 403) {
                EXPECT_EQ(got->body, "forbidden host");
            }
        }
        auto invoked = client.Post("/invoke/cmd_get_active_loader", headers, "{}", "application/json");
        ASSERT_TRUE(invoked);
        EXPECT_EQ(invoked->status, c.status == 403 ? 403 : 200);
    }
}

// Whatever encodings the client accepts, answers and assets come back as they are (compressing
// them cost the page most of a second per long mod list), and an answer names the last event the
// host had emitted, for the page's bridge to order events before results.
TEST_F(SandboxTest, AnswersAndAssetsComeUncompressedAndNameTheLastEvent) {
    TestHost host(sandbox.root() / "host-data");
    ASSERT_GT(host.port(), 0);
    httplib::Client client("127.0.0.1", host.port());
    for (const char* accepted : {"", "gzip", "br", "gzip, deflate, br"}) {
        SCOPED_TRACE(accepted);
        httplib::Headers headers;
        if (*accepted) headers.emplace("Accept-Encoding", accepted);
        auto answer = client.Post("/invoke/cmd_get_active_loader", headers, "{}", "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_FALSE(answer->has_header("Content-Encoding"));
        EXPECT_EQ(answer->body.rfind("{\"ok\":", 0), 0u) << answer->body;
        EXPECT_EQ(answer->get_header_value("X-Tolvex-Event-Seq"), "0");
        auto page = client.Get("/", headers);
        ASSERT_TRUE(page);
        EXPECT_FALSE(page->has_header("Content-Encoding"));
        EXPECT_NE(page->body.find("/__tolvex/bridge.js"), std::string::npos);
    }
}

// A key given twice inside an argument of a call's body is that argument's failure, answered in the
// command framework's words, not a refusal of the whole body.
TEST_F(SandboxTest, AKeyTwiceInABodyFailsTheArgumentHoldingIt) {
    TestHost host(sandbox.root() / "host-data");
    ASSERT_GT(host.port(), 0);
    httplib::Client client("127.0.0.1", host.port());
    struct Case {
        std::string command;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"cmd_launch",
         R"({"versionId":"1.20.1","enabledProjectIds":[],"enabledFilenames":[],)"
         R"("quickJoin":{"kind":"server","kind":"world","ipOrFolder":"a"}})",
         "invalid args `quickJoin` for command `cmd_launch`: duplicate field `kind`"},
        {"cmd_apply_import_worlds", R"({"savesDir":"/nowhere","decisions":[{"key":"A","resolution":"copy","key":"B"}]})",
         "invalid args `decisions` for command `cmd_apply_import_worlds`: duplicate field `key`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto got = client.Post("/invoke/" + c.command, c.body, "application/json");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, 400);
        auto reply = json::parse(got->body);
        ASSERT_TRUE(reply) << got->body;
        EXPECT_EQ((*reply).value("err", std::string()), c.error) << got->body;
    }
}

// The host ends promptly on SIGTERM while a command waits out a download's retry pause (30 s here):
// the pause is cut short, the request waiting for the command is answered, and the host exits.
TEST_F(SandboxTest, TheHostEndsOnSigtermWhileADownloadIsHeld) {
    HttpFake fake;
    fake.serve_json("/manifest.json", fmt::format(R"({{"versions":[{{"id":"9.9","type":"release","url":"{}",)"
                                                  R"("releaseTime":"2026-01-01T00:00:00+00:00"}}]}})",
                                                  fake.url("/9.9.json")));
    fake.serve("/9.9.json", {.fail_first = 1000, .fail_status = 503});
    sandbox.set_env("TOLVEX_VERSION_MANIFEST_URL", fake.url("/manifest.json"));
    sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "30000");
    TestHost host(sandbox.root() / "host-data");
    ASSERT_GT(host.port(), 0);
    std::thread call([port = host.port()] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::minutes(10));
        (void)client.Post("/invoke/cmd_install_version", R"({"versionId":"9.9"})", "application/json");
    });
    // The version file's first attempt has failed: the download now waits out its pause.
    ASSERT_TRUE(wait_for([&] { return fake.count("/9.9.json") >= 1; }, std::chrono::seconds(60)));
    // Far beyond the second the engines take to see the stop, far below the pause being waited.
    EXPECT_TRUE(host.stop_within(std::chrono::seconds(20)));
    call.join();
    EXPECT_EQ(fake.count("/9.9.json"), 1);
}

} // namespace
} // namespace tolvex::test
