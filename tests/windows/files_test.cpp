// The file helpers and the SHA-1 digest of the Windows build.
#include "core/common/files.hpp"
#include "core/common/sha1.hpp"

#include "kit.hpp"

#include <gtest/gtest.h>

namespace tolvex::common {
namespace {

TEST(FilesWindows, AtomicWriteReplacesAndReadsBack) {
    test::windows::TempFolder dir;
    const auto path = dir.path() / "accounts.json";
    ASSERT_TRUE(write_file_atomic(path, "first"));
    ASSERT_TRUE(write_file_atomic(path, std::string("second\0with nul", 15), FileMode::OwnerOnly));
    auto back = read_file(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::string("second\0with nul", 15));
    // Only the file itself is left: the temporary file was renamed into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(FilesWindows, MissingAndUnwritableAreToldApart) {
    test::windows::TempFolder dir;
    auto missing = read_file(dir.path() / "nothing.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ReadError::Missing);
    EXPECT_TRUE(missing.error().message.ends_with("(os error 2)")) << missing.error().message;
    // A missing folder is told as missing too: the descriptor calls report the POSIX numbers on
    // both systems (posix_compat.hpp maps ERROR_PATH_NOT_FOUND to ENOENT).
    auto no_folder = write_file_atomic(dir.path() / "no" / "folder.txt", "x");
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().ends_with("(os error 2)")) << no_folder.error();
}

// A file another process has just renamed into place (a wrapper's exit file, a helper's pid file)
// is still open there for delete a moment: a reader that does not share delete fails in that time.
TEST(FilesWindows, AFileStillOpenForDeleteIsReadWhole) {
    test::windows::TempFolder dir;
    const auto path = dir.path() / "minecraft-exit-42.txt";
    ASSERT_TRUE(write_file_atomic(path, "7\r\n"));
    platform::win::Handle mover(::CreateFileW(path.c_str(), DELETE | SYNCHRONIZE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(mover);
    auto back = read_file(path);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, "7\r\n");
    EXPECT_EQ(test::windows::slurp(path), "7\r\n") << "the tests read as the launcher does";
}

TEST(Sha1Windows, KnownDigests) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

} // namespace
} // namespace tolvex::common
