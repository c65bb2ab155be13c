// Known folders, the memory query, text casing and the command-line quoting of the Windows layer.
#include "platform/platform.hpp"
#include "platform/presence.hpp"
#include "platform/process_control.hpp"
#include "platform/text_case.hpp"
#include "platform/windows/win_util.hpp"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <cstdlib>

namespace tolvex::platform {
namespace {

// An unset variable becomes an empty string, because _wgetenv returns null for it and a wstring
// cannot be built from null.
std::wstring env(const wchar_t* name) {
    const wchar_t* v = ::_wgetenv(name);
    return v ? v : L"";
}

TEST(KnownFolders, RoamingAppDataAndProfileAreTheUsersFolders) {
    auto roaming = roaming_app_data_dir();
    ASSERT_TRUE(roaming);
    EXPECT_TRUE(std::filesystem::is_directory(*roaming));
    // The shell's answer, not a guess from the environment; both agree on a normal profile.
    EXPECT_EQ(::_wcsicmp(roaming->c_str(), env(L"APPDATA").c_str()), 0) << roaming->string();
    auto home = home_dir();
    ASSERT_TRUE(home);
    EXPECT_EQ(::_wcsicmp(home->c_str(), env(L"USERPROFILE").c_str()), 0) << home->string();
}

TEST(KnownFolders, WindowsNamesOfTheSystem) {
    EXPECT_EQ(os_rule_name(), "windows");
    EXPECT_EQ(classpath_separator(), ';');
    EXPECT_EQ(java_runtime_platform_key(), "windows-x64");
    EXPECT_EQ(java_program_name(), "javaw.exe");
    auto ps = windows_powershell_path();
    EXPECT_TRUE(ps.is_absolute()) << ps.string();
    EXPECT_EQ(ps.filename(), L"powershell.exe");
}

TEST(MemoryQuery, TotalPhysicalMemoryInMebibytes) {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
    auto mb = total_memory_mb();
    ASSERT_TRUE(mb);
    EXPECT_GT(*mb, 0u);
    // The shift by 20 divides by 1,048,576 and rounds down: 8,589,934,592 bytes give 8192.
    EXPECT_EQ(*mb, status.ullTotalPhys >> 20);
}

TEST(TextCase, LoaderNamesUpperCaseTheirFirstCharacter) {
    EXPECT_EQ(to_upper_full("mymod"), "MYMOD");
    // Each accented letter is two bytes in UTF-8, so casing byte by byte as ASCII would leave it
    // small.
    EXPECT_EQ(to_upper_full("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89"); // été
    EXPECT_EQ(loader_display_name("mymod"), "Mymod");
    // The characters after the first are lowered as well, not just kept.
    EXPECT_EQ(loader_display_name("FABRIC"), "Fabric");
    EXPECT_EQ(loader_display_name("\xC3\xA9lan"), "\xC3\x89lan");
}

TEST(CommandLine, EveryArgumentComesBackUnchanged) {
    // The awkward cases are the empty argument, blanks and tabs, and backslashes that stand before
    // a quote or at the end, where the Windows parser reads them differently.
    const std::vector<std::string> args = {
        "plain", "", "with space", "tab\there", "quote\"inside", "trailing\\", "C:\\Program Files\\x\\",
        "back\\\\\"slash", "\\\\server\\share", "-NoProfile", "@C:\\Users\\O'Brien\\a b.args", "\xC3\x9Cn\xC3\xAF",
    };
    std::wstring line = win::command_line("C:\\Program Files\\Tool\\tool.exe", args);
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    // The program name comes first, so 12 arguments give an argc of 13. Stopping here on a
    // mismatch keeps argv[i + 1] in range below.
    ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
    EXPECT_EQ(win::narrow(argv[0]), "C:\\Program Files\\Tool\\tool.exe");
    for (std::size_t i = 0; i < args.size(); ++i) {
        SCOPED_TRACE(args[i]);
        EXPECT_EQ(win::narrow(argv[i + 1]), args[i]);
    }
    ::LocalFree(argv);
    // Quotes only where needed.
    EXPECT_EQ(win::quote_argument(L"plain"), L"plain");
    EXPECT_EQ(win::quote_argument(L"a\\b"), L"a\\b");
    // Without the pair of quotes an empty argument would vanish from the line and shift those
    // after it.
    EXPECT_EQ(win::quote_argument(L""), L"\"\"");
    // The last backslash is doubled, since a single one would escape the closing quote.
    EXPECT_EQ(win::quote_argument(L"a b\\"), L"\"a b\\\\\"");
}

TEST(ErrorText, SystemMessageAndCode) {
    // ERROR_FILE_NOT_FOUND is 2, the number expected in the suffix. The message wording depends on
    // the system, so only its presence before the suffix is checked, by length.
    std::string text = win::error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size());
}

} // namespace
} // namespace tolvex::platform
