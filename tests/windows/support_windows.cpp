// The parts of tests/support that are POSIX on Linux, for the Windows test programs. The shell
// commands the portable tests run (python3, node, sha1sum, java) are Linux programs, which a test
// under wine cannot start the same way: run_command answers 127 ("not found"), so such cases skip
// or are left out (scripts/test-windows.sh names them). Windows has no FIFOs.
#include "support/odd_files.hpp"
#include "support/run_command.hpp"
#include "servers/kit.hpp"

#include <fcntl.h>
#include <io.h>

namespace tolvex::test {
namespace fs = std::filesystem;

CommandOutput run_command(const std::string&) { return CommandOutput{.status = 127, .out = {}}; }

bool make_fifo(const fs::path&) { return false; }

bool make_sparse_file(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool sized = ::_chsize_s(fd, static_cast<long long>(size)) == 0;
    ::close(fd);
    return sized;
}

} // namespace tolvex::test

// The servers tests' peer processes (node programs of the Linux side) do not start under wine:
// started() is false, and the cases that need one are left out of the Windows run.
namespace tolvex::servers::test {

Child::Child(const std::vector<std::string>&) {}
Child::~Child() = default;
std::optional<std::string> Child::line(std::chrono::milliseconds) { return std::nullopt; }

} // namespace tolvex::servers::test
