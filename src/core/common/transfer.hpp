#pragma once
// The transfer engine: one thread drives every file download of a client on libcurl's multi
// interface, so connections are kept and reused (and, where a TLS server offers HTTP/2, one
// connection carries many transfers at once). Each transfer keeps the verified-download rules: the
// body goes to a temporary file beside the destination (a small one of declared size is held in
// memory until complete), the file is renamed into place only when complete and matching, and a
// failure is tried ten times with growing pauses. A few writer threads check held bodies and put
// finished files in place, so the engine's thread sends its next requests without waiting for the disk.
#include "core/common/http.hpp"
#include "core/common/result.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::common {

// Sync: the file is flushed to the disk before it is renamed into place (the user's own files).
// Deferred: renamed without a flush; the caller flushes the files its whole operation wrote once it
// is done (WrittenFiles), before it records the operation as done.
enum class Durability { Sync, Deferred };

// A Deferred file of at least this many bytes has its write-back started (on Linux) as it is put
// in place, so the final flush has little of it left to wait for. For a smaller one the call costs
// more CPU than it takes off that flush (one flush of the file system writes many small files
// together), so it is left to the flush.
inline constexpr std::uint64_t EarlyWriteBackFrom = 256 * 1024;

struct FileTransfer {
    std::string url;
    std::filesystem::path destination; // its folder must exist
    std::optional<std::string> sha1;
    // The size the file's record declares. A reply announcing more fails the file at once, and a
    // body that runs past it ends the attempt ("Body larger than the declared {} bytes for {}");
    // without a declared size the body is bounded by UndeclaredFileLimit.
    std::optional<std::uint64_t> size;
    Durability durability = Durability::Sync;
    // Deferred: the write-back is started as the file is put in place whatever its size (by default
    // only from EarlyWriteBackFrom up), for a download that waits on the network far more than on
    // the disk, so that its final flush finds little left to write.
    bool early_write_back = false;
};

class TransferEngine {
public:
    // Starts the engine's thread; at most `limit` transfers are in flight at once (fewer after
    // transfers were cut while the others kept the link busy: see PaceWatch), and the connection
    // cache holds at least as many connections. Any thread.
    TransferEngine(const HttpClient& client, std::size_t limit);
    // Ends every transfer still queued or in flight (their callbacks get "Download cancelled") and
    // joins the thread.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Queues one file; any thread. `done` runs once, on the engine's thread, when the file is in
    // place or has failed for good with the verified download's message ("Request failed for {}: {}",
    // "HTTP {} for {}", "Stream error for {}: {}", "SHA1 mismatch for {}: got {} expected {}",
    // "Body larger than the declared {} bytes for {}", or the operating system's text for a file
    // failure). A permanent answer (400, 401, 403, 404, 410) fails after one attempt; every other
    // failure follows the retry schedule. It must be quick and must not submit and wait.
    void submit(FileTransfer job, std::function<void(Status)> done);

    [[nodiscard]] std::size_t limit() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Ends every transfer of every engine in this process, within about a second, and refuses new ones:
// each ends as if its engine were destroyed ("Download cancelled"), those waiting out a retry pause
// too, so nothing the process still runs keeps it from ending. For a process that is ending; there
// is no way back. Async-signal-safe (it sets a flag the engines look at on every round).
void stop_all_transfers() noexcept;

// The bytes waiting to be written to the machine's disks: Dirty plus Writeback of a
// /proc/meminfo text; none when either is missing or not in kB.
[[nodiscard]] std::optional<std::uint64_t> pending_write_bytes(std::string_view meminfo);

// The files one operation put in place, flushed together once the operation is done: they are on
// the disk when the flush returns, however much else is waiting to be written on the file system.
// Any thread.
class WrittenFiles {
public:
    // `write_back_started`: the file's write-back was started (or the file flushed) as it was put
    // in place, so the flush need not start it again. `bytes`: its size where known (0: not known).
    void add(std::filesystem::path file, bool write_back_started = false, std::uint64_t bytes = 0);
    [[nodiscard]] std::size_t size() const;
    // Flushes every file added and every folder holding one (so the renames last too); the list is
    // emptied. While the machine has at most `whole_below` bytes waiting to be written besides
    // these files' own (those added with a size and no write-back started), that is one flush of
    // each file system holding them (on Linux), else (and always with 0) an fsync of each file and
    // folder on a few threads at once. Fails with the operating system's text of the
    // first failure. Blocking.
    [[nodiscard]] Status flush(std::uint64_t whole_below = WholeFlushBelow);

    static constexpr std::uint64_t WholeFlushBelow = std::uint64_t{64} << 20;

private:
    struct Written {
        std::filesystem::path path;
        bool write_back_started = false;
        std::uint64_t bytes = 0;
    };
    mutable std::mutex m_mutex;
    std::vector<Written> m_files;
};

// The transfers one caller submitted, so it can wait for exactly those. Destruction waits too, so a
// callback never outlives what it refers to. Any thread.
class TransferGroup {
public:
    // With `written`, every file put in place is added to it.
    explicit TransferGroup(TransferEngine& engine, WrittenFiles* written = nullptr)
        : m_engine(engine), m_written(written) {}
    ~TransferGroup() { wait(); }
    TransferGroup(const TransferGroup&) = delete;
    TransferGroup& operator=(const TransferGroup&) = delete;

    void submit(FileTransfer job, std::function<void(Status)> done);
    // Blocks until every transfer submitted through this group has called its callback.
    void wait();

private:
    TransferEngine& m_engine;
    WrittenFiles* m_written;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_pending = 0;
};

} // namespace tolvex::common
