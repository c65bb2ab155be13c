// The bounded reader for files the launcher does not own: what it refuses (links where the item is
// the link, FIFOs, devices, folders, files past their cap, sparse giants) and that it never blocks
// or reads past the cap; the NUL check of paths made from text.
#include "core/common/files.hpp"
#include "support/odd_files.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::common {
namespace {

namespace fs = std::filesystem;

class ForeignFileTest : public test::SandboxTest {
protected:
    fs::path dir() const { return sandbox.root() / "foreign"; }
};

TEST_F(ForeignFileTest, RefusesWhatIsNotARegularFileWithinItsCap) {
    fs::create_directories(dir());
    test::write_file(dir() / "small", "0123456789");
    test::write_file(dir() / "exact", std::string(64, 'e'));
    test::write_file(dir() / "over", std::string(65, 'o'));
    ASSERT_TRUE(test::make_fifo(dir() / "fifo"));
    fs::create_symlink("/dev/zero", dir() / "zero");
    fs::create_symlink(dir() / "small", dir() / "link");
    fs::create_symlink(dir() / "nowhere", dir() / "dangling");
    fs::create_directory(dir() / "folder");
    // A sparse file of 6 GiB costs no disk but would cost 6 GiB of memory read whole.
    ASSERT_TRUE(test::make_sparse_file(dir() / "sparse", 6ull << 30));
    struct Case {
        const char* name;
        Links links;
        std::optional<ReadError> error; // none: read whole
        std::size_t size = 0;
    } cases[] = {
        {"small", Links::Follow, std::nullopt, 10},
        {"exact", Links::Follow, std::nullopt, 64},
        {"over", Links::Follow, ReadError::Unreadable},
        {"fifo", Links::Follow, ReadError::Unreadable},
        {"zero", Links::Follow, ReadError::Unreadable},
        {"link", Links::Follow, std::nullopt, 10},
        {"link", Links::Refuse, ReadError::Unreadable},
        {"dangling", Links::Follow, ReadError::Missing},
        {"missing", Links::Follow, ReadError::Missing},
        {"folder", Links::Follow, ReadError::Unreadable},
        {"sparse", Links::Follow, ReadError::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == Links::Refuse ? " (links refused)" : ""));
        const auto began = std::chrono::steady_clock::now();
        auto read = read_foreign_file(dir() / c.name, 64, c.links);
        // A FIFO with no writer must not hold the call (a blocking open would wait for ever).
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, *c.error) << read.error().message;
            EXPECT_FALSE(read.error().message.empty());
        } else {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(read->size(), c.size);
        }
    }
}

TEST_F(ForeignFileTest, PiecesFromAnOffsetAndAFileThatGrewPastItsCap) {
    test::write_file(dir() / "log", "0123456789");
    auto file = ForeignFile::open(dir() / "log", 1000);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10u);
    std::string got;
    ASSERT_TRUE(file->read_chunks([&](std::string_view p) { got += p; }, 3, 4));
    EXPECT_EQ(got, "3456");

    // The size was within the cap at the open; the file then grew: at most cap + 1 bytes are read
    // and the read fails instead of handing on a cut file.
    auto grown = ForeignFile::open(dir() / "log", 12);
    ASSERT_TRUE(grown);
    {
        int fd = ::open((dir() / "log").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "abcdefghij", 10), 10);
        ::close(fd);
    }
    std::size_t seen = 0;
    auto read = grown->read_chunks([&](std::string_view p) { seen += p.size(); });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ReadError::Unreadable);
    EXPECT_LE(seen, 13u);
}

TEST_F(ForeignFileTest, PathsFromTextRefuseNul) {
    EXPECT_EQ(path_from_text("/a/b")->string(), "/a/b");
    auto refused = path_from_text(std::string_view("/a/options.txt\0/../x", 20));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
}

TEST_F(ForeignFileTest, LinksAreJudgedWithoutFollowing) {
    fs::create_directories(dir());
    test::make_link(sandbox.home(), dir() / "to-home");
    test::write_file(dir() / "plain", "x");
    EXPECT_TRUE(is_link(dir() / "to-home"));
    EXPECT_FALSE(is_link(dir() / "plain"));
    EXPECT_FALSE(is_link(dir() / "missing"));
}

} // namespace
} // namespace tolvex::common
