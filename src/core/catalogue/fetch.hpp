#pragma once
// The launch's own file downloads: a catalogue file fetched with a bounded number of attempts and
// a way for the user to call it off, so that a server that holds each request can neither keep a
// launch waiting for minutes nor keep it from being cancelled.
#include "core/common/http.hpp"
#include "core/common/result.hpp"
#include "core/common/transfer.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace tolvex::catalogue {

// What a cancelled fetch or install ends with.
inline constexpr std::string_view CancelledText = "Launch cancelled";

// A flag one operation is asked to stop by, set from any thread; waits end as soon as it is set.
class CancelToken {
public:
    void cancel();
    [[nodiscard]] bool cancelled() const;
    // Waits `pause` or until the token is cancelled; true when it was. Any thread.
    bool wait_for(std::chrono::milliseconds pause) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_cancelled = false;
};

// Attempts of one file before the launch gives up on it.
inline constexpr int LaunchFileAttempts = 3;

// Fetches `file` as the verified download does (a present file with the named SHA-1 is kept; the
// body goes to a temporary file beside the destination and is renamed into place only when whole
// and matching), each attempt one request that the shared pace rules cut when it stalls, at most
// `attempts` of them with the usual growing pause between. A permanent answer (400, 401, 403,
// 404, 410) or a body past the declared size fails at once. Ends with CancelledText as soon as
// `cancel` is set, also in the middle of a request. Fails with the last attempt's message:
// "Request failed for {}: {}", "HTTP {} for {}", "Stream error for {}: {}", "SHA1 mismatch for {}:
// got {} expected {}", "Body larger than the declared {} bytes for {}", or the operating system's
// text. Blocking; any thread except the GUI thread.
[[nodiscard]] Status fetch_file(const common::HttpClient& client, const common::FileTransfer& file, int attempts,
                                const CancelToken& cancel);

} // namespace tolvex::catalogue
