#include "core/common/download.hpp"
#include "core/common/handoff.hpp"
#include "core/common/transfer.hpp"
#include "core/common/sha1.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace tolvex {
namespace {
namespace fs = std::filesystem;
using common::download_file;

class DownloadTest : public test::SandboxTest {
protected:
    void SetUp() override { sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1"); }

    // Everything in the folder except `keep`: what a download left behind.
    static std::vector<std::string> leftovers(const fs::path& folder, const std::string& keep = "") {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename() != keep) out.push_back(e.path().filename().string());
        return out;
    }

    test::HttpFake fake;
    common::HttpClient client = common::http_client().value();
    fs::path dir = sandbox.root() / "files";
};

TEST_F(DownloadTest, EachFailureEndsWithItsMessageAfterItsAttempts) {
    const std::string good = "the real bytes";
    const std::string good_sha = common::sha1_hex(good);
    std::string refused_url;
    {
        test::HttpFake gone;
        refused_url = gone.url("/refused");
    }
    fake.serve("/missing", {.status = 404, .body = "not the file"});
    fake.serve("/unavailable", {.body = good, .fail_first = 1000, .fail_status = 503});
    fake.serve("/wrong", {.body = "other bytes"});
    for (int status : {400, 401, 403, 408, 410, 429, 500})
        fake.serve(fmt::format("/status/{}", status), {.body = good, .fail_first = 1000, .fail_status = status});
    fake.serve("/good", {.body = good});
    fake.serve("/cut", {.body = std::string(100000, 'c'), .cut_after = 5000});
    fake.serve("/loop", {.status = 302, .redirect_to = "/loop"});
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> sha;
        std::string message; // exact, or the prefix when `prefix_only`
        bool prefix_only = false;
        int requests = 10;
    } cases[] = {
        // Permanent answers: asking again brings the same answer, so the first one ends the call.
        {.name = "404",
         .url = fake.url("/missing"),
         .message = "HTTP 404 Not Found for " + fake.url("/missing"),
         .requests = 1},
        {.name = "400", .url = fake.url("/status/400"), .message = "HTTP 400 Bad Request for " + fake.url("/status/400"), .requests = 1},
        {.name = "401", .url = fake.url("/status/401"), .message = "HTTP 401 Unauthorized for " + fake.url("/status/401"), .requests = 1},
        {.name = "403", .url = fake.url("/status/403"), .message = "HTTP 403 Forbidden for " + fake.url("/status/403"), .requests = 1},
        {.name = "410", .url = fake.url("/status/410"), .message = "HTTP 410 Gone for " + fake.url("/status/410"), .requests = 1},
        // A time-out, a rate limit and server errors may pass: the whole schedule is tried.
        {.name = "408", .url = fake.url("/status/408"), .message = "HTTP 408 Request Timeout for " + fake.url("/status/408")},
        {.name = "429", .url = fake.url("/status/429"), .message = "HTTP 429 Too Many Requests for " + fake.url("/status/429")},
        {.name = "500", .url = fake.url("/status/500"), .message = "HTTP 500 Internal Server Error for " + fake.url("/status/500")},
        {.name = "503",
         .url = fake.url("/unavailable"),
         .message = "HTTP 503 Service Unavailable for " + fake.url("/unavailable")},
        {.name = "mismatch",
         .url = fake.url("/wrong"),
         .sha = good_sha,
         .message = "SHA1 mismatch for " + fake.url("/wrong") + ": got " + common::sha1_hex("other bytes") +
                    " expected " + good_sha},
        // The computed digest is lower case, so an upper-case expectation never matches.
        {.name = "upper-case digest",
         .url = fake.url("/good"),
         .sha = "2DD6A9F50D2A8C8D40E2BB0D3CDE7DA8F4A5CA0F",
         .message = "SHA1 mismatch for " + fake.url("/good") + ": got " + good_sha +
                    " expected 2DD6A9F50D2A8C8D40E2BB0D3CDE7DA8F4A5CA0F"},
        {.name = "cut body", .url = fake.url("/cut"), .message = "Stream error for " + fake.url("/cut") + ": ", .prefix_only = true},
        // A redirect chain that never ends is the server's answer too: one attempt, the first
        // request and the ten redirects the client follows.
        {.name = "redirect loop",
         .url = fake.url("/loop"),
         .message = "Request failed for " + fake.url("/loop") + ": ",
         .prefix_only = true,
         .requests = 11},
        {.name = "refused",
         .url = refused_url,
         .message = "Request failed for " + refused_url + ": ",
         .prefix_only = true,
         .requests = 0},
    };
    // Without a size the body goes to the disk as it arrives; with a small declared size it is held
    // in memory and checked and written once complete. Either way each failure ends the same.
    for (const auto& c : cases) {
        for (std::optional<std::uint64_t> declared : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(200000)}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, declared ? "declared size" : "no size"));
            fs::path dest = dir / (declared ? "declared" : "undeclared") / c.name / "client.jar";
            fs::create_directories(dest.parent_path());
            int before = fake.total();
            common::FileTransfer job{.url = c.url, .destination = dest, .sha1 = c.sha, .size = declared};
            auto r = download_file(client, std::move(job));
            ASSERT_FALSE(r);
            if (c.prefix_only) {
                EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
                EXPECT_GT(r.error().size(), c.message.size()) << "the client's own text follows";
            } else {
                EXPECT_EQ(r.error(), c.message);
            }
            EXPECT_EQ(fake.total() - before, c.requests);
            // Nothing is left: no destination (a 404 page is never saved) and no temporary file.
            EXPECT_FALSE(fs::exists(dest));
            EXPECT_EQ(leftovers(dest.parent_path()), std::vector<std::string>{});
        }
    }
}

TEST_F(DownloadTest, PausesGrowWithTheAttemptNumber) {
    sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "15");
    fake.serve("/busy", {.fail_first = 1000, .fail_status = 503});
    auto start = std::chrono::steady_clock::now();
    auto r = download_file(client, fake.url("/busy"), dir / "x.jar", std::nullopt);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    auto seen = fake.requests_for("/busy");
    ASSERT_EQ(seen.size(), 10u);
    for (std::size_t n = 1; n < seen.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_GE(seen[n].at - seen[n - 1].at, std::chrono::milliseconds(15 * n));
    }
    // The pause after the tenth attempt is waited too: 1 + 2 + ... + 10 = 55 units.
    EXPECT_GE(elapsed, std::chrono::milliseconds(15 * 55));
    // And a pause ends when it is due, not at the engine's idle wake-up a second later, which
    // would hold every pause a second at least. The shortest pause is 15 ms, so however loaded the
    // machine, some gap is well under a second.
    auto shortest = seen[1].at - seen[0].at;
    for (std::size_t n = 2; n < seen.size(); ++n) shortest = std::min(shortest, seen[n].at - seen[n - 1].at);
    EXPECT_LT(shortest, std::chrono::milliseconds(1000));
}

TEST_F(DownloadTest, RecoversFromEarlyFailuresAndFollowsRedirects) {
    fake.serve("/flaky", {.body = "finally", .fail_first = 3});
    fake.serve("/file", {.body = "moved"});
    fake.redirect_chain("/r", 3, "/file");
    ASSERT_TRUE(download_file(client, fake.url("/flaky"), dir / "a" / "b" / "flaky.bin", common::sha1_hex("finally")));
    EXPECT_EQ(fake.count("/flaky"), 4);
    EXPECT_EQ(test::read_file(dir / "a" / "b" / "flaky.bin"), "finally");
    ASSERT_TRUE(download_file(client, fake.url("/r/3"), dir / "moved.bin", std::nullopt));
    EXPECT_EQ(test::read_file(dir / "moved.bin"), "moved");
}

TEST_F(DownloadTest, PresentFilesAreKeptWithoutARequestWhenTheyAreKnownGood) {
    fake.serve("/f", {.body = "new"});
    // No digest: whatever is there counts, even an empty file.
    test::write_file(dir / "empty.bin", "");
    ASSERT_TRUE(download_file(client, fake.url("/f"), dir / "empty.bin", std::nullopt));
    EXPECT_EQ(test::read_file(dir / "empty.bin"), "");
    // Matching digest.
    test::write_file(dir / "same.bin", "old");
    ASSERT_TRUE(download_file(client, fake.url("/f"), dir / "same.bin", common::sha1_hex("old")));
    EXPECT_EQ(test::read_file(dir / "same.bin"), "old");
    EXPECT_EQ(fake.count("/f"), 0);
}

TEST_F(DownloadTest, MismatchingDownloadNeverReplacesAGoodFile) {
    fake.serve("/f", {.body = "corrupt"});
    test::write_file(dir / "lib.jar", "good old file");
    // The present file does not match the (new) expected digest, and neither does what arrives.
    auto r = download_file(client, fake.url("/f"), dir / "lib.jar", common::sha1_hex("new release"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("SHA1 mismatch for ")) << r.error();
    EXPECT_EQ(test::read_file(dir / "lib.jar"), "good old file");
    EXPECT_EQ(leftovers(dir, "lib.jar"), std::vector<std::string>{});
    // Once the right bytes arrive, they replace the old file.
    fake.serve("/f", {.body = "new release"});
    ASSERT_TRUE(download_file(client, fake.url("/f"), dir / "lib.jar", common::sha1_hex("new release")));
    EXPECT_EQ(test::read_file(dir / "lib.jar"), "new release");
    EXPECT_EQ(leftovers(dir, "lib.jar"), std::vector<std::string>{});
}

TEST_F(DownloadTest, FileFailuresEndAtOnceWithTheSystemsText) {
    fake.serve("/f", {.body = "x"});
    // The parent "folder" is a file.
    test::write_file(dir / "blocker", "");
    auto parent = download_file(client, fake.url("/f"), dir / "blocker" / "sub" / "x.bin", std::nullopt);
    ASSERT_FALSE(parent);
    EXPECT_TRUE(parent.error().ends_with(")") && parent.error().find(" (os error ") != std::string::npos)
        << parent.error();
    // A folder where the file should be cannot be read for its digest.
    fs::create_directories(dir / "folder.bin");
    auto unreadable = download_file(client, fake.url("/f"), dir / "folder.bin", common::sha1_hex("x"));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "Is a directory (os error 21)");
    EXPECT_EQ(fake.count("/f"), 0);
}

// Bodies held in memory until complete (a declared size up to 256 KiB) and bodies written as they
// arrive end as the same files: the bytes, nothing else in the folder, the empty body included.
TEST_F(DownloadTest, BodiesHeldInMemoryOrStreamedArriveWhole) {
    constexpr std::size_t Held = 256 * 1024;
    struct Case {
        const char* name;
        std::size_t length;
        std::optional<std::uint64_t> declared; // none: the length without a declared size
    } cases[] = {
        {"empty, declared", 0, 0},
        {"empty, no size", 0, std::nullopt},
        {"small, declared", 5000, 5000},
        {"small, declared larger", 5000, 9000},
        {"largest held", Held, Held},
        {"one byte past it", Held + 1, Held + 1},
        {"large, no size", Held + 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.length, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + c.length);
        const std::string path = fmt::format("/{}", fake.total() + 1000);
        fake.serve(path, {.body = body});
        const fs::path dest = dir / c.name / "x.bin";
        fs::create_directories(dest.parent_path());
        auto r = download_file(client, {.url = fake.url(path), .destination = dest, .sha1 = common::sha1_hex(body), .size = c.declared});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::read_file(dest), body);
        EXPECT_EQ(leftovers(dest.parent_path(), "x.bin"), std::vector<std::string>{});
        EXPECT_EQ(fake.count(path), 1);
    }
}

// A file that cannot be written where it belongs (its folder went away after it was queued) fails
// after one request with the system's text, however its body was held, and leaves nothing.
TEST_F(DownloadTest, AnUnwritableDestinationFailsAfterOneRequest) {
    fake.serve("/f", {.body = std::string(3000, 'f')});
    for (std::optional<std::uint64_t> declared : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(3000)}) {
        SCOPED_TRACE(declared ? "declared size" : "no size");
        const int before = fake.total();
        const fs::path dest = dir / "gone" / "x.bin";
        common::Handoff<Status> result;
        client.transfers().submit({.url = fake.url("/f"), .destination = dest, .size = declared}, result.answer());
        Status r = result.wait();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
        EXPECT_EQ(fake.total() - before, 1);
        EXPECT_FALSE(fs::exists(dir / "gone"));
    }
}

// A version's x.json and x.jar share a folder and a stem; each must end with its own bytes.
TEST_F(DownloadTest, ConcurrentDownloadsThatDifferOnlyInExtensionKeepTheirOwnBytes) {
    constexpr int Pairs = 8;
    for (int i = 0; i < Pairs; ++i) {
        // Trickled so that the transfers of a pair overlap.
        fake.serve(fmt::format("/{}/x.json", i), {.body = fmt::format("json {} ", i) + std::string(30000, 'j'),
                                                  .trickle_chunk = 4096, .trickle_pause_ms = 2});
        fake.serve(fmt::format("/{}/x.jar", i), {.body = fmt::format("jar {} ", i) + std::string(50000, 'z'),
                                                 .trickle_chunk = 4096, .trickle_pause_ms = 2});
    }
    std::vector<std::jthread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < Pairs; ++i)
        for (const char* ext : {"json", "jar"})
            threads.emplace_back([&, i, ext] {
                auto url = fake.url(fmt::format("/{}/x.{}", i, ext));
                auto bytes = fmt::format("{} {} ", ext, i) + std::string(ext[1] == 's' ? 30000 : 50000, ext[1] == 's' ? 'j' : 'z');
                if (!download_file(client, url, dir / std::to_string(i) / fmt::format("x.{}", ext), common::sha1_hex(bytes)))
                    ++failures;
            });
    threads.clear();
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < Pairs; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(test::read_file(dir / std::to_string(i) / "x.json"), fmt::format("json {} ", i) + std::string(30000, 'j'));
        EXPECT_EQ(test::read_file(dir / std::to_string(i) / "x.jar"), fmt::format("jar {} ", i) + std::string(50000, 'z'));
        auto left = leftovers(dir / std::to_string(i));
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"x.jar", "x.json"}));
    }
}

// Well past what the whole-request limit allows, but the bytes keep coming.
TEST_F(DownloadTest, SlowButFlowingLargeFileSucceeds) {
    sandbox.set_env("TOLVEX_REQUEST_TIMEOUT_MS", "500");
    // Far above any pause a loaded machine puts between the fake's chunks (a load of 30 once made
    // a gap of five seconds): the test is about the whole-request limit, not the stall limit.
    sandbox.set_env("TOLVEX_STALL_TIMEOUT_MS", "600000");
    std::string body(40 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 7);
    fake.serve("/big", {.body = body, .trickle_chunk = 1024 * 1024, .trickle_pause_ms = 40});
    auto start = std::chrono::steady_clock::now();
    auto r = download_file(client, fake.url("/big"), dir / "big.bin", common::sha1_hex(body));
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(fake.count("/big"), 1);
    EXPECT_EQ(fs::file_size(dir / "big.bin"), body.size());
}

// A body that drips (a byte every 300 ms) is never silent long enough to stall; the low-speed floor
// ends each attempt once a window has passed with fewer bytes than the floor, through the transfer
// engine and through a streamed request alike. A body well above the floor over the same window
// arrives whole.
TEST_F(DownloadTest, ADrippingBodyEndsItsAttemptAtTheLowSpeedFloor) {
    sandbox.set_env("TOLVEX_LOW_SPEED_WINDOW_MS", "500");
    sandbox.set_env("TOLVEX_LOW_SPEED_BYTES_PER_S", "512");
    // 40 bytes, 12 s a request: without the floor the download succeeds after the 12 s.
    fake.serve("/drip", {.body = std::string(40, 'd'), .trickle_chunk = 1, .trickle_pause_ms = 300});
    for (std::optional<std::uint64_t> declared : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(40)}) {
        SCOPED_TRACE(declared ? "declared size" : "no size");
        const fs::path dest = dir / (declared ? "declared" : "undeclared") / "drip.bin";
        fs::create_directories(dest.parent_path());
        const int before = fake.count("/drip");
        auto r = download_file(client, common::FileTransfer{.url = fake.url("/drip"), .destination = dest, .size = declared});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Stream error for " + fake.url("/drip") + ": Operation too slow: ")) << r.error();
        EXPECT_TRUE(r.error().ends_with("below the floor of 512 bytes per second")) << r.error();
        // A slow link may get faster: the attempts follow the retry schedule.
        EXPECT_EQ(fake.count("/drip") - before, 10);
        EXPECT_EQ(leftovers(dest.parent_path()), std::vector<std::string>{});
    }
    auto streamed = client.send(common::HttpRequest{.url = fake.url("/drip"), .on_chunk = [](std::string_view) { return ok(); }},
                                common::TimeLimit::Stall, common::BodyOnError::Skip);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind, common::HttpFailure::Stream);
    EXPECT_TRUE(streamed.error().message.starts_with("Operation too slow: ")) << streamed.error().message;

    // 16 KiB a tenth of a second, 160 KiB/s: hundreds of times the floor, over several windows.
    // (A loaded machine may hold the fake's chunks back past a window; the retry then brings it.)
    const std::string body(320 * 1024, 'f');
    fake.serve("/flowing", {.body = body, .trickle_chunk = 16 * 1024, .trickle_pause_ms = 100});
    auto flowing = download_file(client, fake.url("/flowing"), dir / "flowing.bin", common::sha1_hex(body));
    ASSERT_TRUE(flowing) << flowing.error();
    EXPECT_EQ(fs::file_size(dir / "flowing.bin"), body.size());
}

// A retried file asks only for the rest of what the cut attempt received, when it has a digest to
// check the joined whole against: a server that serves ranges answers 206 with the rest; one that
// ignores the range answers 200 with the whole file, taken from its first byte; a partial answer
// that does not start where the kept bytes end, or one that runs past the file's end (announced by
// its length or found as its bytes arrive), is dropped and the whole file asked for. Both
// bodies kept in memory (a declared size up to 256 KiB) and bodies streamed to their temporary
// file are resumed.
TEST_F(DownloadTest, ARetriedFileAsksOnlyForTheRestWhereTheServerServesRanges) {
    enum class Server { Ranges, WholeOnly, WrongStart, PastTheEnd, PastTheEndChunked };
    struct Case {
        const char* name;
        Server server;
        std::size_t size;
        bool declared;
        bool digest;
        std::vector<std::string> ranges; // the Range header of each request ("" for none)
        std::size_t sent; // body bytes the server sent in all (0: not checked, as what the server
                          // sends before the client drops a refused answer depends on timing)
    };
    static constexpr std::size_t Cut = 40000;
    const Case cases[] = {
        {"in memory, ranges", Server::Ranges, 100000, true, true, {"", "bytes=40000-"}, 100000},
        {"streamed, ranges", Server::Ranges, 300000, true, true, {"", "bytes=40000-"}, 300000},
        {"no declared size, ranges", Server::Ranges, 100000, false, true, {"", "bytes=40000-"}, 100000},
        {"in memory, whole only", Server::WholeOnly, 100000, true, true, {"", "bytes=40000-"}, Cut + 100000},
        {"streamed, whole only", Server::WholeOnly, 300000, true, true, {"", "bytes=40000-"}, Cut + 300000},
        {"in memory, wrong start", Server::WrongStart, 100000, true, true, {"", "bytes=40000-", ""}, 0},
        {"streamed, wrong start", Server::WrongStart, 300000, true, true, {"", "bytes=40000-", ""}, 0},
        {"in memory, announced past the end", Server::PastTheEnd, 100000, true, true, {"", "bytes=40000-", ""}, 0},
        {"streamed, announced past the end", Server::PastTheEnd, 300000, true, true, {"", "bytes=40000-", ""}, 0},
        {"in memory, running past the end", Server::PastTheEndChunked, 100000, true, true, {"", "bytes=40000-", ""}, 0},
        {"streamed, running past the end", Server::PastTheEndChunked, 300000, true, true, {"", "bytes=40000-", ""}, 0},
        // Without a digest, bytes joined from two answers could never be checked.
        {"no digest", Server::Ranges, 100000, true, false, {"", ""}, Cut + 100000},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.size, '\0');
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>((i * 7 + k) >> 3);
        const std::string path = fmt::format("/resume/{}", k++);
        auto shared = std::make_shared<std::string>(body);
        auto sent = std::make_shared<std::atomic<std::size_t>>(0);
        auto seen = std::make_shared<std::atomic<int>>(0);
        fake.handle(path, [shared, sent, seen, server = c.server](const httplib::Request& req,
                                                                  httplib::Response& res) {
            const int n = ++*seen;
            const std::size_t size = shared->size();
            // The whole body in pieces, counted; the first answer is cut after `Cut` bytes.
            auto whole = [shared, sent, n](size_t offset, httplib::DataSink& sink) {
                const std::size_t end = n == 1 ? Cut : shared->size();
                if (offset >= end)
                    return false;
                const std::size_t piece = std::min<std::size_t>(8192, end - offset);
                *sent += piece;
                sink.write(shared->data() + offset, piece);
                return true;
            };
            const bool ranged = !req.ranges.empty() && server != Server::WholeOnly;
            if (ranged && (server == Server::PastTheEnd || server == Server::PastTheEndChunked)) {
                // The rest from the right byte, then more than the file holds.
                auto rest = std::make_shared<std::string>(shared->substr(Cut) + std::string(5000, 'x'));
                res.status = 206;
                res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", Cut, Cut + rest->size() - 1, Cut + rest->size()));
                auto piece = [rest](size_t offset, httplib::DataSink& sink) {
                    sink.write(rest->data() + offset, std::min<std::size_t>(8192, rest->size() - offset));
                    return true;
                };
                if (server == Server::PastTheEnd) {
                    res.set_content_provider(rest->size(), "application/octet-stream",
                                             [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); });
                } else {
                    res.set_chunked_content_provider("application/octet-stream", [piece, rest](size_t offset, httplib::DataSink& sink) {
                        if (offset < rest->size()) return piece(offset, sink);
                        sink.done();
                        return true;
                    });
                }
                return;
            }
            if (ranged && server == Server::WrongStart) {
                // Claims a range but sends the file from its first byte.
                res.status = 206;
                res.set_header("Content-Range", fmt::format("bytes 0-{}/{}", size - 1, size));
            } else {
                res.status = ranged ? 206 : 200;
            }
            if (ranged && server == Server::Ranges) {
                // The server library cuts the range out of the provider's body and names it.
                res.set_content_provider(
                    size, "application/octet-stream",
                    [whole](size_t offset, size_t, httplib::DataSink& sink) { return whole(offset, sink); });
                return;
            }
            res.set_chunked_content_provider("application/octet-stream",
                                             [whole, shared](size_t offset, httplib::DataSink& sink) {
                                                 if (offset < shared->size())
                                                     return whole(offset, sink);
                                                 sink.done();
                                                 return true;
                                             });
        });
        const fs::path dest = dir / fmt::format("resume{}.bin", k);
        fs::create_directories(dir);
        common::FileTransfer file{.url = fake.url(path), .destination = dest};
        if (c.digest)
            file.sha1 = common::sha1_hex(body);
        if (c.declared)
            file.size = body.size();
        auto r = download_file(client, std::move(file));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::read_file(dest), body);
        std::vector<std::string> ranges;
        for (const auto& req : fake.requests_for(path)) {
            auto it = req.headers.find("range");
            ranges.push_back(it == req.headers.end() ? "" : it->second);
        }
        EXPECT_EQ(ranges, c.ranges);
        if (c.sent > 0) {
            EXPECT_EQ(sent->load(), c.sent);
        }
        EXPECT_EQ(leftovers(dir, dest.filename().string()).size(), static_cast<std::size_t>(k - 1));
    }
}

// The stall limit counts the time the server is silent, not the time the receiver takes with what
// arrived (a write to a slow disk): a sink that takes longer than the limit over one piece is no
// stall. The server sends the first KiB and the rest 6 s later; the sink holds the first piece
// 5 s, so the transfer then waits a second for the rest: within the 4 s limit counted from the
// sink's end, past it counted from the first piece's arrival. The 3 s to spare are for a loaded
// machine (wine's socket calls under load took over a second).
TEST_F(DownloadTest, TheStallLimitCountsFromWhenBytesAreAwaited) {
    sandbox.set_env("TOLVEX_STALL_TIMEOUT_MS", "4000");
    const std::string body(32 * 1024, 's');
    fake.serve("/sink", {.body = body, .stall_after = 1024, .stall_ms = 6000});
    std::size_t pieces = 0, received = 0;
    auto r = client.send(common::HttpRequest{.url = fake.url("/sink"),
                                             .on_chunk =
                                                 [&](std::string_view piece) -> Status {
                                                     if (pieces++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5000));
                                                     received += piece.size();
                                                     return ok();
                                                 }},
                         common::TimeLimit::Stall, common::BodyOnError::Skip);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(received, body.size());
}

} // namespace
} // namespace tolvex
