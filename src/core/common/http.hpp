#pragma once
// The shared HTTP client. Build one per operation (`http_client()`) and pass it by reference to
// everything that operation calls; requests made through one client share its connection pool.
#include "core/common/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::common {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

struct HttpResponse {
    int status = 0;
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
    // When not 0, a reply body longer than this many bytes ends the transfer as a Stream failure
    // ("response body too large"), so a hostile or broken server cannot fill the memory.
    std::size_t max_body_bytes = 0;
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
                                                             TimeLimit limit = TimeLimit::WholeRequest) const;

    [[nodiscard]] ClientProfile profile() const { return m_profile; }

    struct Shared;

private:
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

// application/x-www-form-urlencoded encoding of one value: letters, digits and "*-._" kept, space as
// "+", everything else as %XX (upper-case hex).
[[nodiscard]] std::string form_encode(std::string_view value);

// Percent-encoding of one URL path segment (unreserved characters kept).
[[nodiscard]] std::string encode_path_segment(std::string_view segment);

} // namespace tolvex::common
