// One launcher per user: the named mutex and the hand-over pipe.
#include "platform/single_instance.hpp"

#include "kit.hpp"

#include <gtest/gtest.h>

namespace tolvex::platform {
namespace {

// The process id keeps test programs running side by side apart, and `what` does the same for the
// tests within one program, so none meets another's instance.
std::string unique_identifier(const char* what) {
    return std::string("xyz.tolvex.test.") + what + "." + std::to_string(::GetCurrentProcessId());
}

TEST(SingleInstanceWindows, SecondStartInThisProcessHandsItsArgumentsOver) {
    const std::string id = unique_identifier("local");
    // The result has two layers: the outer one is false on an error, the inner one is empty when
    // another instance holds the id. Hence (**first)-> below reaches the instance itself.
    auto first = SingleInstance::acquire(id, {}, "C:\\");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    // Nothing is waiting yet.
    EXPECT_EQ(::WaitForSingleObject((**first)->wait_handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // This runs on the same thread that calls accept_one further down, so acquire has to return
    // before the first instance has read the message; a hand-over that waited for the reader would
    // hang here.
    auto second = SingleInstance::acquire(id, {"--debug", "x y", "\xC3\xBC"}, "C:\\Users\\someone");
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(::WaitForSingleObject((**first)->wait_handle(), 2000), static_cast<DWORD>(WAIT_OBJECT_0));
    auto handed = (**first)->accept_one();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->args, (std::vector<std::string>{"--debug", "x y", "\xC3\xBC"}));
    EXPECT_EQ(handed->cwd, "C:\\Users\\someone");

    // The pipe serves the next second start too.
    auto again = SingleInstance::acquire(id, {"again"}, "D:\\");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    auto next = (**first)->accept_one();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->args, std::vector<std::string>{"again"});

    // Once the first instance ends, the next start is the first again.
    first->reset();
    // The reset emptied the optional and so destroyed the instance; `second` and `again` hold
    // none, so nothing in this test keeps the id any longer.
    auto third = SingleInstance::acquire(id, {}, "C:\\");
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->has_value());
}

TEST(SingleInstanceWindows, AnotherProcessIsTheSecondStart) {
    const std::string id = unique_identifier("process");
    auto first = SingleInstance::acquire(id, {}, "C:\\");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());

    auto second = test::windows::start_helper({"second-start", id, "--from", "helper"});
    // The helper's exit code tells the outcome: 3 when it found the first instance, 0 when it
    // became the first itself. It has ended before accept_one runs, so its message must outlive
    // the sender.
    EXPECT_EQ(second.wait(), 3) << "the second process did not see the first instance";
    auto handed = (**first)->accept_one();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->args, (std::vector<std::string>{"--from", "helper"}));
    EXPECT_EQ(handed->cwd, "C:\\from-the-second");

    // With the first gone, a new process takes the place.
    first->reset();
    auto next = test::windows::start_helper({"second-start", id});
    EXPECT_EQ(next.wait(), 0);
}

TEST(SingleInstanceWindows, NoMessageMeansNoSecondStart) {
    auto first = SingleInstance::acquire(unique_identifier("idle"), {}, "C:\\");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    auto started = std::chrono::steady_clock::now();
    // Called without checking wait_handle first: with no second start it must come back empty
    // instead of blocking.
    EXPECT_FALSE((**first)->accept_one());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the wait is bounded";
}

} // namespace
} // namespace tolvex::platform
