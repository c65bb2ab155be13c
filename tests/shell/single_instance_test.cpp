/*
 * Checks that a second start under the same name passes its arguments and working folder to the
 * running instance through a socket in the runtime folder.
 */
#include "platform/single_instance.hpp"

#include "support/sandbox.hpp"

#include <gtest/gtest.h>

using namespace tolvex;

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
    test::Sandbox sandbox;
    const auto runtime = sandbox.root() / "run";
    std::filesystem::create_directories(runtime);
    sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());

    auto first = platform::SingleInstance::acquire("xyz.test.app", {}, "/");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE(std::filesystem::exists(runtime / "xyz.test.app.sock"));

    auto second = platform::SingleInstance::acquire("xyz.test.app", {"--debug", "x y"}, "/home/someone");
    ASSERT_TRUE(second) << second.error();
    // Success without an instance means another one is running and has been handed the arguments.
    EXPECT_FALSE(second->has_value());

    // Accepted after the second start has already returned, so the handover waits in the socket
    // meanwhile.
    auto handed = (**first)->accept_one();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->args, (std::vector<std::string>{"--debug", "x y"}));
    EXPECT_EQ(handed->cwd, "/home/someone");

    // Once the first instance ends, the next start is the first again.
    first->reset();
    auto third = platform::SingleInstance::acquire("xyz.test.app", {}, "/");
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->has_value());
}
