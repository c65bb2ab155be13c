#pragma once
// What the request client and the transfer engine share about a libcurl handle; internal to the
// common library.
#include "core/common/http.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvex::common {

struct HttpClientAccess {
    static CURLSH* share(const HttpClient& client);
    static HttpClient::Shared& shared(const HttpClient& client);
};

// The options every request of a client carries: its connection pool, redirects (at most 10),
// http and https only, the trusted authorities and, for the product profile, the connect time-out.
void apply_client_options(CURL* curl, CURLSH* share, ClientProfile profile);

// The pace of a file download, judged while it runs. It ends when no byte has arrived for the stall
// limit, or when fewer bytes than the low-speed floor per second arrived over a whole low-speed
// window: a body that drips a byte now and then is never silent long enough to stall, and would
// hold its attempt (and the operation waiting for it) without end. The floor is far below any real
// link, so a slow but flowing body always passes. Many transfers sharing one slow link each get a
// small part of it, so a watch given the link's byte count (an engine's, over all its transfers)
// cuts a slow transfer only when the link as a whole also brought less than the floor over the
// window: a full link is no dripping server. Used on the thread that drives the transfer.
class PaceWatch {
public:
    using Clock = std::chrono::steady_clock;
    // The limits of the settings (stall_timeout_ms, low_speed_bytes_per_s, low_speed_window_ms).
    // `link_bytes`, when given, is counted up by every watch's arrived() and outlives the watch.
    explicit PaceWatch(std::uint64_t* link_bytes = nullptr);
    // A new attempt: both clocks start now.
    void restart();
    // `bytes` arrived (a header line or a piece of the body).
    void arrived(std::size_t bytes);
    // The receiver is done with what arrived: the time it took (a write to a slow disk) is not time
    // the server was silent.
    void awaiting() { m_last_byte = Clock::now(); }
    // False once the pace has ended the transfer (then `text` says why). Called from libcurl's
    // progress callback, which runs often while data flows and about once a second while not.
    [[nodiscard]] bool keeps_pace();
    [[nodiscard]] bool ended() const { return m_ended != Ended::No; }
    // "Operation timed out: no data received for {} milliseconds" or "Operation too slow: {} bytes
    // in {} milliseconds, below the floor of {} bytes per second".
    [[nodiscard]] std::string text() const;

private:
    enum class Ended { No, Stalled, TooSlow };
    std::chrono::milliseconds m_stall_limit;
    std::uint64_t m_floor;
    std::chrono::milliseconds m_window;
    Clock::time_point m_last_byte;
    Clock::time_point m_window_start;
    std::uint64_t m_window_bytes = 0;
    std::uint64_t* m_link_bytes = nullptr;
    std::uint64_t m_link_at_window_start = 0;
    std::uint64_t m_slow_bytes = 0;
    std::chrono::milliseconds m_slow_span{0};
    Ended m_ended = Ended::No;
};

} // namespace tolvex::common
