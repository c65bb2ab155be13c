/*
 * Downloads one file in a bounded number of attempts that another thread can call off. fetch_file
 * first asks whether the file already present will do, then runs fetch_once per attempt and pauses
 * on the token between them. fetch_once writes and hashes the body as it arrives and renames the
 * finished file into place, and its Attempt tells the loop whether trying again makes sense. The
 * token is the state shared between threads: a pause is woken by it, while a running transfer
 * polls it through a callback.
 */
#include "core/catalogue/fetch.hpp"

#include "core/common/download.hpp"
#include "core/common/files.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace tolvex::catalogue {

namespace fs = std::filesystem;

void CancelToken::cancel() {
    {
        // The flag changes under the mutex so that a waiter which has just tested it cannot miss
        // the notification. The lock is released before notifying, so the woken thread need not
        // wait for it. Nothing resets the flag: a cancelled token stays cancelled.
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_cv.notify_all();
}

bool CancelToken::cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool CancelToken::wait_for(std::chrono::milliseconds pause) const {
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping and after each wake-up, so a token already cancelled
    // returns true at once and a spurious wake-up does not end the pause.
    return m_cv.wait_for(lock, pause, [&] { return m_cancelled; });
}

namespace {

// Reads errno at the moment of the call, so it has to run before anything else that may change it.
// In the drop calls below it is evaluated as an argument, ahead of the close and unlink.
std::string errno_text() { return common::os_error_text(std::error_code(errno, std::generic_category())); }

// Answers that say the file is not there for us: asking again brings the same answer.
bool is_permanent_status(int status) {
    // Other failures, such as 429 or 503, may pass and are left to another attempt.
    return status == 400 || status == 401 || status == 403 || status == 404 || status == 410;
}

// One attempt's end: the file in place, or why not and whether another attempt may help.
struct Attempt {
    Status result = ok();
    bool final = false;
};

Attempt fetch_once(const common::HttpClient& client, const common::FileTransfer& file, const CancelToken& cancel) {
    // A temporary file in the destination's own folder keeps the later rename within one file
    // system.
    const fs::path temp = common::temp_path_beside(file.destination);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {fail(errno_text()), true};
    // Common exit for failures once the file is open: it closes the descriptor if still open and
    // removes the temporary file.
    auto drop = [&](Status why, bool final) {
        if (fd >= 0) ::close(fd);
        fd = -1;
        ::unlink(temp.c_str());
        return Attempt{std::move(why), final};
    };

    // The limit is tested before a chunk is written: with 100 bytes declared and 90 received, a
    // chunk of 20 ends the transfer and none of it reaches the file.
    const std::uint64_t limit = file.size.value_or(common::UndeclaredFileLimit);
    std::uint64_t received = 0;
    common::Sha1Stream digest;
    // Set inside the callback and read after send returns, to tell a failure on this side, which
    // is final, from a network failure, which is not.
    std::optional<std::string> final_error;
    auto response = client.send(
        common::HttpRequest{
            .url = file.url,
            .on_chunk = [&](std::string_view chunk) -> Status {
                // Bytes past the declared size are a different file than the record names.
                if (received + chunk.size() > limit) {
                    final_error = file.size ? fmt::format("Body larger than the declared {} bytes for {}", limit, file.url)
                                            : fmt::format("Body larger than the limit of {} bytes for {}", limit, file.url);
                    return fail(*final_error);
                }
                if (auto written = common::write_all(fd, chunk); !written) {
                    final_error = written.error();
                    return written;
                }
                received += chunk.size();
                digest.update(chunk);
                return ok();
            },
            .cancelled = [&] { return cancel.cancelled(); },
        },
        common::TimeLimit::Stall, common::BodyOnError::Skip);
    // The order matters: a cancel or an error from the callback can also end the request as
    // failed, and would otherwise be reported as a network error and tried again.
    if (cancel.cancelled()) return drop(fail(std::string(CancelledText)), true);
    if (final_error) return drop(fail(*final_error), true);
    if (!response) {
        const bool stream = response.error().kind == common::HttpFailure::Stream;
        return drop(fail(fmt::format("{} for {}: {}", stream ? "Stream error" : "Request failed", file.url,
                                     response.error().message)),
                    false);
    }
    if (response->status < 200 || response->status > 299)
        return drop(fail(fmt::format("HTTP {} for {}", common::status_text(response->status), file.url)),
                    is_permanent_status(response->status));
    // Reached only after the status test, since a refused reply has no body to hash. A mismatch is
    // not final, because a new transfer may arrive undamaged.
    const std::string got = digest.finish();
    if (file.sha1 && got != *file.sha1)
        return drop(fail(fmt::format("SHA1 mismatch for {}: got {} expected {}", file.url, got, *file.sha1)), false);
    // The user's mods: on the disk before the file takes its name.
    if (::fsync(fd) != 0) return drop(fail(errno_text()), true);
    // The descriptor is given up whatever close returns, so drop cannot close it a second time.
    // The result still counts, as a write error may surface only here.
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return drop(fail(errno_text()), true);
    // The rename replaces an existing destination in one step, so a reader finds the old file or
    // the whole new one.
    if (::rename(temp.c_str(), file.destination.c_str()) != 0) return drop(fail(errno_text()), true);
    return {ok(), true};
}

} // namespace

Status fetch_file(const common::HttpClient& client, const common::FileTransfer& file, int attempts,
                  const CancelToken& cancel) {
    std::optional<std::string_view> expected;
    if (file.sha1) expected = *file.sha1;
    auto needed = common::needs_download(file.destination, expected);
    if (!needed) return fail(needed.error());
    if (!*needed) return ok();
    // This text is returned only when attempts is zero or less; otherwise each failed attempt
    // overwrites it.
    Status last = fail(fmt::format("Download failed for {}", file.url));
    // With a retry pause of 500 ms and three attempts, the waits are 500 and 1000 ms, and none
    // follows the last attempt.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (cancel.cancelled()) return fail(std::string(CancelledText));
        Attempt one = fetch_once(client, file, cancel);
        if (one.result || one.final) return one.result;
        last = std::move(one.result);
        // The pause grows with each failed attempt, as the shared downloads' does; a cancel ends it.
        if (attempt < attempts &&
            cancel.wait_for(std::chrono::milliseconds(common::settings().retry_pause_ms) * attempt))
            return fail(std::string(CancelledText));
    }
    return last;
}

} // namespace tolvex::catalogue
