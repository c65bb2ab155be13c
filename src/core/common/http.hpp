#pragma once
// The shared HTTP client. Build one per operation (`http_client()`) and pass it by reference to
// everything that operation calls; requests made through one client share its connection pool.
#include "core/common/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::common {

class TransferEngine;

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// Bounds for the replies that are read whole into memory, fitted to what a request reads.
// Metadata documents and catalogue replies (the version manifest is about 1 MiB, the largest
// catalogue answers a few hundred KiB).
inline constexpr std::size_t ApiReplyLimit = std::size_t{16} << 20;
// Small JSON answers: the sign-in replies and the update manifest.
inline constexpr std::size_t SmallReplyLimit = std::size_t{1} << 20;
// A ".sha1" file next to a Maven artifact: 40 hex digits, perhaps a file name and a line end.
inline constexpr std::size_t DigestReplyLimit = 64;
// A file download whose record declares no size (the version JSON, loader libraries).
inline constexpr std::uint64_t UndeclaredFileLimit = std::uint64_t{512} << 20;

struct HttpResponse {
    int status = 0;
    // The reason phrase of the status line as the server sent it ("" when it sent none, as HTTP/2).
    std::string reason;
    Headers headers;
    std::string body;
    // The value of the first header with this name (case-insensitive), or "".
    [[nodiscard]] std::string header(std::string_view name) const;
};

// HttpsOnly refuses a plain-http address, and a redirect to one, before anything is sent.
enum class Schemes { HttpAndHttps, HttpsOnly };

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent as given; a "User-Agent" here replaces the client's own.
    Headers headers;
    std::string body;
    Schemes schemes = Schemes::HttpAndHttps;
    // Streaming: with `on_chunk` set the body is handed over piece by piece as it arrives and not
    // kept in HttpResponse::body. `on_head` runs once the status and headers of a success answer
    // are in, before its first byte. Either may end the transfer with a message, which the request
    // then fails with (HttpFailure::Stream). Both run on the calling thread.
    std::function<Status(const HttpResponse& head)> on_head;
    std::function<Status(std::string_view chunk)> on_chunk;
    // A kept reply body longer than this many bytes ends the transfer as a Stream failure
    // ("response body too large"), so a hostile or broken server cannot fill the memory: every
    // request is bounded, by default at ApiReplyLimit. A streamed body (`on_chunk`) is bounded by
    // its own callback instead.
    std::size_t max_body_bytes = ApiReplyLimit;
    // Asked often while bytes arrive and about once a second while none do: true ends the transfer at
    // once, and the request fails with HttpFailure::NoResponse and the text "Transfer cancelled".
    // For a caller whose user may call off what is waiting on a server that holds the request.
    std::function<bool()> cancelled;
};

// NoResponse: nothing usable arrived (connect, TLS, time-out before the status line, bad URL).
// Stream: the status arrived but reading the body failed (including a time-out).
enum class HttpFailure { NoResponse, Stream };
struct HttpError {
    HttpFailure kind;
    std::string message; // the client's own error text, not wrapped
};

// Product: the product User-Agent, the connect time-out and the whole-request time-out.
// Plain: the client library's defaults (no User-Agent, no time-outs): the account requests.
enum class ClientProfile { Product, Plain };

// WholeRequest: the request time-out covers the whole transfer (API calls).
// Stall: the transfer fails only when no byte arrives for the stall limit (file downloads).
enum class TimeLimit { WholeRequest, Stall };

// BodyOnError::Skip stops reading when the status is outside 200-299 (the body stays empty).
enum class BodyOnError { Read, Skip };

class HttpClient {
public:
    // "Failed to build HTTP client: {}" when the library cannot be set up.
    [[nodiscard]] static Result<HttpClient> create(ClientProfile profile = ClientProfile::Product);

    // Any thread; a client may be used by several threads at once.
    [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request,
                                                              TimeLimit limit = TimeLimit::WholeRequest,
                                                              BodyOnError on_error = BodyOnError::Read) const;
    [[nodiscard]] std::expected<HttpResponse, HttpError> get(std::string_view url, Headers headers = {},
                                                             TimeLimit limit = TimeLimit::WholeRequest,
                                                             std::size_t max_body_bytes = ApiReplyLimit) const;

    [[nodiscard]] ClientProfile profile() const { return m_profile; }

    // The engine that carries this client's file downloads (made on first use, with the
    // download_concurrency setting as its limit), shared by every copy of the client. Any thread.
    [[nodiscard]] TransferEngine& transfers() const;

    struct Shared;

private:
    friend struct HttpClientAccess;
    HttpClient(ClientProfile profile, std::shared_ptr<Shared> shared)
        : m_profile(profile), m_shared(std::move(shared)) {}
    ClientProfile m_profile;
    std::shared_ptr<Shared> m_shared;
};

// The product client; see HttpClient::create.
[[nodiscard]] Result<HttpClient> http_client();

// "TolvexLauncher/0.0.37-preview (+<homepage>)".
[[nodiscard]] std::string product_user_agent();

// "404 Not Found": the number and its standard reason phrase (the number alone when it has none).
[[nodiscard]] std::string status_text(int status);
// The standard reason phrase of a status ("Not Found"), or "" when it has none.
[[nodiscard]] std::string_view reason_phrase(int status);
// The client's own text for a refused status, for callers that treat 400-599 as a failure:
// "HTTP status client error (404 Not Found) for url (http://…)"; "server error" from 500 on.
[[nodiscard]] std::string status_error_text(int status, std::string_view url);
// The same text with the phrase the server sent in place of the standard one, when it sent one.
[[nodiscard]] std::string status_error_text(const HttpResponse& response, std::string_view url);

// application/x-www-form-urlencoded encoding of one value: letters, digits and "*-._" kept, space as
// "+", everything else as %XX (upper-case hex).
[[nodiscard]] std::string form_encode(std::string_view value);

// Percent-encoding of one URL path segment (unreserved characters kept).
[[nodiscard]] std::string encode_path_segment(std::string_view segment);

} // namespace tolvex::common
