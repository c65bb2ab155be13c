// The install's final flush: 3,600 freshly written files of 1-20 KB (an install's asset objects),
// flushed the way the install does it (each file and its folder, WrittenFiles) and, for the floor's
// other side, with one syncfs of the whole file system, both while another program has 1 GiB of
// writes pending on the same file system and again with nothing else pending. Measured in one run;
// goal: with the other writes pending, the install's own flush stays within 1.5x of its quiet cost
// (only its own files are waited for), where syncfs waits for all of them.
#include "core/common/files.hpp"
#include "core/common/transfer.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvex;
namespace fs = std::filesystem;

namespace {

constexpr int FileCount = 3600;
constexpr std::size_t PendingBytes = std::size_t{1} << 30;

std::vector<fs::path> write_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (int i = 0; i < FileCount; ++i) {
        fs::path p = dir / fmt::format("{:02x}", i % 256) / fmt::format("object{}", i);
        fs::create_directories(p.parent_path());
        test::write_file(p, std::string(1000 + (i * 7919) % 19000, 'o'));
        out.push_back(p);
    }
    return out;
}

// Another program's writes: a child process writes the file and exits without flushing it, so
// its pages wait in the cache for the kernel's write-back.
void pend_writes(const fs::path& file) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string block(1 << 20, 'p');
        for (std::size_t done = 0; fd >= 0 && done < PendingBytes; done += block.size())
            if (::write(fd, block.data(), block.size()) < 0) break;
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

template <class Fn> double seconds(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double flush_written(const fs::path& dir, bool pending) {
    fs::remove_all(dir);
    auto files = write_files(dir);
    if (pending) pend_writes(dir / "other-program.bin");
    common::WrittenFiles written;
    for (auto& f : files) written.add(f);
    double t = seconds([&] {
        if (auto st = written.flush(); !st) std::fprintf(stderr, "flush failed: %s\n", st.error().c_str());
    });
    ::sync(); // nothing left over for the next measurement
    return t;
}

double flush_whole(const fs::path& dir, bool pending) {
    fs::remove_all(dir);
    (void)write_files(dir);
    if (pending) pend_writes(dir / "other-program.bin");
    double t = seconds([&] {
        if (auto st = common::sync_file_system(dir); !st) std::fprintf(stderr, "syncfs failed: %s\n", st.error().c_str());
    });
    ::sync();
    return t;
}

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    test::Sandbox sandbox;
    const fs::path dir = sandbox.root() / "objects";
    ::sync();
    const double own_quiet = flush_written(dir, false);
    const double whole_quiet = flush_whole(dir, false);
    const double own_busy = flush_written(dir, true);
    const double whole_busy = flush_whole(dir, true);
    const double ratio = own_busy / std::max(own_quiet, 1e-6);
    std::printf("final flush of %d files, nothing else pending: own files %.3f s | syncfs %.3f s\n", FileCount, own_quiet,
                whole_quiet);
    std::printf("final flush of %d files, 1 GiB of another program's writes pending: own files %.3f s | syncfs %.3f s | "
                "floor (own files, quiet) %.3f s: %.2fx (goal 1.5x)%s\n",
                FileCount, own_busy, whole_busy, own_quiet, ratio, ratio <= 1.5 ? "" : " NOT MET");
    fs::remove_all(dir);
    return ratio <= 1.5 ? 0 : 1;
}
