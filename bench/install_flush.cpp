// The install's final flush: 3,600 freshly written files of 1-20 KB (an install's asset objects),
// flushed the way the install does it (WrittenFiles: one flush of the file system while little else
// is waiting to be written, else each file and its folder), with one syncfs of the whole file system,
// and with each file and folder flushed one by one, both with nothing else pending and while another
// program has 1 GiB of writes pending on the same file system. Measured in one run; goals: with
// nothing else pending, no slower than syncfs by more than 1.5x; with the other writes pending,
// within 1.5x of the floor, flushing only our own files one by one with nothing else pending (only
// its own files are waited for, where syncfs waits for all of them). Then the files put in place as
// the transfer engine does, without a write-back started for each (as the engine does for files
// this small) and with one: the CPU time per file and the final flush after them, beside one
// syncfs of the same files.
#include "core/common/files.hpp"
#include "core/common/transfer.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvex;
namespace fs = std::filesystem;

namespace {

constexpr int FileCount = 3600;
constexpr std::size_t PendingBytes = std::size_t{1} << 30;

// The size of object i: 1-20 KB.
std::size_t object_size(int i) {
    return 1000 + static_cast<std::size_t>((i * 7919) % 19000);
}

std::vector<fs::path> write_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (int i = 0; i < FileCount; ++i) {
        fs::path p = dir / fmt::format("{:02x}", i % 256) / fmt::format("object{}", i);
        fs::create_directories(p.parent_path());
        test::write_file(p, std::string(object_size(i), 'o'));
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

double flush_written(const fs::path& dir, bool pending, std::uint64_t whole_below) {
    fs::remove_all(dir);
    auto files = write_files(dir);
    if (pending) pend_writes(dir / "other-program.bin");
    common::WrittenFiles written;
    // With each file's size, as the install adds them: their own bytes are not counted as what
    // else waits to be written.
    for (int i = 0; i < FileCount; ++i)
        written.add(files[i], false, object_size(i));
    double t = seconds([&] {
        if (auto st = written.flush(whole_below); !st) std::fprintf(stderr, "flush failed: %s\n", st.error().c_str());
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

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Placed {
    double cpu_ms_per_file = 0; // this process's CPU time while the files were put in place
    double flush_seconds = 0;   // the final flush after them
};

// Puts the files in place as the transfer engine does (a temporary file beside each, written,
// closed, renamed over it) with each file's write-back started on the way (as the engine does for
// large files) or without, then makes the install's final flush (which starts no write-back the placing
// started).
Placed place_then_flush(const fs::path& dir, bool start_write_back) {
    fs::remove_all(dir);
    std::vector<fs::path> files;
    for (int i = 0; i < FileCount; ++i) {
        fs::path p = dir / fmt::format("{:02x}", i % 256) / fmt::format("object{}", i);
        fs::create_directories(p.parent_path());
        files.push_back(p);
    }
    const double cpu = cpu_seconds();
    for (int i = 0; i < FileCount; ++i) {
        const std::string body(object_size(i), 'o');
        const fs::path tmp = common::temp_path_beside(files[i]);
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !common::write_all(fd, body)) std::exit(1);
        if (start_write_back) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
        if (::rename(tmp.c_str(), files[i].c_str()) != 0) std::exit(1);
    }
    Placed out{.cpu_ms_per_file = (cpu_seconds() - cpu) * 1000.0 / FileCount};
    common::WrittenFiles written;
    for (int i = 0; i < FileCount; ++i)
        written.add(files[i], start_write_back, object_size(i));
    out.flush_seconds = seconds([&] {
        if (auto st = written.flush(); !st) std::fprintf(stderr, "flush failed: %s\n", st.error().c_str());
    });
    ::sync();
    return out;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    test::Sandbox sandbox;
    const fs::path dir = sandbox.root() / "objects";
    ::sync();
    constexpr auto as_installed = common::WrittenFiles::WholeFlushBelow;
    const double ours_quiet = flush_written(dir, false, as_installed);
    const double one_by_one_quiet = flush_written(dir, false, 0);
    const double whole_quiet = flush_whole(dir, false);
    const double ours_busy = flush_written(dir, true, as_installed);
    const double whole_busy = flush_whole(dir, true);
    const double quiet_ratio = ours_quiet / std::max(whole_quiet, 1e-6);
    const double ratio = ours_busy / std::max(one_by_one_quiet, 1e-6);
    std::printf("final flush of %d files, nothing else pending: ours %.3f s | syncfs %.3f s: %.2fx (goal 1.5x)%s | each file "
                "one by one %.3f s\n",
                FileCount, ours_quiet, whole_quiet, quiet_ratio, quiet_ratio <= 1.5 ? "" : " NOT MET", one_by_one_quiet);
    std::printf("final flush of %d files, 1 GiB of another program's writes pending: ours %.3f s | syncfs %.3f s | "
                "floor (our own files one by one, nothing else pending) %.3f s: %.2fx (goal 1.5x)%s\n",
                FileCount, ours_busy, whole_busy, one_by_one_quiet, ratio, ratio <= 1.5 ? "" : " NOT MET");
    // Files put in place with and without a write-back started for each: the CPU it costs while
    // the downloads run, and what it saves the final flush, beside one syncfs of the same files
    // written plainly, run in turn in each round so that a busy machine weighs on all three alike.
    // The engine starts it only for files from EarlyWriteBackFrom up, so for these objects (1-20 KB)
    // it makes no call. Medians of five rounds.
    std::vector<double> cpu_started, cpu_plain, flush_started, flush_plain, floor_whole;
    for (int run = 0; run < 5; ++run) {
        const Placed started = place_then_flush(dir, true);
        const Placed plain = place_then_flush(dir, false);
        floor_whole.push_back(flush_whole(dir, false));
        cpu_started.push_back(started.cpu_ms_per_file);
        flush_started.push_back(started.flush_seconds);
        cpu_plain.push_back(plain.cpu_ms_per_file);
        flush_plain.push_back(plain.flush_seconds);
    }
    const double plain_ratio = median_of(flush_plain) / std::max(median_of(floor_whole), 1e-6);
    std::printf("putting %d files in place, then the final flush (medians of 5): no call per file (as the "
                "engine does below "
                "%llu KiB) %.4f ms CPU per file, flush %.3f s | write-back started per file %.4f ms CPU per "
                "file, flush "
                "%.3f s | one syncfs of the files written plainly %.3f s; ours %.2fx that (goal 1.5x)%s\n",
                FileCount, static_cast<unsigned long long>(common::EarlyWriteBackFrom / 1024),
                median_of(cpu_plain), median_of(flush_plain), median_of(cpu_started),
                median_of(flush_started), median_of(floor_whole), plain_ratio,
                plain_ratio <= 1.5 ? "" : " NOT MET");
    fs::remove_all(dir);
    return ratio <= 1.5 && quiet_ratio <= 1.5 && plain_ratio <= 1.5 ? 0 : 1;
}
