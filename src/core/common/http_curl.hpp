#pragma once
// What the request client and the transfer engine share about a libcurl handle; internal to the
// common library.
#include "core/common/http.hpp"

#include <curl/curl.h>

namespace tolvex::common {

struct HttpClientAccess {
    static CURLSH* share(const HttpClient& client);
    static HttpClient::Shared& shared(const HttpClient& client);
};

// The options every request of a client carries: its connection pool, redirects (at most 10),
// http and https only, the trusted authorities and, for the product profile, the connect time-out.
void apply_client_options(CURL* curl, CURLSH* share, ClientProfile profile);

} // namespace tolvex::common
