#pragma once
// What the Windows tests share: the helper program beside the test program, starting it, and a
// private temporary folder per test.
#include "platform/windows/win_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::test::windows {

// tolvex_win_helper.exe, built beside the test program.
[[nodiscard]] std::filesystem::path helper_path();

// A helper started as a child of the test, with its process handle; ended and closed on exit.
struct Helper {
    platform::win::Handle process;
    std::uint32_t pid = 0;
    Helper() = default;
    Helper(Helper&&) = default;
    Helper& operator=(Helper&&) = default;
    ~Helper();
    // Waits for the helper to end; its exit code, or -1 on a time-out.
    int wait(DWORD ms = 10000);
};
[[nodiscard]] Helper start_helper(const std::vector<std::string>& args);
// The same for a copy of the helper (or any program) at `program`.
[[nodiscard]] Helper start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A value scripts/test-windows.sh hands the tests in the environment (the peers it runs on the Linux
// side for them), or nothing when the test program runs without it.
[[nodiscard]] std::optional<std::string> script_value(const char* name);

// Reads a whole file ("" when missing).
[[nodiscard]] std::string slurp(const std::filesystem::path& path);

} // namespace tolvex::test::windows
