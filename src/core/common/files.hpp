#pragma once
// File helpers every subsystem shares: whole-file reads that tell "missing" from "unreadable", the
// bounded reader for files the launcher does not own, and atomic writes (a temporary file beside the
// target, renamed into place).
#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvex::common {

// "{} (os error {})" for an operating-system failure.
[[nodiscard]] std::string os_error_text(const std::error_code& ec);

enum class ReadError { Missing, Unreadable };
struct ReadFailure {
    ReadError kind;
    std::string message;
};

// The most bytes read_file takes from one file: the launcher's own records, version files, caches
// and the text files the interface opens are all far smaller.
inline constexpr std::uint64_t WholeFileCap = 64ull << 20;
// The most bytes read_file_chunks hands on from one file (a game jar, a Java runtime's module file).
inline constexpr std::uint64_t StreamedFileCap = 4ull << 30;

// Reads a whole file through the bounded reader below (ForeignFile, links followed): a FIFO, a
// device, a folder or a file past `cap` fails as Unreadable at once instead of blocking or filling
// the memory. Any thread.
[[nodiscard]] std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path,
                                                                std::uint64_t cap = WholeFileCap);

// Reads a file piece by piece, handing each piece to `chunk` (never the whole file at once).
// Any thread; fails like read_file.
[[nodiscard]] std::expected<void, ReadFailure> read_file_chunks(const std::filesystem::path& path,
                                                                const std::function<void(std::string_view)>& chunk,
                                                                std::uint64_t cap = StreamedFileCap);

// The path a command's text names. Text holding a NUL is refused with the system's own text for an
// invalid argument ("Invalid argument (os error 22)"): the system would read only the part before
// the NUL and so work on another file than the one named. Every command that turns text into a path
// goes through here. Any thread.
[[nodiscard]] Result<std::filesystem::path> path_from_text(std::string_view text);

// Whether the entry at `path` is itself a link (or, on Windows, a reparse point), judged without
// following it. Every check that judges an item by the link itself goes through here. Any thread;
// a path that cannot be examined is no link.
[[nodiscard]] bool is_link(const std::filesystem::path& path);

// The file that a write of `path` replaces: where `path` leads when it is a link (followed to its
// end; for a link whose target does not exist yet, the place it points to, so the file is made
// there, never in the link's place), otherwise `path` itself. Every write of a file the user may
// have linked to a shared one (options.txt, servers.dat, a text file the interface saves) renames
// its temporary file over this path, so the link stays and the shared file gets the new content.
// Any thread.
[[nodiscard]] std::filesystem::path write_target(const std::filesystem::path& path);

// Removes `path` and, when it is a folder, everything below it, without ever following a link: a
// link or junction anywhere in the tree, `path` itself included, is removed as the entry it is and
// what it leads to is left whole. (MinGW's remove_all takes a junction or folder link for the folder
// it leads to and empties that.) A file or folder marked read-only (Windows) loses the mark before
// it is removed, since the system refuses to remove it otherwise. The walk keeps its own stack, so no depth of folders exhausts a
// thread's stack. Everything that can be removed is; the first failure is returned (none when
// `path` did not exist). Blocking; any thread.
[[nodiscard]] std::error_code remove_tree(const std::filesystem::path& path);

// Takes the read-only mark (Windows' read-only attribute) off the launcher's own file or folder at
// `path`, so that the launcher can remove or replace it: what it copied or downloaded into its own
// folders is its own, whatever mark the original had, and Windows refuses to remove a marked file
// and, outside wine, to replace one. Nothing where there is no mark, and nothing on Linux, where a
// file's own mode keeps it neither from being removed nor from being renamed over. Any thread.
void clear_read_only(const std::filesystem::path& path);

// Removes the launcher's own file at `path` with its read-only mark cleared first (clear_read_only);
// a link is removed as the link. No error when nothing was there. Blocking; any thread.
[[nodiscard]] std::error_code remove_own_file(const std::filesystem::path& path);

// What tells one version of a file from another without reading it.
// Size and modification time alone miss a rewrite that keeps both (a copy that keeps the time, a
// clock set back): the file's node and its change time, which no program can set, tell those
// apart where the system has them (0 where it has not).
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0; // modification time, nanoseconds since the epoch
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t change_ns = 0; // status change time, nanoseconds since the epoch
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (links followed); nothing for anything else. Any thread.
[[nodiscard]] std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// The device and inode of the entry at `path` itself (links not followed), which tell whether two
// paths are one folder (a bind mount can show a folder inside itself); nothing when it cannot be
// examined. Any thread.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> node_id(const std::filesystem::path& path);

// Any file may be a link, FIFO, device or huge, the launcher's own files included (a user or another
// program can put anything in their place). Every file is read through ForeignFile: opened without
// blocking, regular files only, and never more than the cap fitted to the kind of file (a file
// longer than its cap is refused, not cut). A refused file reads as Unreadable, so it counts as
// missing or broken for its own item only.
enum class Links {
    Follow, // a link is read as its target (which must be a regular file)
    Refuse, // the item is judged by the link itself: a link is refused as Unreadable
};

// Caps fitted to the files read from foreign folders.
inline constexpr std::uint64_t ForeignJsonCap = 16ull << 20;     // launcher_profiles.json, profile.json
inline constexpr std::uint64_t ForeignTextCap = 16ull << 20;     // options.txt
inline constexpr std::uint64_t ForeignNbtCap = 64ull << 20;      // servers.dat, level.dat (compressed)
inline constexpr std::uint64_t ForeignJarCap = 1ull << 30;       // a mod's jar, hashed piece by piece

class ForeignFile {
public:
    // Opens `path` for reading. Fails with Missing when nothing is there (a dangling link, when links
    // are followed), and with Unreadable for a link under Links::Refuse, for anything that is not a
    // regular file, and for a file larger than `cap`. Any thread; never blocks on a FIFO or device.
    [[nodiscard]] static std::expected<ForeignFile, ReadFailure> open(const std::filesystem::path& path,
                                                                      std::uint64_t cap, Links links = Links::Follow);
    ForeignFile(ForeignFile&& other) noexcept;
    ForeignFile& operator=(ForeignFile&& other) noexcept;
    ForeignFile(const ForeignFile&) = delete;
    ForeignFile& operator=(const ForeignFile&) = delete;
    ~ForeignFile();

    // The size and modification time when the file was opened.
    [[nodiscard]] std::uint64_t size() const { return m_identity.size; }
    [[nodiscard]] const FileIdentity& identity() const { return m_identity; }

    // Hands the bytes from `offset` to `chunk` piece by piece, at most `count` of them (and never
    // past the cap); a file that turns out to hold more than the cap (it grew) fails as Unreadable.
    [[nodiscard]] std::expected<void, ReadFailure> read_chunks(const std::function<void(std::string_view)>& chunk,
                                                               std::uint64_t offset = 0,
                                                               std::uint64_t count = UINT64_MAX);
    // The whole file, failing like read_chunks.
    [[nodiscard]] std::expected<std::string, ReadFailure> read_all();

private:
    ForeignFile(int fd, std::uint64_t cap, FileIdentity identity) : m_fd(fd), m_cap(cap), m_identity(identity) {}
    // One read of at most `size` bytes at `offset` (0 at the end of the file); per system.
    [[nodiscard]] std::expected<std::size_t, ReadFailure> read_at(char* buffer, std::size_t size, std::uint64_t offset);
    int m_fd = -1;
    std::uint64_t m_cap = 0;
    FileIdentity m_identity;
};

// The whole of a foreign file (ForeignFile::open, then read_all). Any thread.
[[nodiscard]] std::expected<std::string, ReadFailure> read_foreign_file(const std::filesystem::path& path,
                                                                        std::uint64_t cap,
                                                                        Links links = Links::Follow);

// Copies the file `from` onto `to`, replacing a file there (not atomic: for copies the user does not
// read while they are made). The copy is a new file of the launcher's: it carries neither the
// source's read-only mark (Windows) nor its mode (Linux: the launcher's normal mode, writable by
// the owner), and a marked file at `to` is replaced all the same. The source is read as a foreign
// file: a regular file (links followed), never blocking, at most common::StreamedFileCap bytes.
// Blocking; any thread; the message is the OS error text or the reader's.
[[nodiscard]] Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `from` onto `to` as one step for every reader of `to`: the bytes go to a
// temporary file beside `to` (temp_path_beside), are flushed, and that file is renamed over `to`.
// On any failure (a full disk among them) the temporary file is removed and `to` is left exactly as
// it was, a file that was there whole and nothing where nothing was. The source is read as a
// foreign file: a regular file (links followed), never blocking, at most `cap` bytes. When both
// name one file nothing is copied. Blocking; any thread; the message is the OS error text or the
// reader's.
[[nodiscard]] Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to,
                                      std::uint64_t cap);

enum class FileMode { Normal, OwnerOnly };

// Writes `bytes` to a temporary file in the same folder, flushes it, and renames it over `path`, so
// readers see the old file or the new one, never a torn one. The parent folder must exist.
// OwnerOnly creates the file with mode 0600. Any thread; the message is the OS error text.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       FileMode mode = FileMode::Normal);

// Replaces the content of the user's file `target` (already through common::write_target, so no
// link) with `bytes`, as write_file_atomic does, keeping the file's permission bits (a 0600
// servers.dat stays 0600; a new file is 0644). A file with more than one name (a hard link shared
// with another game folder) is written through instead, so all its names get the new content. The
// space is reserved first, so a full disk changes nothing; on a file system without the
// reservation (the call answers EOPNOTSUPP, EINVAL or EBADF) the old content is held instead and
// written back when a write fails part-way. The first byte stays NUL until every other byte is in
// place, so a process killed part-way leaves a file that no reader of NBT takes for a whole one. A
// folder at `target` fails with the OS text for EISDIR. Any thread; the message is the OS error
// text or "Not a regular file".
[[nodiscard]] Status write_file_keeping(const std::filesystem::path& target, std::string_view bytes);

// write_file_keeping that, before it writes a file with more than one name through, keeps the
// file's content as it was at `copy` (a temporary file renamed there, with the file's permission
// bits), so that a write cut short can be undone from the copy. When the copy cannot be kept the
// write fails with its message and the file is left as it was. Any thread.
[[nodiscard]] Status write_file_keeping(const std::filesystem::path& target, std::string_view bytes,
                                        const std::filesystem::path& copy);

// The system calls of the write-through above, for tests that stand in for a file system without
// the space reservation or for a process killed part-way: `reserve` in place of posix_fallocate
// (answering 0 or an error number), `write_at` in place of pwrite (answering the bytes written, or
// -1 with errno set). Empty members are the system's calls.
struct WriteThroughCalls {
    std::function<int(int fd, std::uint64_t length)> reserve;
    std::function<long(int fd, const char* data, std::size_t size, std::uint64_t offset)> write_at;
};
// Puts `calls` in place and answers the ones before. Any thread.
WriteThroughCalls set_write_through_calls(WriteThroughCalls calls);

// Appends `bytes` to the file at `path` in one write call (so lines of concurrent writers never mix
// within a line), creating the file when it is missing. The file is owner-only (0600): a file that
// is there with a wider mode is narrowed first, as the logs written this way hold what the user
// typed and the launch commands. The file is opened without blocking, as the bounded reader opens,
// and only a regular file (links followed) is written: a FIFO or a device in its place fails at
// once with the OS error text or "Not a regular file", never holding the caller. The parent folder
// must exist. Any thread; the message is the OS error text.
[[nodiscard]] Status append_owner_only(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to the open file `fd`, going on after an interrupted write. The message is
// the OS error text; the file is left open either way. Any thread.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

// This process's id, asked of the system once (and once again in a child made by fork): the
// temporary names of an install carry it, thousands of times. Any thread.
[[nodiscard]] long own_pid();

// A new temporary path in the folder of `path`: ".tolvex-<pid>-<mark>-<n>.tmp" with the process's
// start mark (platform::process_start_mark; ".tolvex-<pid>-<n>.tmp" where it cannot be read), short
// whatever the length of the target's own name, and never the same twice in one process. Any thread.
[[nodiscard]] std::filesystem::path temp_path_beside(const std::filesystem::path& path);

// The process that made a temporary name: its pid and, where the name carries it, its start mark.
struct TempWriter {
    long pid = 0;
    std::optional<std::uint64_t> start_mark;
};

// The writer inside a temporary name that this program makes (".tolvex-<pid>-<mark>-<n>.tmp" and
// the older ".tolvex-<pid>-<n>.tmp" for files, ".tolvex-<pid>-<n>.new" / ".old" and the earlier
// ".tolvex-<pid>-<h>-<n>.new" / ".old" for the import's folders), or nothing for any other name.
[[nodiscard]] std::optional<TempWriter> own_temp_writer(std::string_view name);
// The pid of own_temp_writer, or 0.
[[nodiscard]] long own_temp_owner(std::string_view name);

// Whether `name` is one of this program's temporary names (the forms above, and the import's item
// folders of earlier builds): such an entry is never a world, a pack or a mod to show or offer.
[[nodiscard]] bool is_own_temp_name(std::string_view name);

// Removes, below `root` (links are not followed), the temporary files that processes of this
// program left when they died, whose pid is no running process (or, for a name that carries the
// writer's start mark, a process that started at another time: a later process given the pid): names made by temp_path_beside
// anywhere, an earlier build's import part files ".{name}.{pid}.{n}.import-part", and the older
// form "<name>.<pid>.<n>.tmp" only outside `game_folder` and in its "mods" folder (elsewhere below
// it, mods, the game and the user choose such names for their own files). Folders named in `skip` are not entered (the user's own
// worlds and the web view's store). Returns how many files were removed; failures are passed over.
// Blocking; any thread.
std::size_t sweep_stale_temps(const std::filesystem::path& root, const std::vector<std::string>& skip,
                              const std::filesystem::path& game_folder);

// Removes, in the folder of `path` only (not below it), the temporary files of the form that
// temp_path_beside makes whose process is gone: what writes killed part-way left beside a file in a
// folder the start-up sweep never visits (a backup the user saved anywhere). Returns how many were
// removed; failures are passed over. Blocking; any thread.
std::size_t sweep_stale_temps_beside(const std::filesystem::path& path);

// Flushes to the disk everything written so far on the file system that holds `folder` (one call
// in place of one flush per file). Any thread; the message is the OS error text.
[[nodiscard]] Status sync_file_system(const std::filesystem::path& folder);

} // namespace tolvex::common
