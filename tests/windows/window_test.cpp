// Bringing a process's window to the front, as after a game start.
#include "platform/process_control.hpp"

#include "kit.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

namespace tolvex::platform {
namespace {

struct Found {
    DWORD pid;
    HWND hwnd = nullptr;
};

BOOL CALLBACK find_window(HWND hwnd, LPARAM param) {
    auto* f = reinterpret_cast<Found*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    if (owner != f->pid || !::IsWindowVisible(hwnd)) return TRUE;
    f->hwnd = hwnd;
    return FALSE;
}

TEST(WindowActivation, AMinimizedWindowOfThePidIsRestored) {
    auto helper = test::windows::start_helper({"window", "Minecraft* 1.20.1"});
    Found found{helper.pid};
    ASSERT_TRUE(test::wait_for([&] {
        ::EnumWindows(find_window, reinterpret_cast<LPARAM>(&found));
        return found.hwnd != nullptr;
    })) << "the helper showed no window";
    ASSERT_TRUE(test::wait_for([&] { return ::IsIconic(found.hwnd) != FALSE; }));

    (void)activate_process_window(helper.pid);
    EXPECT_TRUE(test::wait_for([&] { return ::IsIconic(found.hwnd) == FALSE; })) << "the window is still minimized";
    // A process without a window is nothing to activate.
    EXPECT_FALSE(activate_process_window(::GetCurrentProcessId()));
}

} // namespace
} // namespace tolvex::platform
