#pragma once
// The catalogue's read-only requests. Each is one GET through the caller's client, made once (no
// retry, no cache), and fails with the client's own texts:
//   "error sending request for url ({url})"                    nothing usable arrived
//   "HTTP status client error (404 Not Found) for url ({url})"  400-499 where the status is tested
//   "HTTP status server error (500 Internal Server Error) for url ({url})"
//   "request or response body error"                           the body broke off
//   "error decoding response body"                             not JSON, or not the record
//   "builder error"                                            the base setting is no http(s) URL
// Ids go into the path percent-encoded, so an id can never add a path segment or a query of its
// own. Blocking; any thread except the GUI thread.
#include "core/catalogue/records.hpp"
#include "core/common/http.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::catalogue {

using OptStrings = std::optional<std::vector<std::string>>;

// The text of a JSON array of strings, each value JSON-escaped: ["fabric"], ["a","b"].
[[nodiscard]] std::string json_string_array(const std::vector<std::string>& values);

// The query of a versions request without the "?": loaders=…&game_versions=…, either pair only
// when given, "" for neither.
[[nodiscard]] std::string versions_query(const OptStrings& loaders, const OptStrings& game_versions);

// The query of a search page: query, offset, limit and, with a game version or a loader, facets.
[[nodiscard]] std::string search_query(std::string_view query, const std::optional<std::string>& game_version,
                                       const std::optional<std::string>& loader, std::uint32_t offset,
                                       std::uint32_t limit);

// The base setting followed by `path` (which starts with "/"), or "builder error".
[[nodiscard]] Result<std::string> catalogue_url(std::string_view path);

// Whether the request refuses a reply status from 400 to 599 (without reading its body) or reads
// whatever body arrives.
enum class StatusCheck { Refuse, Ignore };

// One GET of `url`: the body, or one of the texts above.
[[nodiscard]] Result<std::string> catalogue_get(const common::HttpClient& client, const std::string& url,
                                                StatusCheck check);

// "/project/{id}/version" with the optional filters; the reply's order is kept.
[[nodiscard]] Result<std::vector<ModVersion>> fetch_modrinth_versions(const common::HttpClient& client,
                                                                      std::string_view project_id,
                                                                      const OptStrings& loaders,
                                                                      const OptStrings& game_versions);

// "/version/{id}" read as a ModVersion.
[[nodiscard]] Result<ModVersion> fetch_modrinth_version(const common::HttpClient& client, std::string_view version_id);

// "/version/{id}" read untyped: the "project_id" texts of the "dependencies" entries whose
// "dependency_type" is exactly "required", in reply order. A refused status fails: a rate-limited
// or broken reply must not read as "no dependencies".
[[nodiscard]] Result<std::vector<std::string>> fetch_required_deps(const common::HttpClient& client,
                                                                   std::string_view version_id);

// The ids fetch_required_deps takes from a reply body already received.
[[nodiscard]] Result<std::vector<std::string>> required_deps_of(std::string_view body);

// "/version_file/{sha1}?algorithm=sha1": none for 404.
[[nodiscard]] Result<std::optional<ModVersion>> fetch_modrinth_version_by_hash(const common::HttpClient& client,
                                                                               std::string_view sha1);

// "/project/{id}" read as a ProjectInfo; `check` Ignore reads an error reply as a project too (the
// install plan), where it then fails as a decoding failure.
[[nodiscard]] Result<ProjectInfo> fetch_modrinth_project(const common::HttpClient& client, std::string_view project_id,
                                                         StatusCheck check = StatusCheck::Refuse);

} // namespace tolvex::catalogue
