/*
 * Sends HTTP requests through libcurl and turns each outcome into a response or a typed failure. A
 * client holds one curl share, so the short-lived handle that each send makes can reuse
 * connections, name lookups and TLS sessions. During a send, curl's callbacks fill a Transfer on
 * the caller's stack; a callback that wants to stop notes its reason there and refuses to go on,
 * and send reads the reason once curl has returned. PaceWatch judges whether a long download still
 * moves fast enough. The functions at the end word statuses for messages and encode text for forms
 * and URL paths.
 */
#include "core/common/http.hpp"

#include "core/common/http_curl.hpp"
#include "core/common/settings.hpp"
#include "core/common/transfer.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>

namespace tolvex::common {

// The state behind a client. Curl is given its bare address for the lock callbacks, so it must
// stay in one place; there is one mutex for each kind of data curl can share.
struct HttpClient::Shared {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    ClientProfile profile = ClientProfile::Product;
    // The file downloads of this client, made on first use; it goes before the pool it draws on.
    std::mutex engine_mutex;
    std::unique_ptr<TransferEngine> engine;
    ~Shared() {
        // Members are destroyed only after this body, so the engine is dropped by hand first: curl
        // refuses to free a share that handles still use.
        engine.reset();
        if (share) curl_share_cleanup(share);
    }
};

CURLSH* HttpClientAccess::share(const HttpClient& client) { return client.m_shared->share; }
HttpClient::Shared& HttpClientAccess::shared(const HttpClient& client) { return *client.m_shared; }

// Sets the options that do not depend on a single request. send calls it first and then narrows
// some of them, so its own settings must come after this call.
void apply_client_options(CURL* curl, CURLSH* share, ClientProfile profile) {
    const Settings& s = settings();
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    // Keeps curl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // With no bundle configured curl keeps its own default for the certificates.
    if (!s.ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s.ca_bundle.c_str());
    if (profile == ClientProfile::Product)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout_ms));
}

// The limits are read once here, so one watch keeps the same limits for its whole life.
// `link_bytes` may be null; otherwise it is a counter this object does not own and adds to, and it
// must outlive the watch.
PaceWatch::PaceWatch(std::uint64_t* link_bytes)
    : m_stall_limit(settings().stall_timeout_ms), m_floor(settings().low_speed_bytes_per_s),
      m_window(settings().low_speed_window_ms), m_link_bytes(link_bytes) {
    restart();
}

// Starts both clocks afresh and lifts an earlier verdict. The link counter is not zeroed, only its
// present value is remembered, so other users of the counter are not disturbed.
void PaceWatch::restart() {
    m_last_byte = m_window_start = Clock::now();
    m_window_bytes = 0;
    if (m_link_bytes)
        m_link_at_window_start = *m_link_bytes;
    m_ended = Ended::No;
}

// Any byte resets the stall clock but not the window. A server that drips one byte now and then
// therefore passes the stall test and is caught by the floor in keeps_pace.
void PaceWatch::arrived(std::size_t bytes) {
    m_last_byte = Clock::now();
    m_window_bytes += bytes;
    if (m_link_bytes)
        *m_link_bytes += bytes;
}

// Gives false once the transfer is judged too slow or stalled, and keeps giving false until
// restart. The stall test comes first and runs on every call; the speed test runs only when a
// window is over.
bool PaceWatch::keeps_pace() {
    if (m_ended != Ended::No) return false;
    const auto now = Clock::now();
    if (now - m_last_byte > m_stall_limit) {
        m_ended = Ended::Stalled;
        return false;
    }
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_window_start);
    // A floor or a window of 0 turns off the speed test, while the stall limit still holds.
    if (m_floor == 0 || m_window.count() == 0 || span < m_window) return true;
    // The window is over: too few bytes in it end the transfer, enough start the next window.
    const std::uint64_t least = m_floor * static_cast<std::uint64_t>(span.count());
    // A transfer below the floor is excused when the link as a whole carried enough bytes in the
    // same window: it is then slow because it shares the line.
    const bool link_kept_floor = m_link_bytes && (*m_link_bytes - m_link_at_window_start) * 1000 >= least;
    // Both sides are scaled by 1000 to avoid a division. With a floor of 1000 bytes per second and
    // a span of 30,000 ms, `least` is 30,000,000: 30,000 bytes pass and 29,999 do not.
    if (m_window_bytes * 1000 < least && !link_kept_floor) {
        m_ended = Ended::TooSlow;
        m_slow_bytes = m_window_bytes;
        m_slow_span = span;
        return false;
    }
    // The next window starts now and not where the last one should have ended, as `span` already
    // covered the whole time since its start.
    m_window_start = now;
    m_window_bytes = 0;
    if (m_link_bytes)
        m_link_at_window_start = *m_link_bytes;
    return true;
}

// Any state but TooSlow is worded as a stall, so the text means something only after the watch has
// ended; send checks ended() first.
std::string PaceWatch::text() const {
    if (m_ended == Ended::TooSlow)
        return fmt::format("Operation too slow: {} bytes in {} milliseconds, below the floor of {} bytes per second",
                           m_slow_bytes, m_slow_span.count(), m_floor);
    return fmt::format("Operation timed out: no data received for {} milliseconds", m_stall_limit.count());
}

// The lock lets two threads that ask at once get the same engine. A configured concurrency of 0 is
// raised to 1. The reference holds only as long as the shared state lives.
TransferEngine& HttpClient::transfers() const {
    std::lock_guard lock(m_shared->engine_mutex);
    if (!m_shared->engine)
        m_shared->engine = std::make_unique<TransferEngine>(*this, std::max<std::uint32_t>(1, settings().download_concurrency));
    return *m_shared->engine;
}

namespace {

// The access mode is ignored: a reader takes the same exclusive lock as a writer. Curl calls this
// from whichever thread is using the share.
void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpClient::Shared*>(user)->locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) { static_cast<HttpClient::Shared*>(user)->locks[data].unlock(); }

// What one send and its callbacks share. It may live on the stack because curl_easy_perform
// returns only when the transfer is over. The flags are needed because curl's result code alone
// does not tell why a callback stopped.
struct Transfer {
    HttpResponse response;
    const HttpRequest* request = nullptr;
    // Keeps on_head to one call for each send.
    bool head_seen = false;
    // The message a streaming callback of the request ended the transfer with.
    std::optional<std::string> sink_error;
    BodyOnError on_error;
    // Tells send whether an answer had begun when the transfer failed.
    bool status_seen = false;
    bool skipped_error_body = false;
    // The pace of a file download (TimeLimit::Stall): none for a request under the whole-request limit.
    std::optional<PaceWatch> pace;
    std::size_t max_body = 0;
    bool too_large = false;
    bool cancelled = false; // the request's `cancelled` ended the transfer
};

bool is_success(int status) { return status >= 200 && status <= 299; }

// Takes body bytes as they arrive. Curl reads any return other than size * n as a refusal and ends
// with CURLE_WRITE_ERROR, so each `return 0` first sets the field that explains it. Unless error
// bodies are skipped, they go the same way as good ones.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->pace) t->pace->arrived(size * n);
    if (t->on_error == BodyOnError::Skip && !is_success(t->response.status)) {
        // Refusing the bytes ends the transfer: an error page is never read, let alone kept.
        t->skipped_error_body = true;
        return 0;
    }
    if (t->request->on_chunk) {
        if (auto s = t->request->on_chunk(std::string_view(data, size * n)); !s) {
            t->sink_error = s.error();
            return 0;
        }
        // The stall limit counts from when the next bytes are awaited: the time the sink took (a
        // write to a slow disk) is not time the server was silent.
        if (t->pace) t->pace->awaiting();
        return size * n;
    }
    // Only kept bodies are counted against the cap. With a cap of 100 and 90 bytes held, a piece
    // of 10 is taken and a piece of 11 ends the transfer.
    if (t->response.body.size() + size * n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->response.body.append(data, size * n);
    return size * n;
}

// libcurl calls this often while data flows and about once a second while it does not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return makes curl abort. Cancelling is asked before the pace, so a cancelled
    // transfer is not reported as a slow one.
    if (t->request->cancelled && t->request->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    return t->pace && !t->pace->keeps_pace() ? 1 : 0;
}

// Curl hands over one whole header line at a time, including the status line and the blank line
// that closes each header block. The status line resets the list, so at the end only the last
// answer's headers remain.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->pace) t->pace->arrived(size * n);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or a 100 Continue) starts a new header list.
        t->response.headers.clear();
        auto sp = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the space is at 8, so the code is read from 9 to 11 and,
        // with a space at 12, the reason starts at 13. An answer without a reason leaves it empty.
        if (sp != std::string_view::npos) t->response.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        t->response.reason.clear();
        if (sp != std::string_view::npos && line.size() > sp + 5 && line[sp + 4] == ' ') {
            std::string_view reason = line.substr(sp + 5);
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
                reason.remove_suffix(1);
            t->response.reason = reason;
        }
        t->status_seen = true;
        return size * n;
    }
    // Streamed bodies have no cap here, and a redirect's body is not the one that will be kept, so
    // both are left out.
    if ((line == "\r\n" || line == "\n") && !t->request->on_chunk && t->response.status >= 200 &&
        (t->response.status < 300 || t->response.status > 399)) {
        // A kept body that announces more than the cap is refused before its first byte.
        std::string length = t->response.header("Content-Length");
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
        // A missing or malformed length is passed over; the running count in on_body still holds
        // the cap.
        if (!length.empty() && ec == std::errc{} && end == length.data() + length.size() && n > t->max_body) {
            t->too_large = true;
            return 0;
        }
    }
    // At the blank line the header list is complete, so on_head can judge the whole head before
    // any body byte reaches on_chunk.
    if ((line == "\r\n" || line == "\n") && t->request->on_head && !t->head_seen && is_success(t->response.status)) {
        // The end of the final answer's headers (interim and redirect answers are not 2xx).
        t->head_seen = true;
        if (auto s = t->request->on_head(t->response); !s) {
            t->sink_error = s.error();
            return 0;
        }
        return size * n;
    }
    // The blank line has no colon and is dropped here.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    // A repeated header keeps an entry for each occurrence, in order of arrival.
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return size * n;
}

} // namespace

// Names are compared without regard to case and the first match wins. A missing header and one
// with an empty value both give an empty string.
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() &&
            std::equal(h.name.begin(), h.name.end(), name.begin(),
                       [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); }))
            return h.value;
    }
    return {};
}

// The static runs curl's global start-up once, even when several threads come here together; a
// failure is remembered and returned to later callers too.
Result<HttpClient> HttpClient::create(ClientProfile profile) {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) return fail(fmt::format("Failed to build HTTP client: {}", curl_easy_strerror(init)));
    auto shared = std::make_shared<Shared>();
    shared->share = curl_share_init();
    if (!shared->share) return fail("Failed to build HTTP client: cannot create connection pool");
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    // The address stays good when the shared_ptr is moved into the client below, since only the
    // pointer moves.
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    // Each send uses a new handle, so without these shares it would look up the name, connect and
    // negotiate TLS again every time.
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    shared->profile = profile;
    return HttpClient(profile, std::move(shared));
}

// Blocks the calling thread, on which the request's callbacks run as well. An answer such as 404
// is a response and not an error; an HttpError means the transfer itself was ended or failed.
std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, TimeLimit limit,
                                                        BodyOnError on_error) const {
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(HttpError{HttpFailure::NoResponse, "cannot create request"});
    const Settings& s = settings();
    Transfer t{.request = &request, .on_error = on_error, .max_body = request.max_body_bytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    apply_client_options(curl, m_shared->share, m_profile);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // Replaces the wider list set by apply_client_options. The redirect list is narrowed too, or
    // an https address could lead on to plain http.
    if (request.schemes == Schemes::HttpsOnly) {
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // A client of another profile gets no time limit from this function.
    if (m_profile == ClientProfile::Product) {
        if (limit == TimeLimit::WholeRequest) {
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.request_timeout_ms));
        } else {
            // A whole-request limit would fail any large file on a slow line however steadily it
            // flows; a file download fails only when it stalls or drips (PaceWatch).
            t.pace.emplace();
        }
    }
    // Curl leaves its progress callback off by default, so it is switched on only when there is a
    // pace or a cancel to check.
    if (t.pace || request.cancelled) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    struct curl_slist* list = nullptr;
    bool has_agent = false;
    // The lower-case copy serves only to find a caller's own user agent; the header goes out as it
    // was spelled. Curl copies each line, so the temporary text may go at once.
    for (const auto& h : request.headers) {
        std::string name = h.name;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "user-agent") has_agent = true;
        list = curl_slist_append(list, fmt::format("{}: {}", h.name, h.value).c_str());
    }
    if (!has_agent && m_profile == ClientProfile::Product)
        list = curl_slist_append(list, fmt::format("User-Agent: {}", product_user_agent()).c_str());
    // Without this curl would add "Expect: 100-continue" to larger POST bodies.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The size is given explicitly, so a body holding NUL bytes is sent whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // Curl does not copy this data; the request must stay unchanged until curl_easy_perform
        // returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // Setting post fields makes curl send a body, while the custom method name still stands in
        // the request line.
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    CURLcode rc = curl_easy_perform(curl);
    // The list is still in use during the transfer and can be freed only now.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // A skipped error page is what the caller asked for, so the status and headers come back as a
    // normal response with an empty body.
    if (rc == CURLE_WRITE_ERROR && t.skipped_error_body) {
        t.response.body.clear();
        return t.response;
    }
    // The reasons the callbacks noted are checked before curl's own code, which would say only
    // that a callback stopped it.
    if (rc != CURLE_OK && t.cancelled) return std::unexpected(HttpError{HttpFailure::NoResponse, "Transfer cancelled"});
    if (rc != CURLE_OK && t.sink_error) return std::unexpected(HttpError{HttpFailure::Stream, std::move(*t.sink_error)});
    if (rc != CURLE_OK) {
        if (t.too_large) return std::unexpected(HttpError{HttpFailure::Stream, "response body too large"});
        // The most telling text wins: the pace's verdict, then curl's detailed message, then the
        // general text for the code.
        std::string text = t.pace && t.pace->ended() ? t.pace->text()
                           : errbuf[0]                  ? std::string(errbuf)
                                                        : std::string(curl_easy_strerror(rc));
        // A redirect that goes one step too far is a request that got no usable response.
        HttpFailure kind = t.status_seen && t.response.status >= 200 && rc != CURLE_TOO_MANY_REDIRECTS
                               ? HttpFailure::Stream
                               : HttpFailure::NoResponse;
        // A refused connection has no status and is NoResponse; a connection lost in the middle of
        // a 200 body is Stream.
        return std::unexpected(HttpError{kind, std::move(text)});
    }
    return t.response;
}

std::expected<HttpResponse, HttpError> HttpClient::get(std::string_view url, Headers headers, TimeLimit limit,
                                                       std::size_t max_body_bytes) const {
    return send(HttpRequest{.method = "GET", .url = std::string(url), .headers = std::move(headers),
                            .max_body_bytes = max_body_bytes},
                limit);
}

Result<HttpClient> http_client() { return HttpClient::create(ClientProfile::Product); }

std::string product_user_agent() {
    return fmt::format("TolvexLauncher/{} (+{})", settings().user_agent_version, settings().product_homepage);
}

// Gives an empty view for a code not in the table, such as 306; status_text then shows the bare
// number.
std::string_view reason_phrase(int status) {
    static const std::pair<int, std::string_view> Phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (auto [code, text] : Phrases)
        if (code == status) return text;
    return {};
}

// 404 gives "404 Not Found", and 599 gives "599".
std::string status_text(int status) {
    std::string_view phrase = reason_phrase(status);
    if (phrase.empty()) return fmt::format("{}", status);
    return fmt::format("{} {}", status, phrase);
}

// Everything below 500 is worded as a client error, so this is meant for statuses already known to
// be failures.
std::string status_error_text(int status, std::string_view url) {
    const char* side = status >= 500 ? "server" : "client";
    return fmt::format("HTTP status {} error ({}) for url ({})", side, status_text(status), url);
}

// Prefers the server's own reason. HTTP/2 and later send none, and then the table's phrase is
// used.
std::string status_error_text(const HttpResponse& response, std::string_view url) {
    if (response.reason.empty()) return status_error_text(response.status, url);
    const char* side = response.status >= 500 ? "server" : "client";
    return fmt::format("HTTP status {} error ({} {}) for url ({})", side, response.status, response.reason, url);
}

// Encodes for a form body or query, where a space is "+": "a b&c" becomes "a+b%26c". It works byte
// by byte, so a UTF-8 letter of two bytes becomes two escapes.
std::string form_encode(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
        else if (c == ' ') out.push_back('+');
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Unlike form_encode it writes a space as %20, since "+" in a path is a plain plus sign. A slash
// is escaped too, so the text stays one segment: "a/b c" becomes "a%2Fb%20c".
std::string encode_path_segment(std::string_view segment) {
    // "." and ".." as a whole segment are dot-segments: the client (and any server) would fold them
    // into the path around them, so an id ".." would ask for another endpoint.
    if (segment == ".") return "%2E";
    // Only these two whole segments are special; dots inside a longer one, as in "1.20.1", stay as
    // they are.
    if (segment == "..") return "%2E%2E";
    std::string out;
    for (unsigned char c : segment) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

} // namespace tolvex::common
