// cmd_get_loader_versions through the command table.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::commands {
namespace {

TEST(LoaderVersionsCommand, AnswersTheListsAndReadsItsArgument) {
    test::Sandbox sandbox;
    test::HttpFake fabric;
    // One stable and one unstable version tell the two lists apart: 1.21 lands in both, 24w34a
    // only in all_ids, and both keep the order served here.
    fabric.serve_json("/v2/versions/game", R"([{"version":"1.21","stable":true},{"version":"24w34a","stable":false}])");
    sandbox.set_env("TOLVEX_FABRIC_META_BASE", fabric.base_url());
    auto reply = bridge::invoke(command_table(), "cmd_get_loader_versions", json::Value{{"loader", "fabric"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::write_compact(*reply), R"({"stable_ids":["1.21"],"all_ids":["1.21","24w34a"]})");

    // A loader other than fabric still gets a successful reply, with both lists empty.
    auto other = bridge::invoke(command_table(), "cmd_get_loader_versions", json::Value{{"loader", "quilt"}});
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(json::write_compact(*other), R"({"stable_ids":[],"all_ids":[]})");
    // The count covers the whole test, so 1 is the fabric call's own request and the quilt call
    // added none.
    EXPECT_EQ(fabric.count("/v2/versions/game"), 1);

    // Leaving the key out is an error, unlike naming a loader that has no versions to list.
    auto missing = bridge::invoke(command_table(), "cmd_get_loader_versions", json::Value::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `loader` for command `cmd_get_loader_versions`: command "
                               "cmd_get_loader_versions missing required key loader");
}

} // namespace
} // namespace tolvex::commands
