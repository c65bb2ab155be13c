#include "support/odd_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::test {
namespace fs = std::filesystem;

bool make_fifo(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return ::mkfifo(path.c_str(), 0600) == 0;
}

bool make_sparse_file(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return sized;
}

} // namespace tolvex::test
