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

// What the transfers of one engine bring together, kept on the engine's thread: every body byte
// that arrived, and the time its transfers were in flight summed over them (two transfers for one
// second count two seconds), so that the bytes of a span over its transfer time are the pace one
// transfer got on average.
class LinkPace {
public:
    using Clock = std::chrono::steady_clock;
    void add(std::size_t bytes) { m_bytes += bytes; }
    [[nodiscard]] std::uint64_t bytes() const { return m_bytes; }
    // A transfer starts, or ends.
    void started() {
        settle();
        ++m_in_flight;
    }
    void ended() {
        settle();
        if (m_in_flight > 0) --m_in_flight;
    }
    // The summed time in flight up to now.
    [[nodiscard]] Clock::duration transfer_time() {
        settle();
        return m_transfer_time;
    }

private:
    void settle() {
        const auto now = Clock::now();
        m_transfer_time += (now - m_counted_to) * static_cast<Clock::rep>(m_in_flight);
        m_counted_to = now;
    }
    std::uint64_t m_bytes = 0;
    std::size_t m_in_flight = 0;
    Clock::duration m_transfer_time{};
    Clock::time_point m_counted_to = Clock::now();
};

// The pace of a file download, judged while it runs. It ends when no byte has arrived for the stall
// limit, or when fewer body bytes than the low-speed floor per second arrived over a whole low-speed
// window: a body (or a head) that drips a byte now and then is never silent long enough to stall,
// and would hold its attempt (and the operation waiting for it) without end. The floor is far below
// any real link, so a slow but flowing body always passes.
//
// Many transfers sharing one slow link each get a small part of it, so a watch given its engine's
// LinkPace forgives a transfer below the floor while the link as a whole brought at least the
// floor over the window and it is no dripping server: the transfers averaged at least a sixteenth
// of the floor each (64 transfers that drip at 10 bytes a second bring the floor together, but
// each is a drip), and this one got at least a sixteenth of that average (one far below its share
// is held by its server while the others flow). A cut that came while the other transfers kept
// the link busy (a stall while they brought the floor, or a transfer far below its share) is
// `crowded`: the transfers starve one another, and fewer at once may let each through. Used on
// the thread that drives the transfer.
class PaceWatch {
public:
    using Clock = std::chrono::steady_clock;
    // A transfer far below this part of the average of its engine's transfers, or an engine whose
    // transfers average below this part of the floor, is not forgiven for being below the floor.
    static constexpr std::uint64_t SharePart = 16;

    // The limits of the settings (stall_timeout_ms, low_speed_bytes_per_s, low_speed_window_ms).
    // `link`, when given, is counted up by every watch's arrived() and outlives the watch.
    explicit PaceWatch(LinkPace* link = nullptr);
    // A new attempt: both clocks start now.
    void restart();
    // A line of the answer's head arrived: the server is not silent, but brought no body.
    void heard() { mark_heard(); }
    // `bytes` of the body arrived.
    void arrived(std::size_t bytes);
    // The receiver is done with what arrived: the time it took (a write to a slow disk) is not time
    // the server was silent.
    void awaiting() { mark_heard(); }
    // False once the pace has ended the transfer (then `text` says why). Called from libcurl's
    // progress callback, which runs often while data flows and about once a second while not.
    [[nodiscard]] bool keeps_pace();
    [[nodiscard]] bool ended() const { return m_ended != Ended::No; }
    // The pace ended the transfer while the engine's other transfers kept bringing bytes.
    [[nodiscard]] bool crowded() const { return m_crowded; }
    // The pace ended the transfer because nothing arrived for the stall limit.
    [[nodiscard]] bool stalled() const { return m_ended == Ended::Stalled; }
    // "Operation timed out: no data received for {} milliseconds", "Operation too slow: {} bytes
    // in {} milliseconds, below the floor of {} bytes per second", or "Operation too slow: {} bytes
    // in {} milliseconds, far below the {} bytes per second the other transfers averaged".
    [[nodiscard]] std::string text() const;

private:
    enum class Ended { No, Stalled, TooSlow, BelowShare };
    void mark_heard();
    std::chrono::milliseconds m_stall_limit;
    std::uint64_t m_floor;
    std::chrono::milliseconds m_window;
    Clock::time_point m_last_byte;
    Clock::time_point m_window_start;
    std::uint64_t m_window_bytes = 0;
    LinkPace* m_link = nullptr;
    std::uint64_t m_link_at_window_start = 0;
    Clock::duration m_link_time_at_window_start{};
    std::uint64_t m_link_at_last_byte = 0;
    std::uint64_t m_slow_bytes = 0;
    std::chrono::milliseconds m_slow_span{0};
    std::uint64_t m_average = 0; // BelowShare: what the transfers averaged, bytes per second
    bool m_crowded = false;
    Ended m_ended = Ended::No;
};

} // namespace tolvex::common
