#pragma once
// What the launch tests share: a command called through the command table as the page calls it,
// cmd_launch's payload, and a sandbox whose launch state starts idle and ends with the game let go
// and the watcher idle.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/json.hpp"
#include "core/launch/instances.hpp"
#include "core/launch/status.hpp"
#include "support/sandbox.hpp"
#include "support/wait_for.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace tolvex::launch::test_support {

// The command's answer as JSON, or the text "<failed>" with the failure in `error`.
inline json::Value call(std::string_view name, json::Value payload, std::string* error = nullptr) {
    auto reply = bridge::invoke(commands::command_table(), name, payload);
    if (!reply) {
        if (error) *error = reply.error();
        return json::Value("<failed>");
    }
    return json::Value::parse(json::write_compact(*reply));
}

// cmd_launch of `version` with no mods.
inline json::Value launch_payload(const std::string& version) {
    return json::Value{{"versionId", version}, {"enabledProjectIds", json::Value::array()},
                       {"enabledFilenames", json::Value::array()}};
}

class LaunchTest : public test::SandboxTest {
protected:
    void SetUp() override {
        reset_instance_state_for_tests();
        set_launch_status("idle", "", 0.0f);
        set_exit_file_wait_ms(50);
    }
    void TearDown() override {
        release();
        EXPECT_TRUE(wait_for_watcher_idle(60000));
        reset_instance_state_for_tests();
    }
    // Lets the stand-in game end (whatever the test started).
    virtual void release() const = 0;
    // Lets the game end and waits until the launcher has seen it go.
    void end_game() {
        release();
        ASSERT_TRUE(test::wait_for([] { return call("cmd_get_launch_status", json::Value::object())["state"] == "idle"; },
                                   std::chrono::seconds(15)));
    }
};

} // namespace tolvex::launch::test_support
