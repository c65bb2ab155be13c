/*
 * Turns catalogue lookups into GET requests and their JSON replies into records. Each fetch
 * function builds its address with catalogue_url, sends it through the caller's HttpClient and
 * hands the body to a decoder; the first step that fails decides the error text. Transport and
 * status handling are shared in catalogue_get, except for the lookup by hash, which sends its own
 * request because a 404 is a valid answer there. Nothing is kept between calls, and the base
 * address is read from the settings each time.
 */
#include "core/catalogue/client.hpp"

#include "core/common/settings.hpp"

#include <fmt/format.h>

namespace tolvex::catalogue {

namespace {

constexpr std::string_view DecodeError = "error decoding response body";

// Whether the text can stand as the start of an absolute http(s) URL: a scheme, a host, and no
// blank or control character anywhere.
bool is_usable_base(std::string_view base) {
    std::string_view rest;
    if (base.starts_with("https://")) rest = base.substr(8);
    else if (base.starts_with("http://")) rest = base.substr(7);
    else return false;
    std::size_t host_end = rest.find_first_of("/?#");
    if (host_end == 0 || rest.empty()) return false;
    // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they
    // would be negative and fall under the 0x20 test.
    for (unsigned char c : base)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

} // namespace

std::string json_string_array(const std::vector<std::string>& values) {
    // Building the text through the JSON writer escapes quotes and backslashes inside a value. An
    // empty list gives [].
    json::Value array = json::Value::array();
    for (const auto& v : values) array.push_back(v);
    return json::write_compact(array);
}

std::string versions_query(const OptStrings& loaders, const OptStrings& game_versions) {
    std::string query;
    // Each value is written as a JSON array first and form-encoded second, so the brackets and
    // quotes are encoded too: ["fabric"] under loaders becomes loaders=%5B%22fabric%22%5D.
    auto add = [&](std::string_view key, const std::vector<std::string>& values) {
        if (!query.empty()) query += '&';
        query += fmt::format("{}={}", key, common::form_encode(json_string_array(values)));
    };
    // A list that is given but empty still sends its pair, with [] as the value; only an absent
    // one leaves the pair out.
    if (loaders) add("loaders", *loaders);
    if (game_versions) add("game_versions", *game_versions);
    return query;
}

std::string search_query(std::string_view query, const std::optional<std::string>& game_version,
                         const std::optional<std::string>& loader, std::uint32_t offset, std::uint32_t limit) {
    // Every condition becomes an inner array of its own, which the Modrinth search joins with AND.
    // Game version 1.20.1 with loader fabric gives [["versions:1.20.1"],["categories:fabric"]]
    // before encoding; in one shared array they would be alternatives.
    std::vector<std::string> groups;
    if (game_version) groups.push_back(json_string_array({"versions:" + *game_version}));
    if (loader) groups.push_back(json_string_array({"categories:" + *loader}));
    std::string out = fmt::format("query={}&offset={}&limit={}", common::form_encode(query), offset, limit);
    // The groups are already JSON text, so they are joined as they stand and the whole is encoded
    // once.
    if (!groups.empty()) out += "&facets=" + common::form_encode(fmt::format("[{}]", fmt::join(groups, ",")));
    return out;
}

Result<std::string> catalogue_url(std::string_view path) {
    const std::string& base = common::settings().modrinth_api_base;
    if (!is_usable_base(base)) return fail("builder error");
    // The two parts are joined unchanged: a base that ends in a slash would put a double slash
    // before the path.
    return base + std::string(path);
}

Result<std::string> catalogue_get(const common::HttpClient& client, const std::string& url, StatusCheck check) {
    // A refused status ends the transfer before its body is read, so a cut error page still reads
    // as the status it carried.
    auto response = client.send(common::HttpRequest{.url = url}, common::TimeLimit::WholeRequest,
                                check == StatusCheck::Refuse ? common::BodyOnError::Skip : common::BodyOnError::Read);
    if (!response) {
        // Only a request that got no response names its address; any other transport failure is
        // reported as a broken body.
        if (response.error().kind == common::HttpFailure::NoResponse)
            return fail(fmt::format("error sending request for url ({})", url));
        return fail("request or response body error");
    }
    // Statuses outside 400 to 599 pass with their body, so an unexpected one shows up later as a
    // decoding failure. With Ignore no status is tested, and the caller's decoder has to judge
    // what arrived.
    if (check == StatusCheck::Refuse && response->status >= 400 && response->status <= 599)
        return fail(common::status_error_text(*response, url));
    // The body is a member of the response, which a plain return would copy; the move hands the
    // buffer over.
    return std::move(response->body);
}

Result<std::vector<ModVersion>> fetch_modrinth_versions(const common::HttpClient& client, std::string_view project_id,
                                                        const OptStrings& loaders, const OptStrings& game_versions) {
    auto url = catalogue_url(fmt::format("/project/{}/version", common::encode_path_segment(project_id)));
    if (!url) return fail(url.error());
    std::string query = versions_query(loaders, game_versions);
    // The question mark is added only with a filter present, since versions_query gives an empty
    // text for neither.
    if (!query.empty()) *url += "?" + query;
    auto body = catalogue_get(client, *url, StatusCheck::Refuse);
    if (!body) return fail(body.error());
    auto versions = deserialize_mod_versions(*body);
    // The decoder's own error is replaced by the fixed text, so callers see one message for all
    // malformed replies.
    if (!versions) return fail(std::string(DecodeError));
    return versions;
}

Result<ModVersion> fetch_modrinth_version(const common::HttpClient& client, std::string_view version_id) {
    auto url = catalogue_url(fmt::format("/version/{}", common::encode_path_segment(version_id)));
    if (!url) return fail(url.error());
    auto body = catalogue_get(client, *url, StatusCheck::Refuse);
    if (!body) return fail(body.error());
    auto version = deserialize_mod_version(*body);
    if (!version) return fail(std::string(DecodeError));
    return version;
}

Result<std::vector<std::string>> required_deps_of(std::string_view body) {
    // Any JSON value is read; a key given twice keeps its later value.
    auto value = json::read_document<json::Value>(body);
    if (!value) return fail(std::string(DecodeError));
    std::vector<std::string> ids;
    // Only text that is not JSON fails. A reply that parses but is no object, or has no
    // dependencies array, counts as having no required projects, which is why fetch_required_deps
    // must refuse error statuses before calling this.
    if (!value->is_object()) return ids;
    auto deps = value->find("dependencies");
    if (deps == value->end() || !deps->is_array()) return ids;
    // Entries are judged one by one, and an unsuitable one is skipped without failing the rest. A
    // required entry whose project_id is null or absent adds nothing, and a project listed twice
    // is returned twice.
    for (const auto& entry : *deps) {
        if (!entry.is_object()) continue;
        auto type = entry.find("dependency_type");
        // The is_string test must come before get_ref, which does not accept a value of another
        // type.
        if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "required") continue;
        auto project = entry.find("project_id");
        if (project == entry.end() || !project->is_string()) continue;
        ids.push_back(project->get<std::string>());
    }
    return ids;
}

Result<std::vector<std::string>> fetch_required_deps(const common::HttpClient& client, std::string_view version_id) {
    auto url = catalogue_url(fmt::format("/version/{}", common::encode_path_segment(version_id)));
    if (!url) return fail(url.error());
    auto body = catalogue_get(client, *url, StatusCheck::Refuse);
    if (!body) return fail(body.error());
    return required_deps_of(*body);
}

Result<std::optional<ModVersion>> fetch_modrinth_version_by_hash(const common::HttpClient& client,
                                                                 std::string_view sha1) {
    auto url = catalogue_url(fmt::format("/version_file/{}", common::encode_path_segment(sha1)));
    if (!url) return fail(url.error());
    *url += "?algorithm=sha1";
    // This does not go through catalogue_get, which would turn a 404 into an error text that the
    // caller could not tell from other failures.
    auto response = client.send(common::HttpRequest{.url = *url}, common::TimeLimit::WholeRequest,
                                common::BodyOnError::Skip);
    if (!response) {
        if (response.error().kind == common::HttpFailure::NoResponse)
            return fail(fmt::format("error sending request for url ({})", *url));
        return fail("request or response body error");
    }
    // The 404 test must precede the range test below, which includes it. The result is a success
    // holding an empty optional: the hash is unknown to the catalogue.
    if (response->status == 404) return std::optional<ModVersion>();
    if (response->status >= 400 && response->status <= 599)
        return fail(common::status_error_text(*response, *url));
    auto version = deserialize_mod_version(response->body);
    if (!version) return fail(std::string(DecodeError));
    return std::optional<ModVersion>(std::move(*version));
}

Result<ProjectInfo> fetch_modrinth_project(const common::HttpClient& client, std::string_view project_id,
                                           StatusCheck check) {
    auto url = catalogue_url(fmt::format("/project/{}", common::encode_path_segment(project_id)));
    if (!url) return fail(url.error());
    // The caller's choice is passed on, so with Ignore the decoder below is the only check on an
    // error reply.
    auto body = catalogue_get(client, *url, check);
    if (!body) return fail(body.error());
    auto project = deserialize_project_info(*body);
    if (!project) return fail(std::string(DecodeError));
    return project;
}

} // namespace tolvex::catalogue
