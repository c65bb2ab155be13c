#include "core/common/files.hpp"

#include "core/common/seam.hpp"

#include "platform/process_control.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <pthread.h>
#endif
// Windows has no FIFOs to wait on and no controlling terminal to take.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

namespace tolvex::common {
namespace fs = std::filesystem;

std::string os_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::expected<void, ReadFailure> read_file_chunks(const fs::path& path, const std::function<void(std::string_view)>& chunk,
                                                  std::uint64_t cap) {
    auto file = ForeignFile::open(path, cap);
    if (!file) return std::unexpected(std::move(file.error()));
    return file->read_chunks(chunk);
}

std::expected<std::string, ReadFailure> read_file(const fs::path& path, std::uint64_t cap) {
    return read_foreign_file(path, cap);
}

Result<fs::path> path_from_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail(os_error_text(std::error_code(EINVAL, std::generic_category())));
    return platform::path_from_utf8(text);
}

bool is_link(const fs::path& path) { return platform::is_link_or_reparse_point(path); }

fs::path write_target(const fs::path& path) {
    if (!is_link(path)) return path;
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) return resolved;
    fs::path pointed = fs::read_symlink(path, ec);
    if (ec) return path;
    return pointed.is_absolute() ? pointed : path.parent_path() / pointed;
}

void clear_read_only(const fs::path& path) {
#ifdef _WIN32
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        (void)::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
#else
    (void)path;
#endif
}

std::error_code remove_own_file(const fs::path& path) {
    if (platform::is_link_or_reparse_point(path))
        return platform::remove_link(path);
    clear_read_only(path);
    std::error_code ec;
    fs::remove(path, ec);
    return ec;
}

std::error_code remove_tree(const fs::path& path) {
    std::error_code first;
    // The first failure is kept; an entry that went away meanwhile is no failure.
    auto note = [&](const std::error_code& ec, const fs::path& p) {
        std::error_code gone_ec;
        if (ec && !first && fs::exists(fs::symlink_status(p, gone_ec))) first = ec;
    };
    // Removes an entry that is no folder to walk (a link, a file, anything else); true when it is
    // a real folder, which the caller then walks.
    auto remove_leaf = [&](const fs::path& p) -> bool {
        if (platform::is_link_or_reparse_point(p)) {
            note(platform::remove_link(p), p);
            return false;
        }
        std::error_code ec;
        const auto status = fs::symlink_status(p, ec);
        if (ec) {
            note(ec, p);
            return false;
        }
        clear_read_only(p);
        if (fs::is_directory(status)) return true;
        fs::remove(p, ec);
        note(ec, p);
        return false;
    };
    struct Frame {
        fs::path folder;
        std::vector<fs::path> entries; // listed before any is removed
        std::size_t next = 0;
    };
    auto list = [&](const fs::path& folder) {
        Frame frame{folder, {}, 0};
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) frame.entries.push_back(it->path());
        note(ec, folder);
        return frame;
    };
    if (!remove_leaf(path)) return first;
    std::vector<Frame> stack;
    stack.push_back(list(path));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            std::error_code ec;
            fs::remove(top.folder, ec);
            note(ec, top.folder);
            stack.pop_back();
            continue;
        }
        const fs::path entry = top.entries[top.next++];
        if (remove_leaf(entry)) stack.push_back(list(entry)); // `top` is not used past this point
    }
    return first;
}

namespace {
// 0 until asked; a child made by fork starts again from 0 (its own id differs from its parent's).
std::atomic<long> g_own_pid{0};
} // namespace

long own_pid() {
    long pid = g_own_pid.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
#ifndef _WIN32
    static const bool forgotten_in_children = [] {
        return ::pthread_atfork(nullptr, nullptr, [] { g_own_pid.store(0, std::memory_order_relaxed); }) == 0;
    }();
    pid = static_cast<long>(::getpid());
    // Without the fork handler every call asks the system, as a cached id could be a parent's.
    if (forgotten_in_children) g_own_pid.store(pid, std::memory_order_relaxed);
#else
    pid = static_cast<long>(::getpid());
    g_own_pid.store(pid, std::memory_order_relaxed);
#endif
    return pid;
}

namespace {

// When this process started, as the system marks it (0 when it cannot be read). It is read again
// when the process id changes, so a child made by fork does not carry its parent's mark.
std::uint64_t own_start_mark() {
    static std::atomic<long> marked_pid{0};
    static std::atomic<std::uint64_t> mark{0};
    const long pid = own_pid();
    if (marked_pid.load(std::memory_order_acquire) != pid) {
        mark.store(platform::process_start_mark(static_cast<std::uint32_t>(pid)).value_or(0),
                   std::memory_order_relaxed);
        marked_pid.store(pid, std::memory_order_release);
    }
    return mark.load(std::memory_order_relaxed);
}

} // namespace

fs::path temp_path_beside(const fs::path& path) {
    static std::atomic<unsigned long long> counter{0};
    // The writer's start beside its pid: a later process that is given the same pid (Windows hands
    // pids out again soon) is not taken for the writer.
    if (const std::uint64_t mark = own_start_mark())
        return path.parent_path() / fmt::format(".tolvex-{}-{}-{}.tmp", own_pid(), mark, counter.fetch_add(1));
    return path.parent_path() / fmt::format(".tolvex-{}-{}.tmp", own_pid(), counter.fetch_add(1));
}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<name>.<pid>.<n>" with the suffix already removed: the pid, or 0.
long dotted_owner(std::string_view name) {
    auto last = name.rfind('.');
    if (last == std::string_view::npos || last == 0 || !all_digits(name.substr(last + 1))) return 0;
    auto before = name.rfind('.', last - 1);
    if (before == std::string_view::npos || before == 0 || !all_digits(name.substr(before + 1, last - before - 1)))
        return 0;
    return std::atol(std::string(name.substr(before + 1, last - before - 1)).c_str());
}

bool process_alive(long pid) {
    if (pid <= 0) return true; // not a pid we can judge: keep the file
    if (pid == own_pid()) return true;
#ifdef _WIN32
    return platform::is_process_running(static_cast<std::uint32_t>(pid));
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Whether the process that wrote a temporary file still runs: a process with its pid runs and,
// when the name carries the writer's start, started then. A running process whose start cannot be
// read is taken for the writer, so a live writer's file is never removed.
bool writer_alive(const TempWriter& writer) {
    if (!process_alive(writer.pid)) return false;
    if (!writer.start_mark || writer.pid <= 0) return true;
    const auto mark = platform::process_start_mark(static_cast<std::uint32_t>(writer.pid));
    return !mark || *mark == *writer.start_mark;
}

bool is_below(const fs::path& inner, const fs::path& outer) {
    if (outer.empty()) return false;
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue; // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

} // namespace

std::optional<TempWriter> own_temp_writer(std::string_view name) {
    if (!name.starts_with(".tolvex-")) return std::nullopt;
    name.remove_prefix(8);
    auto dash = name.find('-');
    if (dash == std::string_view::npos || !all_digits(name.substr(0, dash))) return std::nullopt;
    std::string_view rest = name.substr(dash + 1);
    // "<n>" then the kind: ".tmp" for files, ".new" / ".old" for the import's folders.
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view counter = rest.substr(0, dot);
    std::string_view kind = rest.substr(dot);
    if (kind != ".tmp" && kind != ".new" && kind != ".old") return std::nullopt;
    // A piece before the counter, "<a>-<n>": the writer's start mark in a file's name, the item's
    // short digest in the import's folder names of earlier builds.
    std::string_view before;
    if (auto inner = counter.find('-'); inner != std::string_view::npos) {
        before = counter.substr(0, inner);
        counter = counter.substr(inner + 1);
    }
    if (!all_digits(counter)) return std::nullopt;
    TempWriter writer{std::atol(std::string(name.substr(0, dash)).c_str()), std::nullopt};
    if (writer.pid == 0) return std::nullopt;
    if (kind == ".tmp" && !before.empty()) {
        std::uint64_t mark = 0;
        auto [end, error] = std::from_chars(before.data(), before.data() + before.size(), mark);
        if (error != std::errc() || end != before.data() + before.size()) return std::nullopt;
        writer.start_mark = mark;
    }
    return writer;
}

long own_temp_owner(std::string_view name) {
    auto writer = own_temp_writer(name);
    return writer ? writer->pid : 0;
}

bool is_own_temp_name(std::string_view name) {
    if (own_temp_owner(name) != 0) return true;
    // The import's item folders of earlier builds: ".{name}.import-new" and ".{name}.import-old".
    return name.size() > 12 && name.starts_with('.') && (name.ends_with(".import-new") || name.ends_with(".import-old"));
}

std::size_t sweep_stale_temps(const fs::path& root, const std::vector<std::string>& skip, const fs::path& game_folder) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        // A link or junction to a folder is neither entered nor swept.
        if (platform::is_link_or_reparse_point(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        if (fs::is_directory(status)) {
            if (std::find(skip.begin(), skip.end(), name) != skip.end()) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        TempWriter owner;
        std::string_view view = name;
        if (view.ends_with(".tmp") && view.starts_with(".tolvex-")) {
            owner = own_temp_writer(view).value_or(TempWriter{});
        } else if (view.ends_with(".import-part") && view.starts_with('.')) {
            // An earlier build's part file of an import copy, ".{name}.{pid}.{n}.import-part": a
            // name nothing but the import writes.
            view.remove_suffix(12);
            owner.pid = dotted_owner(view);
        } else if (view.ends_with(".tmp") &&
                   (!is_below(it->path(), game_folder) || is_below(it->path(), game_folder / "mods"))) {
            // The older form "<name>.<pid>.<n>.tmp" is also a name that mods, the game and users
            // pick for their own files: it is ours only where nothing else writes, outside the game
            // folder and in the game's mods folder, which the launcher empties and fills at every
            // launch.
            view.remove_suffix(4);
            owner.pid = dotted_owner(view);
        }
        if (owner.pid == 0 || writer_alive(owner)) continue;
        // A killed copy's temporary file may carry a read-only mark (earlier builds copied a
        // read-only pack's mark with its bytes); it is the launcher's own all the same.
        if (!remove_own_file(it->path()))
            ++removed;
    }
    return removed;
}

std::size_t sweep_stale_temps_beside(const fs::path& path) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".tolvex-") || !name.ends_with(".tmp")) continue;
        const auto owner = own_temp_writer(name);
        std::error_code type_ec;
        if (!owner || !fs::is_regular_file(it->symlink_status(type_ec)) || writer_alive(*owner)) continue;
        if (!remove_own_file(it->path()))
            ++removed;
    }
    return removed;
}

Status copy_file_over(const fs::path& from, const fs::path& to) {
    std::error_code same_ec;
    if (fs::equivalent(from, to, same_ec) && !same_ec)
        return ok();
    auto source = ForeignFile::open(from, StreamedFileCap, Links::Follow);
    if (!source)
        return fail(std::move(source.error().message));
    // The file there goes first, its mark cleared, so that the copy is made as a new file: a copy
    // made by the system's own calls would keep the source's mark or mode (CopyFileW, copy_file).
    if (auto removed = remove_own_file(to))
        return fail(os_error_text(removed));
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(os_error_text(std::error_code(errno, std::generic_category())));
    Status written = ok();
    auto read = source->read_chunks([&](std::string_view piece) {
        if (written)
            written = write_all(fd, piece);
    });
    if (!read && written)
        written = fail(std::move(read.error().message));
    if (::close(fd) != 0 && written)
        written = fail(os_error_text(std::error_code(errno, std::generic_category())));
    return written;
}

Status sync_file_system(const fs::path& folder) {
#ifdef _WIN32
    // Windows flushes a whole volume only for administrators; each file's data is in the system's
    // cache once written, and an install that was cut short is checked again on the next start.
    (void)folder;
    return ok();
#else
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(std::error_code(errno, std::generic_category())));
    int rc = ::syncfs(fd);
    std::error_code ec(errno, std::generic_category());
    ::close(fd);
    if (rc != 0) return fail(os_error_text(ec));
    return ok();
#endif
}

Status write_all(int fd, std::string_view bytes) {
    for (std::size_t off = 0; off < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(std::error_code(errno, std::generic_category())));
        }
        off += static_cast<std::size_t>(n);
    }
    return ok();
}

Status append_owner_only(const fs::path& path, std::string_view bytes) {
    // O_NONBLOCK, as the bounded reader opens: a FIFO in the log's place would otherwise hold the
    // open until some reader came, and every later line (and the caller) with it. A FIFO without a
    // reader fails the open at once (ENXIO); anything that opens is refused below unless it is a
    // regular file, so a FIFO with a reader or a device never takes the line either.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return fail(os_error_text(std::error_code(errno, std::generic_category())));
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
#ifndef _WIN32
    if (!stated) {
        const int err = errno;
        ::close(fd);
        return fail(os_error_text(std::error_code(err, std::generic_category())));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("Not a regular file");
    }
    // Writes to a regular file never block; the flag only mattered for the open.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    // The creation mode covers a new file only. The narrowing is on the descriptor, so it is the
    // file just opened that changes; a file of another owner cannot be changed and is written as is.
    // (Windows has no FIFOs or devices at a file's path, and its descriptors' status need not
    // tell a file's kind.)
    if (stated && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, 0600);
    Status written = write_all(fd, bytes);
    ::close(fd);
    return written;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, FileMode mode) {
    const fs::path tmp = temp_path_beside(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode == FileMode::OwnerOnly ? 0600 : 0644);
    if (fd < 0) return fail(os_error_text(std::error_code(errno, std::generic_category())));
    if (auto written = write_all(fd, bytes); !written) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return written;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::error_code ec(errno, std::generic_category());
        ::unlink(tmp.c_str());
        return fail(os_error_text(ec));
    }
    // The descriptor call, so that Windows waits out a reader that has the old file open
    // (posix_compat.hpp).
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        std::error_code ec(errno, std::generic_category());
        ::unlink(tmp.c_str());
        return fail(os_error_text(ec));
    }
    return ok();
}

namespace {

Status errno_failure_status(int err) {
    return fail(os_error_text(std::error_code(err, std::generic_category())));
}

SeamSlot<WriteThroughCalls>& write_through_slot() {
    static SeamSlot<WriteThroughCalls> slot;
    return slot;
}


// Replaces `target` with a new file that holds `bytes` and has the permission bits `mode`: a
// temporary file beside it, flushed and renamed over it.
Status replace_file(const fs::path& target, std::string_view bytes, unsigned mode) {
    // A short temporary name: the target's own name may already be as long as names can be.
    const fs::path tmp = temp_path_beside(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno_failure_status(errno);
    Status written = write_all(fd, bytes);
    if (written && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        written = errno_failure_status(errno);
    if (written && ::fsync(fd) != 0)
        written = errno_failure_status(errno);
    if (::close(fd) != 0 && written)
        written = errno_failure_status(errno);
    // The descriptor call, so that Windows waits out a reader that has the old file open
    // (posix_compat.hpp).
    if (written && ::rename(tmp.c_str(), target.c_str()) != 0)
        written = errno_failure_status(errno);
    if (!written)
        ::unlink(tmp.c_str());
    return written;
}

#ifndef _WIN32
WriteThroughCalls current_write_through_calls() {
    const auto calls = write_through_slot().current();
    return calls ? *calls : WriteThroughCalls{};
}

// Whether the reservation's answer says that the space cannot be reserved on this file system at
// all: the call is missing (EOPNOTSUPP, ENOSYS), refused for the file system (EINVAL), or glibc's
// stand-in for it, which reads every block, was given a descriptor it cannot read (EBADF).
bool reservation_unsupported(int err) {
    return err == EOPNOTSUPP || err == EINVAL || err == EBADF || err == ENOSYS;
}

// Writes all of `bytes` at `offset` of `fd`; 0 or the error number.
int write_at_all(const WriteThroughCalls& calls, int fd, std::string_view bytes, std::uint64_t offset) {
    for (std::size_t done = 0; done < bytes.size();) {
        const long n = calls.write_at
                           ? calls.write_at(fd, bytes.data() + done, bytes.size() - done, offset + done)
                           : static_cast<long>(::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                                        static_cast<off_t>(offset + done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes `bytes` the whole content of the file: its first byte NUL first, then every byte after it
// and the length cut to theirs, then the first byte, each step flushed. Until the last step the
// file begins with NUL, which no NBT file does (its first byte is a tag type, never End), so a
// process killed part-way leaves a file that fails to read instead of one list read as another.
// 0 or the error number.
int put_content(const WriteThroughCalls& calls, int fd, std::string_view bytes) {
    if (bytes.empty())
        return ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0 ? 0 : errno;
    if (int err = write_at_all(calls, fd, std::string_view("\0", 1), 0))
        return err;
    if (::fdatasync(fd) != 0)
        return errno;
    if (int err = write_at_all(calls, fd, bytes.substr(1), 1))
        return err;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0)
        return errno;
    if (int err = write_at_all(calls, fd, bytes.substr(0, 1), 0))
        return err;
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

// The file's whole content through `fd`, which was opened for reading; fails with the OS text, or
// the reader's for a file past WholeFileCap.
Result<std::string> read_content(int fd, std::uint64_t size) {
    if (size > WholeFileCap)
        return fail(fmt::format("File is larger than the {} bytes allowed for it", WholeFileCap));
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error_text(std::error_code(errno, std::generic_category())));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

// Writes `bytes` into the file itself, for every name it has, after keeping its old content at
// `copy` when one is given. The space the new content needs is taken first, so a full disk fails
// before a byte changes. Where it cannot be taken, the old content is held and written back when a
// write fails part-way (in the room it had before); so it is when a copy was kept.
Status write_through(const fs::path& target, std::string_view bytes, const fs::path* copy) {
    const WriteThroughCalls calls = current_write_through_calls();
    // Opened for reading too: glibc's stand-in for the reservation reads every block, and the old
    // content is read through the same descriptor. A file the owner may write but not read is
    // written all the same.
    bool readable = true;
    int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }
    if (fd < 0)
        return errno_failure_status(errno);
    auto failed = [fd](Status status) {
        ::close(fd);
        return status;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(errno_failure_status(errno));
    if (!S_ISREG(st.st_mode))
        return failed(fail("Not a regular file"));
    std::optional<std::string> old;
    if (copy) {
        if (!readable)
            return failed(errno_failure_status(EACCES));
        auto content = read_content(fd, static_cast<std::uint64_t>(st.st_size));
        if (!content)
            return failed(fail(std::move(content.error())));
        if (auto kept = replace_file(*copy, *content, st.st_mode & 07777); !kept)
            return failed(kept);
        old = std::move(*content);
    }
    bool reserved = true;
    if (!bytes.empty()) {
        const int answer = calls.reserve ? calls.reserve(fd, bytes.size())
                                         : ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
        if (answer != 0 && !reservation_unsupported(answer))
            return failed(errno_failure_status(answer));
        reserved = answer == 0;
    }
    if (!reserved && !old && readable)
        if (auto content = read_content(fd, static_cast<std::uint64_t>(st.st_size)))
            old = std::move(*content);
    if (const int err = put_content(calls, fd, bytes)) {
        if (old)
            (void)put_content(calls, fd, *old);
        return failed(errno_failure_status(err));
    }
    if (::close(fd) != 0)
        return errno_failure_status(errno);
    return ok();
}
#endif

Status write_keeping(const fs::path& target, std::string_view bytes, const fs::path* copy) {
    unsigned mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return errno_failure_status(EISDIR);
        mode = st.st_mode & 07777;
#ifndef _WIN32
        // A rename would give the new content to this name alone and leave the file's other names
        // with the old one: the file is written where it is.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            return write_through(target, bytes, copy);
#else
        (void)copy;
#endif
    }
    // The new file keeps the permission bits of the one it replaces (a 0600 file stays private).
    return replace_file(target, bytes, mode);
}

} // namespace

Status write_file_keeping(const fs::path& target, std::string_view bytes) {
    return write_keeping(target, bytes, nullptr);
}

Status write_file_keeping(const fs::path& target, std::string_view bytes, const fs::path& copy) {
    return write_keeping(target, bytes, &copy);
}

WriteThroughCalls set_write_through_calls(WriteThroughCalls calls) {
    const bool in_place = calls.reserve || calls.write_at;
    return write_through_slot().replace(std::move(calls), in_place);
}

Status copy_file_atomic(const fs::path& from, const fs::path& to, std::uint64_t cap) {
    std::error_code same_ec;
    if (fs::equivalent(from, to, same_ec) && !same_ec) return ok();
    auto source = ForeignFile::open(from, cap, Links::Follow);
    if (!source) return fail(std::move(source.error().message));
    const fs::path tmp = temp_path_beside(to);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(std::error_code(errno, std::generic_category())));
    Status written = ok();
    auto read = source->read_chunks([&](std::string_view piece) {
        if (written) written = write_all(fd, piece);
    });
    if (!read) written = fail(std::move(read.error().message));
    if (written && ::fsync(fd) != 0) written = fail(os_error_text(std::error_code(errno, std::generic_category())));
    if (::close(fd) != 0 && written) written = fail(os_error_text(std::error_code(errno, std::generic_category())));
    // The descriptor call, so that Windows waits out a reader that has the old file open
    // (posix_compat.hpp). The file it replaces is the launcher's own: a read-only mark that an
    // earlier copy carried does not keep it (Windows refuses to rename over a marked file).
    if (written)
        clear_read_only(to);
    if (written && ::rename(tmp.c_str(), to.c_str()) != 0)
        written = fail(os_error_text(std::error_code(errno, std::generic_category())));
    if (!written) ::unlink(tmp.c_str());
    return written;
}

std::expected<void, ReadFailure> ForeignFile::read_chunks(const std::function<void(std::string_view)>& chunk,
                                                          std::uint64_t offset, std::uint64_t count) {
    const auto too_large = [this] {
        return std::unexpected(
            ReadFailure{ReadError::Unreadable, fmt::format("File is larger than the {} bytes allowed for it", m_cap)});
    };
    // At most cap + 1 bytes from the start are ever read: one byte past the cap tells a file that
    // grew beyond it from one that ends exactly there.
    if (offset > m_cap) return too_large();
    const std::uint64_t room = m_cap - offset;
    const bool whole = count > room;
    std::uint64_t left = whole ? room + 1 : count;
    char buf[65536];
    while (left > 0) {
        auto n = read_at(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left)), offset);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        if (whole && *n == left) return too_large();
        chunk(std::string_view(buf, *n));
        offset += *n;
        left -= *n;
    }
    return {};
}

std::expected<std::string, ReadFailure> ForeignFile::read_all() {
    std::string out;
    out.reserve(static_cast<std::size_t>(m_identity.size));
    auto read = read_chunks([&](std::string_view piece) { out.append(piece); });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

std::expected<std::string, ReadFailure> read_foreign_file(const std::filesystem::path& path, std::uint64_t cap,
                                                          Links links) {
    auto file = ForeignFile::open(path, cap, links);
    if (!file) return std::unexpected(std::move(file.error()));
    return file->read_all();
}

} // namespace tolvex::common
