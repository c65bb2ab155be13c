// The launcher's own files where something else stands in their place: a FIFO that nobody writes
// (a blocking open of it never returns), a link to an endless device, a sparse giant. Every
// command that reads such a file answers at once, as it would for a missing or broken file.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "support/odd_files.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <unistd.h>

namespace tolvex::commands {
namespace {
namespace fs = std::filesystem;

class OwnOddFilesTest : public test::SandboxTest {};

TEST_F(OwnOddFilesTest, CommandsAnswerWhenTheirFilesAreNoFiles) {
    const fs::path app = common::app_data_dir();
    struct Case {
        const char* command;
        const char* payload;
        std::vector<fs::path> files; // each made the odd kind of file for the call
        std::function<void()> before = [] {};
    } cases[] = {
        {"cmd_get_accounts", "{}", {app / "accounts.json"}},
        {"cmd_get_quickjoin_items",
         "{}",
         {app / "server-icon-cache.json", app / "server-version-cache.json",
          app / "quickjoin-server-recents.json", app / "minecraft" / "servers.dat"}},
        {"cmd_get_mods", R"({"versionId":"1.20.1"})", {app / "mods" / "1.20.1" / "modrinth_metadata.json"}},
        // The logs are appended to: a blocking open of a FIFO for writing waits for a reader.
        {"cmd_log_diagnostic",
         R"({"entry":{"action":"click","at":"2026-12-17T10:00:00.000Z"}})",
         {app / "logs" / "latest.log"}},
        // A launch of a version that is not installed writes its block and its failure.
        {"cmd_launch",
         R"({"versionId":"1.20.1","enabledProjectIds":[],"enabledFilenames":[]})",
         {app / "launch_debug.log"},
         [] {
             ASSERT_TRUE(
                 bridge::invoke(command_table(), "cmd_login_offline", json::Value{{"username", "Steve"}}));
             ASSERT_TRUE(bridge::invoke(command_table(), "cmd_set_active_loader",
                                        json::Value{{"loader", "vanilla"}}));
         }},
    };
    struct Kind {
        const char* name;
        std::function<bool(const fs::path&)> make;
    } kinds[] = {
        {"fifo", [](const fs::path& p) { return test::make_fifo(p); }},
        {"link to /dev/zero",
         [](const fs::path& p) {
             std::error_code ec;
             fs::create_directories(p.parent_path(), ec);
             fs::create_symlink("/dev/zero", p, ec);
             return !ec;
         }},
        {"sparse 6 GiB", [](const fs::path& p) { return test::make_sparse_file(p, 6ull << 30); }},
    };
    for (const auto& kind : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} as {}", c.command, kind.name));
            c.before();
            for (const auto& file : c.files) {
                std::error_code ec;
                fs::remove(file, ec);
                ASSERT_TRUE(kind.make(file)) << file;
            }
            const auto payload = json::Value::parse(c.payload);
            auto answer = std::async(std::launch::async,
                                     [&] { return bridge::invoke(command_table(), c.command, payload); });
            // Generous for a loaded machine; a blocking read never answers at all.
            const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            EXPECT_TRUE(answered);
            // Let a reader or writer stuck on a FIFO go (it then reads an empty file, or its write
            // fails), again for each open it makes, so the test ends.
            std::signal(SIGPIPE, SIG_IGN);
            while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                for (const auto& file : c.files) {
                    for (int mode : {O_WRONLY, O_RDONLY}) {
                        int fd = ::open(file.c_str(), mode | O_NONBLOCK);
                        if (fd >= 0)
                            ::close(fd);
                    }
                }
            }
            (void)answer.get();
            for (const auto& file : c.files) {
                std::error_code ec;
                fs::remove(file, ec);
            }
        }
    }
}

} // namespace
} // namespace tolvex::commands
