/*
 * Pins the JSON in which the launch status and a running instance are reported. A test sets the
 * status with set_launch_status and reads it back twice, through the command table as text and
 * through launch_status_snapshot as a record. The status is shared by the process, so the polling
 * test sets the values it expects first and returns to idle at its end.
 */
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/launch/status.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvex::launch {
namespace {

// Asks through the dispatcher, so the command's registration is exercised along with the writer. A
// failed call is recorded and gives an empty string, so the error is not dereferenced and the
// caller's comparison fails as well.
std::string poll_text() {
    auto r = bridge::invoke(commands::command_table(), "cmd_get_launch_status", json::Value::object());
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? json::write_compact(*r) : "";
}

// The status is process-wide and other tests of this binary set it too, so the first value of a
// fresh process is pinned through tolvex-invoke (tests/versions); here the default record stands in.
TEST(LaunchStatusTest, PollsAnswerTheStatusInItsWireForm) {
    EXPECT_EQ(json::write_compact(json::to_json(LaunchStatus{})),
              R"({"state":"idle","message":"","progress":0.0,"instances":[],"cancellable":false,"warnings":[]})");

    struct Case {
        const char* state;
        const char* message;
        float progress;
        const char* want;
    };
    // Progress is written with the shortest digits that identify a float: 0.1 + 0.8 * 12 / 3600
    // becomes 0.10266667, without the long tail a double would show. A whole value keeps its .0,
    // and NaN, for which JSON has no number, becomes null.
    const Case cases[] = {
        {"launching", "Preparing launch...", 0.05f,
         R"({"state":"launching","message":"Preparing launch...","progress":0.05,"instances":[],"cancellable":false,"warnings":[]})"},
        {"downloading", "Assets 12/3600", 0.1f + 0.8f * (12.0f / 3600.0f),
         R"({"state":"downloading","message":"Assets 12/3600","progress":0.10266667,"instances":[],"cancellable":false,"warnings":[]})"},
        {"running", "Minecraft is running", 1.0f,
         R"({"state":"running","message":"Minecraft is running","progress":1.0,"instances":[],"cancellable":false,"warnings":[]})"},
        {"error", "x", std::numeric_limits<float>::quiet_NaN(),
         R"({"state":"error","message":"x","progress":null,"instances":[],"cancellable":false,"warnings":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        set_launch_status(c.state, c.message, c.progress);
        EXPECT_EQ(poll_text(), c.want);
        auto snap = launch_status_snapshot();
        EXPECT_EQ(snap.state, c.state);
        EXPECT_TRUE(snap.instances.empty());
    }
    // Puts the shared status back to idle for tests that run later in this process.
    set_launch_status("idle", "", 0.0f);
}

TEST(LaunchStatusTest, InstanceInfoWritesSevenKeysInOrder) {
    // Designated initialisers have to follow the order of declaration, so this list fails to
    // compile if the members are reordered. The bar in module_id shows that it is written as it
    // stands.
    InstanceInfo info{.pid = 4242, .module_id = "a|b", .version_id = "1.20.1", .loader = "fabric",
                      .started_at = 1700000000, .account_username = "Steve", .account_type = "offline"};
    EXPECT_EQ(json::write_compact(json::to_json(info)),
              R"({"pid":4242,"module_id":"a|b","version_id":"1.20.1","loader":"fabric","started_at":1700000000,)"
              R"("account_username":"Steve","account_type":"offline"})");
}

} // namespace
} // namespace tolvex::launch
