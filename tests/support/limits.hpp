#pragma once
// Faults made with resource limits rather than permissions, so they happen for root too (CI runs
// as root, where a folder without write permission stops nothing). Each holder lowers one soft
// limit of this process for its lifetime; the tests that use them run on one thread.
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>

namespace tolvex::test {

// Writes that would grow a file past `bytes` fail with EFBIG ("File too large (os error 27)").
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Without this the first refused write would end the process with SIGXFSZ.
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_old_handler)(int) = SIG_DFL;
};

// Opening more than `spare` further descriptors fails with EMFILE ("Too many open files (os error 24)").
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t spare) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // A new descriptor takes the lowest free number and fails at or above the limit, so the
        // limit sits just past the first `spare` free numbers.
        std::set<rlim_t> open;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
            open.insert(static_cast<rlim_t>(std::stoul(it->path().filename().string())));
        rlim_t limit = 0;
        for (rlim_t free = 0; free < spare; ++limit)
            if (!open.contains(limit)) ++free;
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

private:
    rlimit m_saved{};
};

// Mappings that would take the process more than `spare` bytes past what it maps now fail (an
// allocation that large throws std::bad_alloc instead of being granted and never touched).
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t spare) {
        ::getrlimit(RLIMIT_AS, &m_saved);
        rlim_t mapped = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:")) mapped = static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
        rlimit lowered = m_saved;
        lowered.rlim_cur = mapped + spare;
        ::setrlimit(RLIMIT_AS, &lowered);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &m_saved); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit m_saved{};
};

} // namespace tolvex::test
#endif // _WIN32: Windows has no such limits; the tests that use them are Linux's alone.
