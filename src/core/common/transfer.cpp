#include "core/common/transfer.hpp"

#include "core/common/files.hpp"
#include "core/common/http_curl.hpp"
#include "core/common/parallel.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tolvex::common {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Attempts = 10;
// A body of a declared size up to this is kept in memory until it is complete, then checked and
// written out by a writer thread; a larger one (or one of no declared size) is hashed and written
// to its temporary file as it arrives.
constexpr std::uint64_t MemoryBodyLimit = 256 * 1024;
// The threads that put finished files in place (write, start the write-back or flush, rename), so
// the engine's thread goes on to the next requests meanwhile.
constexpr std::size_t Writers = 4;
// The bytes of unfinished bodies an engine keeps in memory across retry pauses, so that the next
// attempt asks only for the rest; past it a failed attempt's bytes are dropped.
constexpr std::uint64_t KeptInMemoryLimit = std::uint64_t{32} << 20;

std::string errno_text() { return os_error_text(std::error_code(errno, std::generic_category())); }

bool is_success(int status) { return status >= 200 && status <= 299; }

// Set by stop_all_transfers; lock-free, so a signal handler may set it.
std::atomic<bool> g_all_stopped{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Answers that say the file is not there for us (bad request, no access, missing, gone); a time-out
// (408), a rate limit (429) and server errors (5xx) may pass and keep the retry schedule.
bool is_permanent_status(int status) {
    return status == 400 || status == 401 || status == 403 || status == 404 || status == 410;
}

// Whether `text` starts with `lower` (in lower case), compared without case.
bool starts_without_case(std::string_view text, std::string_view lower) {
    return text.size() >= lower.size() &&
           std::equal(lower.begin(), lower.end(), text.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The value of a header line named `name` (lower case, with its colon), compared without case
// (HTTP/1.1 and HTTP/2 alike hand headers over as such lines); none for a line of another name.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (!starts_without_case(line, name))
        return std::nullopt;
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return value;
}

// Whether a URL's scheme is https (schemes are compared without case).
bool is_https(std::string_view url) { return starts_without_case(url, "https://"); }

// The first number of a text, when it starts with one.
std::optional<std::uint64_t> leading_number(std::string_view text) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{})
        return std::nullopt;
    return n;
}

// What a failed attempt leaves for the next one: the bytes it received (resumed with a range
// request) or nothing (the next attempt starts at the first byte).
enum class Partial { Keep, Drop };

struct Job {
    FileTransfer file;
    std::function<void(Status)> done;
    int attempt = 0;
    std::string last_error;
    Clock::time_point due;
    bool finished_attempts = false; // the pause after the tenth failure is running

    // The leading bytes of the file received by earlier attempts (in `body`, or in the temporary
    // file with `digest` holding their hash); the next attempt asks for the rest.
    std::uint64_t kept = 0;
    std::uint64_t kept_in_memory = 0; // the part of the engine's in-memory allowance it holds

    // The state of the attempt in flight.
    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {0};
    int status = 0;
    bool status_seen = false;
    bool refused_body = false;
    std::uint64_t received = 0;
    bool oversize = false;            // the body ran past the declared size or the cap
    std::optional<std::string> fatal; // a file failure: ends the job without more attempts
    int fd = -1;
    fs::path temp;
    std::string body; // the bytes of a body kept in memory (in_memory)
    bool in_memory = false;
    Sha1Stream digest;
    // The pace of the attempt in flight (the product profile's downloads only).
    std::optional<PaceWatch> pace;
    std::optional<std::uint64_t> content_length; // of the answer being read
    std::optional<std::uint64_t> range_start;    // the first byte a partial answer holds
    bool range_refused = false; // a partial answer that does not start where the kept bytes end
    bool range_overrun = false; // a partial answer that runs past the file's end

    // When the attempt in flight started, and whether it runs alone (nothing else in flight).
    Clock::time_point started_at;
    bool running_alone = false;
    // The next attempt runs alone: this one stalled while the others kept the link busy.
    bool alone_next = false;

    ~Job() { drop_temp(); }

    void reset_attempt() {
        errbuf[0] = 0;
        status = 0;
        status_seen = false;
        refused_body = false;
        received = kept;
        oversize = false;
        fatal.reset();
        content_length.reset();
        range_start.reset();
        range_refused = false;
        range_overrun = false;
        in_memory = file.size && *file.size <= MemoryBodyLimit;
        if (kept == 0) {
            body.clear();
            (void)digest.finish();
        }
    }
    // Forgets the bytes of earlier attempts; an open temporary file is emptied, not closed.
    void restart_body() {
        kept = 0;
        received = 0;
        body.clear();
        (void)digest.finish();
        if (fd >= 0 && ::ftruncate(fd, 0) != 0)
            fatal = errno_text();
    }
    [[nodiscard]] std::uint64_t body_limit() const { return file.size.value_or(UndeclaredFileLimit); }
    // The text of a body whose digest is `got` where the record names another; none when it matches.
    [[nodiscard]] std::optional<std::string> sha1_mismatch(const std::string& got) const {
        if (!file.sha1 || got == *file.sha1) return std::nullopt;
        return fmt::format("SHA1 mismatch for {}: got {} expected {}", file.url, got, *file.sha1);
    }
    // Opens the temporary file beside the destination; on failure nothing is left.
    Status open_temp() {
        temp = temp_path_beside(file.destination);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) return ok();
        std::string message = errno_text();
        temp.clear();
        return fail(std::move(message));
    }
    // Opens the temporary file an earlier attempt left, to append the rest; false (and the kept
    // bytes forgotten) when it is gone or not the length those bytes had.
    bool reopen_temp() {
        fd = ::open(temp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) == kept)
            return true;
        drop_partial();
        return false;
    }
    void drop_partial() {
        drop_temp();
        kept = 0;
        body.clear();
        (void)digest.finish();
    }
    [[nodiscard]] std::string oversize_text() const {
        if (file.size) return fmt::format("Body larger than the declared {} bytes for {}", *file.size, file.url);
        return fmt::format("Body larger than the limit of {} bytes for {}", UndeclaredFileLimit, file.url);
    }

    void drop_temp() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp.empty()) ::unlink(temp.c_str());
        temp.clear();
    }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* job = static_cast<Job*>(user);
    if (job->pace) job->pace->heard();
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) job->status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        job->status_seen = true;
        job->content_length.reset();
        return size * n;
    }
    if (!line.empty() && (line[0] == 'c' || line[0] == 'C')) {
        if (auto value = header_value(line, "content-length:")) {
            job->content_length = leading_number(*value);
        } else if (auto range = header_value(line, "content-range:"); range && range->starts_with("bytes ")) {
            job->range_start = leading_number(range->substr(6));
        }
        return size * n;
    }
    if ((line != "\r\n" && line != "\n") || !is_success(job->status))
        return size * n;
    // The end of a successful answer's head.
    if (job->kept > 0) {
        if (job->status == 206 && job->range_start != job->kept) {
            // Not the rest of the kept bytes: the next attempt asks for the whole file.
            job->range_refused = true;
            return 0;
        }
        // A whole body answers a range request where the server does not serve ranges.
        if (job->status != 206)
            job->restart_body();
        if (job->fatal)
            return 0;
    }
    if (job->content_length && job->received + *job->content_length > job->body_limit()) {
        if (job->status == 206 && job->kept > 0) {
            // The rest it announces runs past the file's end: the kept bytes are not to be joined to
            // it, and the next attempt asks for the whole file.
            job->range_overrun = true;
            return 0;
        }
        // The server announces a different file than the record describes: not one byte is written.
        job->fatal = job->oversize_text();
        return 0;
    }
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* job = static_cast<Job*>(user);
    if (job->pace) job->pace->arrived(size * n);
    if (!is_success(job->status)) {
        // Refusing the bytes ends the transfer: an error page is never read, let alone kept.
        job->refused_body = true;
        return 0;
    }
    const std::size_t total = size * n;
    if (job->received + total > job->body_limit()) {
        // Bytes past the size end the attempt before they reach the disk. A partial answer that
        // runs past the end is a range the server got wrong, not another file.
        if (job->status == 206 && job->kept > 0) job->range_overrun = true;
        else job->oversize = true;
        return 0;
    }
    if (job->in_memory) {
        if (job->body.empty()) job->body.reserve(static_cast<std::size_t>(job->body_limit()));
        job->received += total;
        job->body.append(data, total);
        return total;
    }
    if (job->fd < 0) {
        if (auto opened = job->open_temp(); !opened) {
            job->fatal = opened.error();
            return 0;
        }
    }
    job->received += total;
    if (auto written = write_all(job->fd, std::string_view(data, total)); !written) {
        job->fatal = written.error();
        return 0;
    }
    job->digest.update(std::string_view(data, total));
    // The stall limit counts from when the next bytes are awaited: a slow disk is no silent server.
    if (job->pace) job->pace->awaiting();
    return total;
}

// libcurl calls this often while data flows and about once a second while it does not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<Job*>(user);
    return job->pace && !job->pace->keeps_pace() ? 1 : 0;
}

// Whether the engine starts the write-back of a file as it puts it in place: by its declared size,
// or by what arrived where it declares none.
bool starts_write_back_early(const FileTransfer& file, std::uint64_t received) {
    return file.durability == Durability::Deferred &&
           (file.early_write_back || file.size.value_or(received) >= EarlyWriteBackFrom);
}

// The text of a body kept in memory that is not the file its record names.
std::optional<std::string> mismatch_of(const Job& job) {
    if (!job.in_memory || !job.file.sha1) return std::nullopt;
    return job.sha1_mismatch(sha1_hex(job.body));
}

// Puts a complete, checked body in place: a body kept in memory (or an empty one) is written to a
// temporary file first; the file is flushed (Sync) or its write-back started (Deferred), closed
// and renamed over the destination. On failure no temporary file is left. A writer thread.
Status place(Job& job) {
    if (job.fd < 0) {
        if (auto opened = job.open_temp(); !opened) return opened;
        if (auto written = write_all(job.fd, job.body); !written) {
            job.drop_temp();
            return written;
        }
    }
    job.body.clear(); // its room is used again by a later body
#ifdef __linux__
    // A deferred file is flushed with the rest of its operation later; starting the write-back of
    // a large one now (without waiting) leaves little of it for that flush to wait for.
    if (starts_write_back_early(job.file, job.received))
        (void)::sync_file_range(job.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    bool flushed = job.file.durability == Durability::Deferred || ::fsync(job.fd) == 0;
    int closed = ::close(job.fd);
    job.fd = -1;
    if (!flushed || closed != 0) {
        std::string message = errno_text();
        job.drop_temp();
        return fail(std::move(message));
    }
    if (::rename(job.temp.c_str(), job.file.destination.c_str()) != 0) {
        std::string message = errno_text();
        job.drop_temp();
        return fail(std::move(message));
    }
    job.temp.clear();
    return ok();
}

} // namespace

struct TransferEngine::Impl {
    CURLSH* share;
    ClientProfile profile;
    std::size_t limit;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;

    std::mutex mutex;
    std::deque<std::unique_ptr<Job>> incoming; // guarded by mutex
    bool stopping = false;                     // guarded by mutex
    // Files the writers put in place (or failed to), for the engine's thread to report; `retry`:
    // the body was not the file named, and the attempt failed with `result`'s text.
    struct Placed {
        std::unique_ptr<Job> job;
        Status result;
        bool retry = false;
    };
    std::vector<Placed> placed; // guarded by mutex

    // Finished, checked transfers waiting for a writer.
    std::mutex write_mutex;
    std::condition_variable write_cv;
    std::deque<std::unique_ptr<Job>> to_place; // guarded by write_mutex
    bool writers_stopping = false;             // guarded by write_mutex
    std::vector<std::jthread> writers;

    // Owned by the engine's thread.
    std::deque<std::unique_ptr<Job>> ready;
    std::vector<std::unique_ptr<Job>> sleeping;
    std::vector<std::unique_ptr<Job>> active;
    std::vector<CURL*> spare_handles;
    // Handed to the writers and not yet reported. While `limit` files wait for them, no transfer
    // starts: a slow disk slows the downloads instead of piling up bodies in memory (at most twice
    // `limit` are held).
    std::size_t unplaced = 0;
    // The room of bodies kept in memory, used again so that a body is not written into freshly
    // mapped memory; emptied while the engine has nothing to do.
    std::vector<std::string> spare_bodies;
    // What this engine's transfers received together: the pace of the link they share.
    LinkPace link;
    // The transfers in flight at once: `limit`, halved (down to one) after a transfer was cut
    // while the others kept the link busy, since then they starve one another; once per round of
    // transfers, as the cuts of those started before a narrowing are of the width before it.
    std::size_t width;
    Clock::time_point narrowed_at = Clock::time_point::min();
    std::size_t alone_in_flight = 0; // attempts in flight that run alone (0 or 1)
    // The bytes of unfinished bodies kept in memory by jobs waiting out a retry pause.
    std::uint64_t kept_in_memory = 0;

    std::jthread thread;

    Impl(CURLSH* s, ClientProfile p, std::size_t l)
        : share(s), profile(p), limit(std::max<std::size_t>(1, l)), width(limit) {
        multi = curl_multi_init();
        // The cache keeps at least one connection per transfer in flight, so a finished transfer's
        // connection waits for the next one instead of being closed.
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(std::max<std::size_t>(limit, 8)));
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        if (profile == ClientProfile::Product)
            headers = curl_slist_append(headers, fmt::format("User-Agent: {}", product_user_agent()).c_str());
        headers = curl_slist_append(headers, "Expect:");
        for (std::size_t i = 0; i < Writers; ++i) writers.emplace_back([this] { write_files(); });
        thread = std::jthread([this] { run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        for (CURL* h : spare_handles) curl_easy_cleanup(h);
        curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    void start_attempt(std::unique_ptr<Job> job) {
        ++job->attempt;
        job->reset_attempt();
        CURL* easy = nullptr;
        if (!spare_handles.empty()) {
            easy = spare_handles.back();
            spare_handles.pop_back();
            curl_easy_reset(easy);
        } else {
            easy = curl_easy_init();
        }
        if (!easy) {
            job->last_error = fmt::format("Request failed for {}: cannot create request", job->file.url);
            fail_attempt(std::move(job));
            return;
        }
        job->easy = easy;
        // The kept bytes of a file streamed to disk are in its temporary file; a file that cannot
        // be opened again as it was left is asked for whole.
        if (job->kept > 0 && !job->in_memory && !job->reopen_temp())
            job->reset_attempt();
        if (job->in_memory && job->body.capacity() == 0 && !spare_bodies.empty()) {
            job->body = std::move(spare_bodies.back());
            spare_bodies.pop_back();
        }
        apply_client_options(easy, share, profile);
        curl_easy_setopt(easy, CURLOPT_URL, job->file.url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->errbuf);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
        // HTTP/2 where a TLS server offers it, and a new transfer waits for a connection being set up
        // to the same host rather than opening its own, so that one connection carries them all.
        // Without TLS it is always HTTP/1.1, one connection per transfer: libcurl would hold every
        // new transfer back until the first connection's answer had begun, and then let the held
        // ones go only one by one as others end, so they would sit unsent through their pace windows.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        if (is_https(job->file.url)) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        // What an earlier attempt received is kept; the server is asked for the rest, and the whole
        // file's digest is checked at the end as for any body.
        if (job->kept > 0)
            curl_easy_setopt(easy, CURLOPT_RANGE, fmt::format("{}-", job->kept).c_str());
        if (profile == ClientProfile::Product) {
            // A whole-request limit would fail any large file on a slow line however steadily it
            // flows; a file download fails only when it stalls or drips (PaceWatch), judged against
            // what the engine's transfers bring together.
            if (!job->pace)
                job->pace.emplace(&link);
            job->pace->restart();
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, job.get());
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        }
        job->started_at = Clock::now();
        job->running_alone = std::exchange(job->alone_next, false);
        if (job->running_alone) ++alone_in_flight;
        link.started();
        curl_multi_add_handle(multi, easy);
        active.push_back(std::move(job));
    }

    std::unique_ptr<Job> take_active(Job* raw) {
        auto it = std::find_if(active.begin(), active.end(), [&](const auto& j) { return j.get() == raw; });
        std::unique_ptr<Job> job = std::move(*it);
        active.erase(it);
        link.ended();
        if (job->running_alone) --alone_in_flight;
        curl_multi_remove_handle(multi, job->easy);
        spare_handles.push_back(job->easy);
        job->easy = nullptr;
        return job;
    }

    // A failed attempt waits attempt × the pause unit, the tenth included, before the next one or
    // the final report. With Partial::Keep the bytes it received stay for the next attempt, when the
    // file has a digest to check the joined whole against (and, for a body in memory, while the
    // engine's allowance has room).
    void fail_attempt(std::unique_ptr<Job> job, Partial partial = Partial::Drop) {
        bool keep =
            partial == Partial::Keep && job->file.sha1 && job->received > 0 && job->attempt < Attempts;
        if (keep && job->in_memory) {
            keep = kept_in_memory + job->received <= KeptInMemoryLimit;
            if (keep)
                kept_in_memory += job->kept_in_memory = job->received;
        }
        if (keep) {
            job->kept = job->received;
            if (job->fd >= 0)
                ::close(job->fd);
            job->fd = -1;
        } else {
            job->drop_partial();
        }
        job->due = Clock::now() + std::chrono::milliseconds(settings().retry_pause_ms) * job->attempt;
        job->finished_attempts = job->attempt >= Attempts;
        sleeping.push_back(std::move(job));
    }

    static void finish(std::unique_ptr<Job> job, Status result) {
        auto done = std::move(job->done);
        job.reset();
        if (done) done(std::move(result));
    }

    void complete(std::unique_ptr<Job> job, CURLcode rc) {
        const std::string& url = job->file.url;
        if (job->fatal) {
            job->drop_temp();
            auto message = *job->fatal;
            finish(std::move(job), fail(std::move(message)));
            return;
        }
        if (rc == CURLE_WRITE_ERROR && job->refused_body) rc = CURLE_OK;
        if (job->range_refused) {
            job->last_error =
                fmt::format("Stream error for {}: the answer to a range request did not start at byte {}",
                            url, job->kept);
            fail_attempt(std::move(job));
            return;
        }
        if (job->range_overrun) {
            job->last_error =
                fmt::format("Stream error for {}: the answer to a range request ran past the file's end", url);
            fail_attempt(std::move(job));
            return;
        }
        if (job->oversize) {
            // A body that runs past its size is a different file than the record names, and asking
            // again brings the same one: the file fails now instead of after the whole schedule.
            auto message = job->oversize_text();
            job->drop_temp();
            finish(std::move(job), fail(std::move(message)));
            return;
        }
        if (rc != CURLE_OK) {
            std::string text = job->pace && job->pace->ended() ? job->pace->text()
                               : job->errbuf[0]                ? std::string(job->errbuf)
                                                               : std::string(curl_easy_strerror(rc));
            // A redirect that goes one step too far is a request that got no usable response.
            bool stream = job->status_seen && job->status >= 200 && rc != CURLE_TOO_MANY_REDIRECTS;
            job->last_error = stream ? fmt::format("Stream error for {}: {}", url, text)
                                     : fmt::format("Request failed for {}: {}", url, text);
            if (rc == CURLE_TOO_MANY_REDIRECTS) {
                // A chain of redirects that never ends is the server's answer, as a 404 is: asking
                // again walks the same chain (ten more requests each time).
                auto message = job->last_error;
                job->drop_temp();
                finish(std::move(job), fail(std::move(message)));
                return;
            }
            // Cut while the others kept the link busy: fewer at once; and a file that heard nothing
            // while they flowed gets its next attempt alone, so that it has the whole link.
            if (job->pace && job->pace->ended() && job->pace->crowded()) {
                narrow(*job);
                job->alone_next = job->pace->stalled();
            }
            // A connection cut or a body that stalled: what arrived is kept for the next attempt.
            fail_attempt(std::move(job), Partial::Keep);
            return;
        }
        if (!is_success(job->status)) {
            job->last_error = fmt::format("HTTP {} for {}", status_text(job->status), url);
            if (is_permanent_status(job->status)) {
                // Asking again brings the same answer: the file fails now instead of after the
                // whole retry schedule.
                auto message = job->last_error;
                job->drop_temp();
                finish(std::move(job), fail(std::move(message)));
                return;
            }
            // A passing server error says nothing of the bytes kept; a range the server cannot
            // serve (416) does: the next attempt asks for the whole file.
            fail_attempt(std::move(job), job->status == 416 ? Partial::Drop : Partial::Keep);
            return;
        }
        if (!job->in_memory) {
            if (auto mismatch = job->sha1_mismatch(job->digest.finish())) {
                job->last_error = std::move(*mismatch);
                fail_attempt(std::move(job));
                return;
            }
        }
        // The check of a body in memory and the file work are the writers'; this thread goes on
        // with the transfers.
        {
            std::lock_guard lock(write_mutex);
            to_place.push_back(std::move(job));
        }
        ++unplaced;
        write_cv.notify_one();
    }

    // A writer thread: puts each handed-over file in place until the engine stops, and hands it
    // back for its callback; what is queued when the engine stops is still placed.
    void write_files() {
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock lock(write_mutex);
                write_cv.wait(lock, [&] { return writers_stopping || !to_place.empty(); });
                if (to_place.empty()) return;
                job = std::move(to_place.front());
                to_place.pop_front();
            }
            Placed out{.job = std::move(job), .result = ok()};
            if (auto mismatch = mismatch_of(*out.job)) {
                out.result = fail(std::move(*mismatch));
                out.retry = true;
            } else {
                out.result = place(*out.job);
            }
            // The engine takes every placed file at once, so only the first of a batch wakes it.
            bool wake = false;
            {
                std::lock_guard lock(mutex);
                wake = placed.empty();
                placed.push_back(std::move(out));
            }
            if (wake) curl_multi_wakeup(multi);
        }
    }

    // The callbacks of the files placed since the last look, on the engine's thread.
    void report_placed() {
        std::vector<Placed> done;
        {
            std::lock_guard lock(mutex);
            done.swap(placed);
        }
        unplaced -= done.size();
        for (auto& p : done) {
            if (p.retry) {
                p.job->last_error = p.result.error();
                fail_attempt(std::move(p.job));
                continue;
            }
            if (p.job->body.capacity() > 0 && spare_bodies.size() < 2 * limit) spare_bodies.push_back(std::move(p.job->body));
            finish(std::move(p.job), std::move(p.result));
        }
    }

    [[nodiscard]] bool may_start() const { return active.size() < width && unplaced < limit && alone_in_flight == 0; }
    // The first ready file may start now: a file to be fetched alone waits for the others to end,
    // and nothing starts beside it.
    [[nodiscard]] bool next_may_start() const {
        return !ready.empty() && may_start() && (!ready.front()->alone_next || active.empty());
    }

    // Halves the width after `job` was cut for crowding, from the transfers in flight with it, once
    // for the transfers started since the last narrowing.
    void narrow(const Job& job) {
        if (job.started_at < narrowed_at) return;
        width = std::max<std::size_t>(1, std::min(width, active.size() + 1) / 2);
        narrowed_at = Clock::now();
    }

    void run() {
        for (;;) {
            report_placed();
            {
                std::lock_guard lock(mutex);
                // A process-wide stop ends the engine's work as its destruction would; the engine
                // itself stays until its owner drops it, refusing what is submitted.
                if (g_all_stopped.load()) stopping = true;
                if (stopping) break;
                while (!incoming.empty()) {
                    ready.push_back(std::move(incoming.front()));
                    incoming.pop_front();
                }
            }
            const auto now = Clock::now();
            for (auto it = sleeping.begin(); it != sleeping.end();) {
                if ((*it)->due <= now) {
                    std::unique_ptr<Job> job = std::move(*it);
                    it = sleeping.erase(it);
                    kept_in_memory -= std::exchange(job->kept_in_memory, 0);
                    if (job->finished_attempts) {
                        auto message = job->last_error;
                        finish(std::move(job), fail(std::move(message)));
                    } else {
                        ready.push_back(std::move(job));
                    }
                } else {
                    ++it;
                }
            }
            while (next_may_start()) {
                std::unique_ptr<Job> job = std::move(ready.front());
                ready.pop_front();
                start_attempt(std::move(job));
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Job* raw = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
                CURLcode rc = msg->data.result;
                complete(take_active(raw), rc);
            }
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                if (!incoming.empty() || !placed.empty()) continue;
            }
            // Finished transfers may have freed slots for queued ones, and retries may be due.
            if (next_may_start()) continue;
            if (active.empty() && ready.empty() && sleeping.empty() && unplaced == 0) std::vector<std::string>().swap(spare_bodies);
            int wait_ms = 1000;
            // The earliest retry, the attempts that failed in this round included: with nothing
            // else to wake the wait, a pause shorter than it would otherwise last the whole wait.
            auto next_due = Clock::time_point::max();
            for (const auto& job : sleeping) next_due = std::min(next_due, job->due);
            if (next_due != Clock::time_point::max()) {
                auto until = std::chrono::duration_cast<std::chrono::milliseconds>(next_due - Clock::now()).count() + 1;
                wait_ms = static_cast<int>(std::clamp<long long>(until, 0, 1000));
            }
            curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        }
        // Stopping: the files handed to the writers are placed and reported; whatever else is
        // left ends as cancelled.
        {
            std::lock_guard lock(write_mutex);
            writers_stopping = true;
        }
        write_cv.notify_all();
        for (auto& w : writers) w.join();
        report_placed();
        for (auto& job : active) {
            curl_multi_remove_handle(multi, job->easy);
            curl_easy_cleanup(job->easy);
            job->easy = nullptr;
            job->drop_temp();
        }
        std::vector<std::unique_ptr<Job>> left;
        for (auto* list : {&active, &sleeping}) {
            for (auto& j : *list) left.push_back(std::move(j));
            list->clear();
        }
        for (auto& j : ready) left.push_back(std::move(j));
        ready.clear();
        {
            std::lock_guard lock(mutex);
            for (auto& j : incoming) left.push_back(std::move(j));
            incoming.clear();
        }
        for (auto& j : left) finish(std::move(j), fail("Download cancelled"));
    }
};

void stop_all_transfers() noexcept { g_all_stopped.store(true); }

TransferEngine::TransferEngine(const HttpClient& client, std::size_t limit)
    : m_impl(std::make_unique<Impl>(HttpClientAccess::share(client), client.profile(), limit)) {}

TransferEngine::~TransferEngine() = default;

std::size_t TransferEngine::limit() const { return m_impl->limit; }

void TransferEngine::submit(FileTransfer file, std::function<void(Status)> done) {
    auto job = std::make_unique<Job>();
    job->file = std::move(file);
    job->done = std::move(done);
    bool wake = false;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopping || g_all_stopped.load()) {
            Impl::finish(std::move(job), fail("Download cancelled"));
            return;
        }
        // The engine takes every queued job at once, so only the first of a batch wakes it; the
        // rest are queued while it has not yet looked.
        wake = m_impl->incoming.empty();
        m_impl->incoming.push_back(std::move(job));
    }
    if (wake) curl_multi_wakeup(m_impl->multi);
}

void WrittenFiles::add(fs::path file, bool write_back_started, std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_files.push_back({std::move(file), write_back_started, bytes});
}

std::size_t WrittenFiles::size() const {
    std::lock_guard lock(m_mutex);
    return m_files.size();
}

namespace {

// fsync of one file or folder, opened for reading (enough for fsync on every system we run on).
std::optional<std::string> flush_one(const fs::path& path, bool folder) {
#ifdef _WIN32
    // Windows flushes a file only through a handle that may write, and has no flush for a folder
    // (its entries are kept by the file system's journal).
    if (folder) return std::nullopt;
    constexpr int Access = O_WRONLY;
#else
    constexpr int Access = O_RDONLY;
#endif
    int fd = ::open(path.c_str(), Access | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return errno_text();
    std::optional<std::string> error;
    if (::fsync(fd) != 0) error = errno_text();
    ::close(fd);
    return error;
}

#ifdef __linux__
// Starts the write-back of one file without waiting for it. A file that cannot be opened here is
// left to the fsync after, which reports it.
void start_write_back(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

// One flush of each file system holding one of the folders; false when one of them fails (the
// files are then flushed one by one, which names the file at fault).
bool sync_each_file_system(const std::vector<fs::path>& folders) {
    std::vector<dev_t> done;
    for (const auto& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return false;
        if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
        if (!sync_file_system(folder)) return false;
        done.push_back(st.st_dev);
    }
    return true;
}
#endif

} // namespace

std::optional<std::uint64_t> pending_write_bytes(std::string_view meminfo) {
    std::uint64_t total = 0;
    int found = 0;
    for (std::string_view rest = meminfo; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const bool dirty = line.starts_with("Dirty:"), writeback = line.starts_with("Writeback:");
        if (!dirty && !writeback) continue;
        line.remove_prefix(line.find(':') + 1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::uint64_t kb = 0;
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
        if (ec != std::errc() || std::string_view(ptr, line.data() + line.size()) != " kB") return std::nullopt;
        total += kb * 1024;
        ++found;
    }
    if (found != 2) return std::nullopt;
    return total;
}

Status WrittenFiles::flush(std::uint64_t whole_below) {
    std::vector<Written> files;
    {
        std::lock_guard lock(m_mutex);
        files.swap(m_files);
    }
    if (files.empty()) return ok();
    std::vector<fs::path> folders;
    for (const auto& f : files) folders.push_back(f.path.parent_path());
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
#ifndef __linux__
    (void)whole_below;
#else
    // With little else waiting to be written, one flush of the whole file system costs one commit
    // of its journal and one flush of the disk's cache, where a flush per file costs a flush of the
    // disk's cache for each file (about three times as long for an install's objects). It covers
    // these files as surely as their own flushes would. With much else waiting, it would wait for
    // all of that too, so then only these files are flushed. Their own bytes not yet written are
    // waited for either way, so they are no part of what else waits.
    const auto meminfo = read_file("/proc/meminfo");
    auto pending = meminfo ? pending_write_bytes(*meminfo) : std::nullopt;
    if (pending) {
        std::uint64_t own = 0;
        for (const auto& f : files)
            if (!f.write_back_started)
                own += f.bytes;
        *pending -= std::min(*pending, own);
    }
    if (whole_below > 0 && pending && *pending <= whole_below && sync_each_file_system(folders)) return ok();
    // Each fsync waits for a commit of the journal holding the file's new blocks; with the
    // write-back of every file started first, their blocks are allocated in the same transaction,
    // so the first fsyncs commit them together and the others mostly wait for their own data. A
    // file whose write-back was started as it was put in place (every file of the transfer engine)
    // is not opened for it again.
    std::vector<const fs::path*> unstarted;
    for (const auto& f : files)
        if (!f.write_back_started) unstarted.push_back(&f.path);
    parallel_for(unstarted.size(), 16, [&](std::size_t i) { start_write_back(*unstarted[i]); });
#endif
    // The file system commits concurrent flushes together, so a few threads cost little more
    // than one flush; folders follow their files so each rename is recorded after its data.
    std::mutex m;
    std::optional<std::string> first;
    auto run = [&](std::size_t count, auto path_of, bool folder) {
        parallel_for(count, 16, [&](std::size_t i) {
            if (auto error = flush_one(path_of(i), folder)) {
                std::lock_guard lock(m);
                if (!first) first = std::move(error);
            }
        });
    };
    run(files.size(), [&](std::size_t i) -> const fs::path& { return files[i].path; }, false);
    run(folders.size(), [&](std::size_t i) -> const fs::path& { return folders[i]; }, true);
    if (first) return fail(std::move(*first));
    return ok();
}

void TransferGroup::submit(FileTransfer job, std::function<void(Status)> done) {
    {
        std::lock_guard lock(m_mutex);
        ++m_pending;
    }
    fs::path destination = m_written ? job.destination : fs::path();
    // The engine flushed a Sync file, and started the write-back of a large Deferred one (on Linux),
    // as it put the file in place. (One of no declared size may have been started too; the flush
    // then starts it once more, which costs it nothing else.)
    const bool started = job.durability == Durability::Sync || starts_write_back_early(job, 0);
    const std::uint64_t bytes = job.size.value_or(0);
    m_engine.submit(std::move(job), [this, done = std::move(done), destination = std::move(destination),
                                     started, bytes](Status result) {
        if (result && m_written)
            m_written->add(destination, started, bytes);
        if (done)
            done(std::move(result));
        std::lock_guard lock(m_mutex);
        if (--m_pending == 0)
            m_cv.notify_all();
    });
}

void TransferGroup::wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_pending == 0; });
}

} // namespace tolvex::common
