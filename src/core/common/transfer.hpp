#pragma once
// The transfer engine: one thread drives every file download of a client on libcurl's multi
// interface, so connections are kept and reused (and, where a TLS server offers HTTP/2, one
// connection carries many transfers at once). Each transfer keeps the verified-download rules: the
// body goes to a temporary file beside the destination while it is hashed, the file is renamed into
// place only when complete and matching, and a failure is tried ten times with growing pauses.
#include "core/common/http.hpp"
#include "core/common/result.hpp"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvex::common {

// Sync: the file is flushed to the disk before it is renamed into place (the user's own files).
// Deferred: renamed without a flush; for content-addressed files whose name or record holds their
// digest, where the caller flushes the file system once when its whole operation is done.
enum class Durability { Sync, Deferred };

struct FileTransfer {
    std::string url;
    std::filesystem::path destination; // its folder must exist
    std::optional<std::string> sha1;
    Durability durability = Durability::Sync;
};

class TransferEngine {
public:
    // Starts the engine's thread; at most `limit` transfers are in flight at once, and the
    // connection cache holds at least as many connections. Any thread.
    TransferEngine(const HttpClient& client, std::size_t limit);
    // Ends every transfer still queued or in flight (their callbacks get "Download cancelled") and
    // joins the thread.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Queues one file; any thread. `done` runs once, on the engine's thread, when the file is in
    // place or has failed for good with the verified download's message ("Request failed for {}: {}",
    // "HTTP {} for {}", "Stream error for {}: {}", "SHA1 mismatch for {}: got {} expected {}", or the
    // operating system's text for a file failure). It must be quick and must not submit and wait.
    void submit(FileTransfer job, std::function<void(Status)> done);

    [[nodiscard]] std::size_t limit() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The transfers one caller submitted, so it can wait for exactly those. Destruction waits too, so a
// callback never outlives what it refers to. Any thread.
class TransferGroup {
public:
    explicit TransferGroup(TransferEngine& engine) : m_engine(engine) {}
    ~TransferGroup() { wait(); }
    TransferGroup(const TransferGroup&) = delete;
    TransferGroup& operator=(const TransferGroup&) = delete;

    void submit(FileTransfer job, std::function<void(Status)> done);
    // Blocks until every transfer submitted through this group has called its callback.
    void wait();

private:
    TransferEngine& m_engine;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_pending = 0;
};

} // namespace tolvex::common
