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

// Lowers the soft limit of `resource` to `soft` for its lifetime, then puts the old one back.
class LoweredLimit {
public:
    LoweredLimit(int resource, rlim_t soft) : m_resource(resource) {
        ::getrlimit(m_resource, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        ::setrlimit(m_resource, &lowered);
    }
    ~LoweredLimit() { ::setrlimit(m_resource, &m_saved); }
    LoweredLimit(const LoweredLimit&) = delete;
    LoweredLimit& operator=(const LoweredLimit&) = delete;

private:
    int m_resource;
    rlimit m_saved{};
};

// Writes that would grow a file past `bytes` fail with EFBIG ("File too large (os error 27)").
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : m_limit(RLIMIT_FSIZE, bytes) {}

private:
    // Without this the first refused write would end the process with SIGXFSZ. Members go in
    // reverse order, so the limit is back before the signal's handler is.
    struct IgnoredSignal {
        IgnoredSignal() : old(std::signal(SIGXFSZ, SIG_IGN)) {}
        ~IgnoredSignal() { std::signal(SIGXFSZ, old); }
        void (*old)(int);
    } m_signal;
    LoweredLimit m_limit;
};

// Opening more than `spare` further descriptors fails with EMFILE ("Too many open files (os error 24)").
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t spare) : m_limit(RLIMIT_NOFILE, limit_past(spare)) {}

private:
    // A new descriptor takes the lowest free number and fails at or above the limit, so the limit
    // sits just past the first `spare` free numbers.
    static rlim_t limit_past(rlim_t spare) {
        std::set<rlim_t> open;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
            open.insert(static_cast<rlim_t>(std::stoul(it->path().filename().string())));
        rlim_t limit = 0;
        for (rlim_t free = 0; free < spare; ++limit)
            if (!open.contains(limit)) ++free;
        return limit;
    }
    LoweredLimit m_limit;
};

// Mappings that would take the process more than `spare` bytes past what it maps now fail (an
// allocation that large throws std::bad_alloc instead of being granted and never touched).
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t spare) : m_limit(RLIMIT_AS, mapped() + spare) {}

private:
    static rlim_t mapped() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:")) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
        return 0;
    }
    LoweredLimit m_limit;
};

} // namespace tolvex::test
#endif // _WIN32: Windows has no such limits; the tests that use them are Linux's alone.
