// Writing a file that has a second name (a hard link shared with another game folder) through:
// a write that fails part-way puts the old content back where no space could be reserved, and the
// copy kept before such a write.
#include "core/common/files.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::common {
namespace {

namespace fs = std::filesystem;

class WriteThroughTest : public test::SandboxTest {
protected:
    void TearDown() override { (void)set_write_through_calls({}); }
    fs::path file() const { return sandbox.root() / "game" / "servers.dat"; }
    fs::path other() const { return sandbox.root() / "second-game" / "servers.dat"; }
    fs::path copy() const { return sandbox.root() / "game" / "servers.dat.bak"; }
    void shared_file(const std::string& content) {
        test::write_file(file(), content);
        ::chmod(file().c_str(), 0600);
        fs::create_directories(other().parent_path());
        fs::create_hard_link(file(), other());
    }
};

// A disk that fills half-way through the new content. With the space reserved first that cannot
// happen; without a reservation (a file system that has none) the old content is held and goes
// back, so both names keep the whole old file and the write fails with the system's text.
TEST_F(WriteThroughTest, AWriteThatFailsPartWayPutsTheOldContentBack) {
    const std::string old_content(20000, 'o');
    const std::string new_content(30000, 'n');
    struct Case {
        const char* label;
        int reservation; // what the reservation answers
        bool keep_copy;
    } cases[] = {
        {"no reservation", EOPNOTSUPP, false},
        {"no reservation, a copy kept", EBADF, true},
        {"reserved, a copy kept", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(other());
        fs::remove(copy());
        shared_file(old_content);
        bool failed_once = false;
        (void)set_write_through_calls(
            {.reserve = [&](int, std::uint64_t) { return c.reservation; },
             .write_at = [&](int fd, const char* data, std::size_t size, std::uint64_t offset) -> long {
                 if (size > 1 && !failed_once) {
                     failed_once = true;
                     (void)::pwrite(fd, data, size / 2, static_cast<off_t>(offset));
                     errno = ENOSPC;
                     return -1;
                 }
                 return ::pwrite(fd, data, size, static_cast<off_t>(offset));
             }});
        auto written = c.keep_copy ? write_file_keeping(file(), new_content, copy())
                                   : write_file_keeping(file(), new_content);
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().ends_with("(os error 28)")) << written.error();
        EXPECT_EQ(test::read_file(file()), old_content);
        EXPECT_EQ(test::read_file(other()), old_content);
        EXPECT_EQ(fs::exists(copy()), c.keep_copy);
    }
}

// The copy is kept only where the file is written through, with the file's mode; a copy that
// cannot be kept fails the write before the file changes.
TEST_F(WriteThroughTest, TheCopyIsKeptBeforeAWriteThroughOnly) {
    test::write_file(file(), "alone");
    ASSERT_TRUE(write_file_keeping(file(), "replaced", copy()));
    EXPECT_EQ(test::read_file(file()), "replaced");
    EXPECT_FALSE(fs::exists(copy()));

    shared_file("shared");
    ASSERT_TRUE(write_file_keeping(file(), "through", copy()));
    EXPECT_EQ(test::read_file(other()), "through");
    EXPECT_EQ(test::read_file(copy()), "shared");
    struct stat st {};
    ASSERT_EQ(::stat(copy().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    auto refused = write_file_keeping(file(), "never", sandbox.root() / "missing" / "servers.dat.bak");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with("(os error 2)")) << refused.error();
    EXPECT_EQ(test::read_file(file()), "through");
    EXPECT_EQ(test::read_file(other()), "through");
}

} // namespace
} // namespace tolvex::common
